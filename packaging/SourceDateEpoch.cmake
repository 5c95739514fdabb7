include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckout.cmake)

# The time that the packages give every file they hold, in seconds since
# 1970 (UTC), so that two builds of the same source make the same bytes:
# the environment's SOURCE_DATE_EPOCH when it is set; else, when the source
# folder is the top of a git checkout, the time of its last commit; else the
# date of the newest release in CHANGELOG.md ("## VERSION (YYYY-MM-DD)"), at
# midnight UTC. Included at build and packaging time, so that a new commit
# counts without a new configure.
#
# source_date_epoch(VARIABLE SOURCE_DIR)
function(source_date_epoch variable source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    source_checkout_git(git ${source_dir})
    if(git)
      execute_process(
        COMMAND ${git} log -1 --format=%ct
        RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
      set(status 1)
    endif()
    if(NOT status EQUAL 0)
      file(STRINGS ${source_dir}/CHANGELOG.md release REGEX "^## .* \\([0-9]+-[0-9]+-[0-9]+\\)$" LIMIT_COUNT 1)
      string(REGEX REPLACE ".*\\((.*)\\)$" "\\1" date "${release}")
      execute_process(
        COMMAND date -u -d "${date}" +%s
        RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT release OR NOT status EQUAL 0)
        message(FATAL_ERROR "No date for the packages' files: not a git checkout, no release date in "
                            "${source_dir}/CHANGELOG.md; set SOURCE_DATE_EPOCH")
      endif()
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds")
  endif()
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()
