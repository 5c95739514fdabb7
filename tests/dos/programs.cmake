# The DOS test programs, built by the DOS configure (platform/dos/toolchain.cmake)
# next to CACHEBEN.EXE and KERFMILL.EXE; tests/dos/CMakeLists.txt runs them.

set(DOS_TEST_PROGRAM_DIR ${CMAKE_BINARY_DIR}/tests/dos/programs
    CACHE PATH "Where the DOS test programs go")

# Runs that end through the processor's divide fault (the program of the
# Linux tests) and through a keyboard break.
add_tool(divide_fault_program ${COMMON_SOURCES} tests/e2e/divide_fault_program.cpp)
make_dos_exe(divide_fault_program DIVFAULT ${DOS_TEST_PROGRAM_DIR})
add_tool(keyboard_break_program ${COMMON_SOURCES} tests/dos/keyboard_break_program.cpp)
make_dos_exe(keyboard_break_program CTRLBRK ${DOS_TEST_PROGRAM_DIR})

# WATCH.COM, which runs a program and reports its memory block and the
# divide-fault vector around it: a .COM file of its own, loaded at 100h.
add_custom_command(
  OUTPUT ${DOS_TEST_PROGRAM_DIR}/WATCH.COM
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_TEST_PROGRAM_DIR}
  COMMAND ${CMAKE_ASM_COMPILER} -m16 -c ${PROJECT_SOURCE_DIR}/tests/dos/watch.S -o ${CMAKE_BINARY_DIR}/watch.o
  COMMAND ${CMAKE_LINKER} -m elf_i386 -nostdlib --fatal-warnings -Ttext=0x100 -e Start --oformat binary
          -o ${DOS_TEST_PROGRAM_DIR}/WATCH.COM ${CMAKE_BINARY_DIR}/watch.o
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/dos/watch.S
  COMMENT "Assembling WATCH.COM"
  VERBATIM)
add_custom_target(watch_com ALL DEPENDS ${DOS_TEST_PROGRAM_DIR}/WATCH.COM)
