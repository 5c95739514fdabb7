# The git command that reads the checkout of SOURCE_DIR, or an empty list
# when SOURCE_DIR is not the top of a checkout of its own: a release tarball
# unpacked inside another checkout must not take that one's history.
# safe.directory: a checkout that another user owns (a build as root of a
# user's clone) is read all the same.
#
# source_checkout_git(VARIABLE SOURCE_DIR)
function(source_checkout_git variable source_dir)
  set(git git -c safe.directory=* -C ${source_dir})
  execute_process(
    COMMAND ${git} rev-parse --show-toplevel
    RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${variable} "" PARENT_SCOPE)
  if(status EQUAL 0 AND EXISTS "${top}")
    file(REAL_PATH "${top}" top)
    file(REAL_PATH ${source_dir} source_path)
    if(top STREQUAL source_path)
      set(${variable} ${git} PARENT_SCOPE)
    endif()
  endif()
endfunction()
