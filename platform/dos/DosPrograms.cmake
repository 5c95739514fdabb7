# The DOS side of the build, configured with toolchain.cmake: each program is
# linked into an ELF image (kept with its link map in the build folder, for
# inspection and for the tests) from which objcopy takes the .EXE.

set(DOS_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin CACHE PATH "Where CACHEBEN.EXE and KERFMILL.EXE go")

# Makes `dos_name`.EXE in `exe_dir` out of the executable `target`.
function(make_dos_exe target dos_name exe_dir)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${dos_name}
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/platform/dos/mz_exe.ld)
  target_link_options(${target} PRIVATE -Map=${CMAKE_BINARY_DIR}/${dos_name}.map)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${exe_dir}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${exe_dir}/${dos_name}.EXE
    BYPRODUCTS ${exe_dir}/${dos_name}.EXE ${CMAKE_BINARY_DIR}/${dos_name}.map
    COMMENT "Making DOS program ${dos_name}.EXE"
    VERBATIM)
endfunction()
