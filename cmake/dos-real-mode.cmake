# Cross build for DOS: real-mode code for a 386 or later, from the host g++.
#
#   cmake --preset dos && cmake --build --preset dos
#
# gives build-dos/TAVIK.EXE, a small-model MZ executable: code in one
# segment, data, heap and stack in another, no relocations.  g++ -m16 emits
# 16-bit code that uses 32-bit registers (through operand-size prefixes); it
# needs the 32-bit headers of g++-multilib.  No C library and no compiler
# run-time library is linked: src/host/dos holds the start-up code and the
# few functions the compiler and the standard headers call.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(TAVIK_DOS ON CACHE BOOL "Build the DOS program" FORCE)

find_program(CMAKE_C_COMPILER NAMES gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)

# The compiler checks build a library: a test program could not be linked
# without the start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -m16: real-mode code.  -march=i386: no instruction a 386 lacks, and no SSE,
# so the scan code takes its scalar paths.  -mgeneral-regs-only: no x87 or
# vector register is ever used, so the program needs no floating-point
# support.  -mregparm=3: the first three arguments travel in registers,
# which keeps the code within its 64 KB segment (every push of an argument
# costs an operand-size prefix in 16-bit code); the start-up and interrupt
# code in assembly calls no function that takes arguments, and the
# compiler's own calls (__udivdi3, memcpy) follow the same convention as the
# project's definitions of them.  No exceptions, no RTTI, no
# position-independent code, no unwind tables and no guard calls around
# function-local statics (one thread).
set(_tavik_dos_flags
    "-m16 -march=i386 -mregparm=3 -mgeneral-regs-only -ffreestanding -fno-pie -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_C_FLAGS_INIT "${_tavik_dos_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${_tavik_dos_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
# Size matters more than speed in a 64 KB segment: the dos preset builds
# MinSizeRel (-Os).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie")
