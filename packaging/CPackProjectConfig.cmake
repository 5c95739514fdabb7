# Read by cpack before it makes a package: the package's file times come
# from SOURCE_DATE_EPOCH, which CPack's DEB generator honours.
include(${CPACK_SOURCE_DATE_EPOCH_SCRIPT})
source_date_epoch(epoch ${CPACK_BOOTBENCH_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
