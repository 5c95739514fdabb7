# Read by cpack before it makes a package: the package's file times come
# from SOURCE_DATE_EPOCH, which CPack's DEB generator honours.
include(${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake)
source_date_epoch(epoch ${CPACK_BOOTBENCH_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})

# The version is the source's as it was at the last configure; a commit
# since then would package one state under another's version.
if(NOT CPACK_BOOTBENCH_VERSION)
  include(${CMAKE_CURRENT_LIST_DIR}/SourceVersion.cmake)
  source_version(version ${CPACK_BOOTBENCH_SOURCE_DIR} ${CPACK_BOOTBENCH_RELEASE})
  if(NOT version STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "The source is now version ${version}, the build folder was configured for "
                        "${CPACK_PACKAGE_VERSION}: run cmake --build on it, then cpack again")
  endif()
endif()
