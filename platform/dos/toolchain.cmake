# Real-mode DOS programs from the host's g++ and GNU ld. Configuring the
# project with this file builds CACHEBEN.EXE and KERFMILL.EXE with
# platform/dos/ as their platform (see the "dos" preset):
#
#   cmake -S . -B build/dos --toolchain platform/dos/toolchain.cmake
#
# The host build does the same by itself, passing its own compiler as
# CMAKE_CXX_COMPILER.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
# startup.S goes through the same driver, with the same machine flags.
set(CMAKE_ASM_COMPILER ${CMAKE_CXX_COMPILER})

# Flags meant for the host compiler (a sanitizer, say) have no place in code
# that runs under DOS.
unset(ENV{CXXFLAGS})
unset(ENV{ASMFLAGS})
unset(ENV{LDFLAGS})

# 16-bit code that an 80386 runs in real mode: g++ emits 32-bit operations with
# size prefixes, and -march=i386 keeps out anything newer (SSE above all).
# Nothing here comes from a C or C++ run-time: no start files, no unwinding,
# no guard or exit registration. These flags hold the optimisation too, so
# the DOS build takes no build type.
set(dos_machine_flags
  -m16 -march=i386 -mno-sse -mno-mmx -mfpmath=387 -Os -ffreestanding
  -fno-pic -fno-pie -fno-stack-protector -fcf-protection=none
  -fno-asynchronous-unwind-tables -fno-use-cxa-atexit
  -ffunction-sections -fdata-sections
  # <utility> brings in glibc's <features.h>, which wants the 32-bit stub
  # list; the DOS programs call no C library function, so an empty one does.
  -idirafter ${CMAKE_CURRENT_LIST_DIR}/include)
list(JOIN dos_machine_flags " " dos_machine_flags)
set(CMAKE_CXX_FLAGS_INIT "${dos_machine_flags}")
set(CMAKE_ASM_FLAGS_INIT "${dos_machine_flags}")

# GNU ld links straight into an MZ executable's layout (mz_exe.ld writes the
# header); objcopy then takes the file out of the ELF image. Each link keeps
# only what its program uses.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> -m elf_i386 -nostdlib --gc-sections --fatal-warnings -T ${CMAKE_CURRENT_LIST_DIR}/mz_exe.ld <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
# Compiler checks stop at an object: a test program has no DosStart to link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
