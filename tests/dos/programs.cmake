# The DOS test programs, built by the DOS configure (platform/dos/toolchain.cmake)
# next to CACHEBEN.EXE and KERFMILL.EXE into DOS_TEST_PROGRAM_DIR, which the
# host build names (platform/dos/DosBuild.cmake); tests/dos/CMakeLists.txt
# runs them. tests/programs holds the one that Linux runs too, DIVFAULT.EXE.

# A run that ends through a keyboard break.
add_tool_program(keyboard_break_program SOURCES keyboard_break_program.cpp
  DOS_NAME CTRLBRK DOS_DIR ${DOS_TEST_PROGRAM_DIR})
# The report's rate on the x87 and in software.
add_tool_program(rate_program SOURCES rate_program.cpp LIBRARIES cachebench_rate
  BENCHMARK_MACHINE DOS_NAME RATETEST DOS_DIR ${DOS_TEST_PROGRAM_DIR})
target_link_libraries(rate_program_objects PRIVATE test_cases platform_dos_benchmark_machine)

# A .COM file of its own, loaded at 100h.
function(add_dos_com name source)
  add_custom_command(
    OUTPUT ${DOS_TEST_PROGRAM_DIR}/${name}.COM
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_TEST_PROGRAM_DIR}
    COMMAND ${CMAKE_ASM_COMPILER} -m16 -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${CMAKE_BINARY_DIR}/${name}.o
    COMMAND ${CMAKE_LINKER} -m elf_i386 -nostdlib --fatal-warnings -Ttext=0x100 -e Start --oformat binary
            -o ${DOS_TEST_PROGRAM_DIR}/${name}.COM ${CMAKE_BINARY_DIR}/${name}.o
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/launcher.inc
    COMMENT "Assembling ${name}.COM"
    VERBATIM)
  string(TOLOWER ${name}_com target)
  add_custom_target(${target} ALL DEPENDS ${DOS_TEST_PROGRAM_DIR}/${name}.COM)
endfunction()
# WATCH.COM runs a program and reports its memory block, the divide-fault
# vector around it and the critical errors that reach it; ENDQEMU.COM ends
# the FreeDOS test machine; SCREEN.COM keeps the text screen in a file;
# LAUNCH.COM runs a program with some of handles 0-4 closed, DOS's file
# table full, or a break typed at one of its DOS calls.
add_dos_com(WATCH watch.S)
add_dos_com(LAUNCH launch.S)
add_dos_com(ENDQEMU end_qemu.S)
add_dos_com(SCREEN save_screen.S)
# HIGHESP.COM runs a program with the upper half of ESP set.
add_dos_com(HIGHESP high_esp.S)
# CRITERR.COM runs a program whose opens meet a critical error.
add_dos_com(CRITERR critical_error.S)
# DEVTEST.EXE shows which standard handles DOS calls character devices.
add_tool_program(device_program SOURCES device_program.cpp
  DOS_NAME DEVTEST DOS_DIR ${DOS_TEST_PROGRAM_DIR})
