# Makes the DOS distribution: a 1.44 MB FAT12 floppy image and a .zip that
# both hold FILES. Run with cmake -P and the variables FILES (a list), IMAGE,
# ZIP, LABEL, MKFS_FAT, MCOPY and ZIP_PROGRAM. Does nothing when both outputs
# are newer than every file: the build runs it every time, since the .EXE
# files come from another build step whose outputs it need not know.
foreach(output IN ITEMS ${IMAGE} ${ZIP})
  if(NOT EXISTS ${output})
    set(stale ON)
  endif()
  foreach(file IN LISTS FILES)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing")
    endif()
    if(${file} IS_NEWER_THAN ${output})
      set(stale ON)
    endif()
  endforeach()
endforeach()
if(NOT stale)
  return()
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE ${IMAGE} ${ZIP})
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()

message(STATUS "Making ${IMAGE} and ${ZIP}")
get_filename_component(folder ${IMAGE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${IMAGE} ${ZIP})
# --invariant: a fixed serial number and no time stamps of mkfs.fat's own.
run(${MKFS_FAT} -C --invariant -F 12 -n ${LABEL} ${IMAGE} 1440)
# -m keeps the files' times; MTOOLSRC keeps the user's mtools settings out.
run(${CMAKE_COMMAND} -E env MTOOLSRC=/dev/null ${MCOPY} -m -i ${IMAGE} ${FILES} ::)
# -X: no Unix owner or extra time fields; -j: names without their folders.
run(${ZIP_PROGRAM} -q -X -j ${ZIP} ${FILES})
