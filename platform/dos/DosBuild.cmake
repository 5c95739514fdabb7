# The DOS programs bin/dos/CACHEBEN.EXE and bin/dos/KERFMILL.EXE: this same
# project configured a second time, with toolchain.cmake, in the folder dos/
# of this build. That configure takes none of this build's flags, so no
# sanitizer or build type reaches code that runs under DOS; the flags it
# uses are toolchain.cmake's and those the project sets for every platform.

option(BUILD_DOS_PROGRAMS "Build the real-mode DOS programs in bin/dos" ON)

set(DOS_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
set(DOS_BUILD_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin/dos)
# Where the DOS configure puts the DOS test programs (tests/dos/programs.cmake);
# it builds them only when this build has tests.
set(DOS_TEST_PROGRAM_DIR ${CMAKE_BINARY_DIR}/tests/dos/programs)
# The DOS build uses this build's compiler and binutils.
set(dos_tools
  -DCMAKE_TOOLCHAIN_FILE=${DOS_TOOLCHAIN_FILE}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DCMAKE_LINKER=${CMAKE_LINKER}
  -DCMAKE_OBJCOPY=${CMAKE_OBJCOPY})

# Tells whether this compiler and linker make real-mode code at all, by
# building a small program with toolchain.cmake. Sets DOS_TOOLCHAIN_PROBLEM
# to what went wrong, with the error lines of its output, or to nothing.
function(check_dos_toolchain)
  set(check_dir ${DOS_BUILD_DIR}-toolchain-check)
  file(REMOVE_RECURSE ${check_dir})
  set(problem "")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchain-check -B ${check_dir}
            -G ${CMAKE_GENERATOR} ${dos_tools}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build ${check_dir} --target check_compile
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT result EQUAL 0)
    set(problem "${CMAKE_CXX_COMPILER} cannot compile for -m16 real mode")
  else()
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build ${check_dir} --target check_link
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      set(problem "the linker cannot link an elf_i386 DOS program")
    endif()
  endif()
  if(problem)
    string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${output}")
    if(errors)
      list(JOIN errors "\n" output)
    endif()
    set(problem "${problem}:\n${output}")
  endif()
  set(DOS_TOOLCHAIN_PROBLEM "${problem}" PARENT_SCOPE)
endfunction()

if(BUILD_DOS_PROGRAMS)
  check_dos_toolchain()
  if(NOT DOS_TOOLCHAIN_PROBLEM)
    message(STATUS "DOS programs: building ${DOS_OUTPUT_DIR}/CACHEBEN.EXE and KERFMILL.EXE")
    set(DOS_CACHEBEN_EXE ${DOS_OUTPUT_DIR}/CACHEBEN.EXE)
    set(DOS_KERFMILL_EXE ${DOS_OUTPUT_DIR}/KERFMILL.EXE)
    set(test_program_dir "")
    if(BUILD_TESTING)
      set(test_program_dir ${DOS_TEST_PROGRAM_DIR})
    endif()
    set(dos_configure_args ${dos_tools}
      -DDOS_PROGRAM_DIR=${DOS_OUTPUT_DIR}
      -DDOS_TEST_PROGRAM_DIR=${test_program_dir})
    if(DEFINED CMAKE_COMPILE_WARNING_AS_ERROR)
      list(APPEND dos_configure_args -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR})
    endif()
    include(ExternalProject)
    # Built every time: the DOS build's own build tool finds what changed.
    ExternalProject_Add(dos_programs
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${DOS_BUILD_DIR}
      PREFIX ${DOS_BUILD_DIR}-steps
      CMAKE_ARGS ${dos_configure_args}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${DOS_CACHEBEN_EXE} ${DOS_KERFMILL_EXE}
      INSTALL_COMMAND "")
  else()
    message(STATUS "DOS programs: skipped. ${DOS_TOOLCHAIN_PROBLEM}")
  endif()
endif()
