# tavik_dos_program(TARGET EXE [MAP]): links TARGET, an executable of the DOS
# build, with its start-up code and run-time support, lays it out as an MZ
# executable by the linker script, and takes the bytes out of the ELF file
# that ld writes into EXE (a file name in the current binary directory).
# MAP also writes the linker's map beside it.
set(TAVIK_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../src/host/dos/tavik.ld)
set(TAVIK_DOS_RUNTIME_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../src/host/dos/start.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/../src/host/dos/runtime.cpp)

function(tavik_dos_program target exe)
  cmake_parse_arguments(PARSE_ARGV 2 arg "MAP" "" "")
  target_sources(${target} PRIVATE ${TAVIK_DOS_RUNTIME_SOURCES})
  target_link_options(${target} PRIVATE -Wl,-T,${TAVIK_DOS_LINKER_SCRIPT} -Wl,--no-check-sections
                      -Wl,--build-id=none -Wl,--gc-sections)
  if(arg_MAP)
    target_link_options(${target} PRIVATE -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${TAVIK_DOS_LINKER_SCRIPT})
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${exe}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_CURRENT_BINARY_DIR}/${exe}
    DEPENDS ${target}
    COMMENT "Writing ${exe}"
    VERBATIM)
  add_custom_target(${target}_exe ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${exe})
endfunction()
