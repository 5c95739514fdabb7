# Makes the DOS distribution: a 1.44 MB FAT12 floppy image and a .zip that
# both hold FILES. Run with cmake -P and the variables FILES (a list), IMAGE,
# ZIP, STAGING (a folder of its own), SOURCE_DIR, LABEL, MKFS_FAT, MCOPY and
# ZIP_PROGRAM. Does nothing when both outputs are newer than every file and
# were made with the same file time: the build runs it every time, since the
# .EXE files come from another build step whose outputs it need not know.
include(${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake)
source_date_epoch(epoch ${SOURCE_DIR})
# FAT and .zip times start at 1980-01-01 00:00 (315532800 seconds after
# 1970, UTC): an earlier time is that one in both, where zip would clamp it
# and mtools would not.
set(earliest_dos_time 315532800)
if(epoch LESS earliest_dos_time)
  set(epoch ${earliest_dos_time})
endif()

set(epoch_stamp ${STAGING}.epoch)
if(EXISTS ${epoch_stamp})
  file(READ ${epoch_stamp} made_with)
  if(NOT made_with STREQUAL epoch)
    set(stale ON)
  endif()
else()
  set(stale ON)
endif()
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
    file(REMOVE ${IMAGE} ${ZIP} ${epoch_stamp})
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()

message(STATUS "Making ${IMAGE} and ${ZIP}")
get_filename_component(folder ${IMAGE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${IMAGE} ${ZIP} ${epoch_stamp})

# Copies with the same mode and time in every build, whatever the umask and
# whenever the files were made: the image and the .zip keep both.
file(REMOVE_RECURSE ${STAGING})
file(COPY ${FILES} DESTINATION ${STAGING} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(staged)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  list(APPEND staged ${STAGING}/${name})
endforeach()
run(touch -d @${epoch} ${staged})

# --invariant: a fixed serial number and no time stamps of mkfs.fat's own.
run(${MKFS_FAT} -C --invariant -F 12 -n ${LABEL} ${IMAGE} 1440)
# FAT and .zip times are local times: TZ=UTC makes them the same everywhere.
# -m keeps the files' times; MTOOLSRC keeps the user's mtools settings out.
run(${CMAKE_COMMAND} -E env TZ=UTC MTOOLSRC=/dev/null ${MCOPY} -m -i ${IMAGE} ${staged} ::)
# -X: no Unix owner or extra time fields; -j: names without their folders.
run(${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -q -X -j ${ZIP} ${staged})
file(WRITE ${epoch_stamp} ${epoch})
