# The DOS programs bin/dos/CACHEBEN.EXE and bin/dos/KERFMILL.EXE: the same
# common/, cachebench/ and kerfmill/ sources as the Linux programs, with this
# folder as their platform, compiled by the host's g++ for 16-bit real mode
# and linked by GNU ld into MZ executables (mz_exe.ld writes the header).
#
# The compiler is run by custom commands rather than as a CMake target, so no
# flag of the host build (a sanitizer, a build type's -O or -g) reaches code
# that runs under DOS.

option(BUILD_DOS_PROGRAMS "Build the real-mode DOS programs in bin/dos" ON)

set(DOS_PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(DOS_WORK_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin/dos)

# 16-bit code that an 80386 runs in real mode: g++ emits 32-bit operations with
# size prefixes, and -march=i386 keeps out anything newer (SSE above all).
set(DOS_CXX_FLAGS
  -m16 -march=i386 -mno-sse -mno-mmx -mfpmath=387
  -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-pic -fno-pie -fno-stack-protector -fcf-protection=none
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-use-cxa-atexit
  # The run-time stop reports where CheckIo returns to; a sibling call would
  # give several checks one location.
  -fno-optimize-sibling-calls
  -ffunction-sections -fdata-sections
  -Wall -Wextra -Werror
  -I${PROJECT_SOURCE_DIR}/platform -I${DOS_PLATFORM_DIR} -I${PROJECT_SOURCE_DIR}/common
  # <utility> brings in glibc's <features.h>, which wants the 32-bit stub
  # list; the DOS programs call no C library function, so an empty one does.
  -idirafter ${DOS_PLATFORM_DIR}/include)
set(DOS_LINK_FLAGS -m elf_i386 -nostdlib --gc-sections --fatal-warnings)

set(DOS_PLATFORM_SOURCES
  platform/dos/dos_services.cpp
  platform/dos/machine.cpp
  platform/dos/startup.S
  platform/dos/support.cpp
  platform/dos/vectors.cpp)

# Tells whether this compiler and linker make real-mode code at all; sets
# DOS_TOOLCHAIN_WORKS and, when not, DOS_TOOLCHAIN_PROBLEM.
function(check_dos_toolchain)
  set(probe_dir ${DOS_WORK_DIR}/toolchain-check)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/check.cpp [=[
#include <stdint.h>
#include <utility>
extern "C" void DosStart() {}
uint16_t ReadTick() {
    uint16_t tick;
    asm volatile("movw %%fs:0x46C, %0" : "=r"(tick));
    return static_cast<uint16_t>(tick + std::integer_sequence<int, 1, 2>::size());
}
]=])
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${DOS_CXX_FLAGS} -c check.cpp -o check.o
    WORKING_DIRECTORY ${probe_dir}
    RESULT_VARIABLE compiled OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT compiled EQUAL 0)
    set(DOS_TOOLCHAIN_WORKS OFF PARENT_SCOPE)
    set(DOS_TOOLCHAIN_PROBLEM "${CMAKE_CXX_COMPILER} cannot compile for -m16 real mode:\n${output}" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_LINKER} ${DOS_LINK_FLAGS} -T ${DOS_PLATFORM_DIR}/mz_exe.ld -o check.elf check.o
    WORKING_DIRECTORY ${probe_dir}
    RESULT_VARIABLE linked OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT linked EQUAL 0)
    set(DOS_TOOLCHAIN_WORKS OFF PARENT_SCOPE)
    set(DOS_TOOLCHAIN_PROBLEM "${CMAKE_LINKER} cannot link an elf_i386 DOS program:\n${output}" PARENT_SCOPE)
    return()
  endif()
  set(DOS_TOOLCHAIN_WORKS ON PARENT_SCOPE)
endfunction()

# Where the DOS object of `source` goes: one flat folder, the source's path
# in the name.
function(dos_object_path source path)
  string(REPLACE "/" "_" stem ${source})
  set(${path} ${DOS_WORK_DIR}/obj/${stem}.o PARENT_SCOPE)
endfunction()

# Compiles one source for DOS, to where dos_object_path says.
function(add_dos_object source)
  dos_object_path(${source} output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_CXX_COMPILER} ${DOS_CXX_FLAGS} -MD -MF ${output}.d
            -c ${PROJECT_SOURCE_DIR}/${source} -o ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${output}.d
    COMMENT "Compiling ${source} for DOS"
    VERBATIM)
endfunction()

# Links one DOS program from the objects of `sources`: an ELF image (kept for
# inspection and for the tests) and the .EXE that objcopy takes out of it
# into `output_dir`. Sets `exe` to the .EXE's path.
function(add_dos_program name sources output_dir exe)
  set(objects)
  foreach(source IN LISTS ${sources})
    dos_object_path(${source} object)
    list(APPEND objects ${object})
  endforeach()
  set(elf ${DOS_WORK_DIR}/${name}.elf)
  set(output ${output_dir}/${name}.EXE)
  add_custom_command(
    OUTPUT ${output} ${elf}
    COMMAND ${CMAKE_LINKER} ${DOS_LINK_FLAGS} -T ${DOS_PLATFORM_DIR}/mz_exe.ld
            -Map ${DOS_WORK_DIR}/${name}.map -o ${elf} ${objects}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${output}
    DEPENDS ${objects} ${DOS_PLATFORM_DIR}/mz_exe.ld
    COMMENT "Linking DOS program ${name}.EXE"
    VERBATIM)
  set(${exe} ${output} PARENT_SCOPE)
endfunction()

if(BUILD_DOS_PROGRAMS)
  check_dos_toolchain()
  if(DOS_TOOLCHAIN_WORKS)
    message(STATUS "DOS programs: building ${DOS_OUTPUT_DIR}/CACHEBEN.EXE and KERFMILL.EXE")
    file(MAKE_DIRECTORY ${DOS_WORK_DIR}/obj ${DOS_OUTPUT_DIR})
    set(DOS_CACHEBEN_SOURCES ${COMMON_SOURCES} ${CACHEBENCH_SOURCES} cachebench/main.cpp ${DOS_PLATFORM_SOURCES})
    set(DOS_KERFMILL_SOURCES ${COMMON_SOURCES} ${KERFMILL_SOURCES} kerfmill/main.cpp ${DOS_PLATFORM_SOURCES})
    set(all_sources ${DOS_CACHEBEN_SOURCES} ${DOS_KERFMILL_SOURCES})
    list(REMOVE_DUPLICATES all_sources)
    foreach(source IN LISTS all_sources)
      add_dos_object(${source})
    endforeach()
    # Each link keeps only what its program uses (--gc-sections).
    add_dos_program(CACHEBEN DOS_CACHEBEN_SOURCES ${DOS_OUTPUT_DIR} DOS_CACHEBEN_EXE)
    add_dos_program(KERFMILL DOS_KERFMILL_SOURCES ${DOS_OUTPUT_DIR} DOS_KERFMILL_EXE)
    # One target holds every DOS build step, so no step belongs to two
    # targets that a parallel build could run at once.
    add_custom_target(dos_programs ALL DEPENDS ${DOS_CACHEBEN_EXE} ${DOS_KERFMILL_EXE})
    if(BUILD_TESTING)
      add_subdirectory(${PROJECT_SOURCE_DIR}/tests/dos ${CMAKE_BINARY_DIR}/tests/dos)
    endif()
  else()
    message(STATUS "DOS programs: skipped. ${DOS_TOOLCHAIN_PROBLEM}")
  endif()
endif()
