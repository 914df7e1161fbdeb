# The archive of a DOS or Windows build, for a sysop to unpack and run:
#
#   cmake --build build-dos --target archive       build-dos/tavik-VERSION-dos.zip
#   cmake --build build-windows --target archive   build-windows/tavik-VERSION-windows.zip
#
#   DOS:      TAVIK.EXE  TAVIK.DOC  TAVIK.CFG  UPLOAD.LOG  ACK.TXT
#   Windows:  tavik.exe  tavik.txt  Tavik.cfg  UPLOAD.LOG  ACK.TXT
#
# The program, its manual page as plain text (cmake/manual-text.cmake: ASCII,
# at most 79 columns, CR LF), and the example of examples/basic byte for byte
# as tracked, all at the top of the archive, so that a run in the unpacked
# directory thanks the example's last uploader.  The DOS archive holds DOS
# names (upper case, 8.3) and is marked as made on DOS (zip -k), as the
# unzip programs of DOS expect.  Needs Info-ZIP's zip and mandoc.
#
# tavik_archive(SYSTEM PROGRAM_FILE PROGRAM_TARGET PROGRAM_NAME MANUAL_NAME
#               CONFIG_NAME): the archive's names for the program, the manual
# and Tavik.cfg; UPLOAD.LOG and ACK.TXT keep theirs.
function(tavik_archive system program_file program_target program_name manual_name config_name)
  set(names ${program_name} ${manual_name} ${config_name} UPLOAD.LOG ACK.TXT)
  set(zip_file ${CMAKE_CURRENT_BINARY_DIR}/tavik-${PROJECT_VERSION}-${system}.zip)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/archive/${system})
  set(page ${CMAKE_CURRENT_BINARY_DIR}/archive/tavik.1)
  set(manual ${CMAKE_CURRENT_BINARY_DIR}/archive/${manual_name})
  set(example ${PROJECT_SOURCE_DIR}/examples/basic)

  find_program(TAVIK_ZIP zip)
  find_program(TAVIK_MANDOC mandoc)
  set(missing "")
  if(NOT TAVIK_ZIP)
    list(APPEND missing zip)
  endif()
  if(NOT TAVIK_MANDOC)
    list(APPEND missing mandoc)
  endif()
  if(missing)
    add_custom_target(archive
      COMMAND ${CMAKE_COMMAND} -E echo "archive: missing ${missing} (tools/install-deps installs it)"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
    return()
  endif()

  configure_file(${PROJECT_SOURCE_DIR}/doc/tavik.1.in ${page} @ONLY)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DTEXT=${manual} -DMANDOC=${TAVIK_MANDOC}
            -P ${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake
    DEPENDS ${page} ${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake
    COMMENT "Writing the manual as text: ${manual_name}"
    VERBATIM)

  set(zip_flags -X -D -q)
  if(system STREQUAL "dos")
    list(APPEND zip_flags -k)
  endif()
  # zip adds to an archive that is there: each build starts a new one.  The
  # staging directory holds the files under their archive names.
  file(MAKE_DIRECTORY ${stage})
  add_custom_command(
    OUTPUT ${zip_file}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_file}
    COMMAND ${CMAKE_COMMAND} -E copy ${program_file} ${stage}/${program_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${manual} ${stage}/${manual_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${example}/Tavik.cfg ${stage}/${config_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${example}/UPLOAD.LOG ${example}/ACK.TXT ${stage}
    COMMAND ${TAVIK_ZIP} ${zip_flags} ${zip_file} ${names}
    WORKING_DIRECTORY ${stage}
    DEPENDS ${program_file} ${program_target} ${manual} ${example}/Tavik.cfg
            ${example}/UPLOAD.LOG ${example}/ACK.TXT
    COMMENT "Writing tavik-${PROJECT_VERSION}-${system}.zip"
    VERBATIM)
  add_custom_target(archive DEPENDS ${zip_file})
endfunction()
