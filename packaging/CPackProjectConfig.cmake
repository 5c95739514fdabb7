# Read by cpack before it makes a package: the package's file times come
# from SOURCE_DATE_EPOCH, which CPack's DEB generator honours.
include(${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake)
source_date_epoch(epoch ${CPACK_BOOTBENCH_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
