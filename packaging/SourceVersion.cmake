include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckout.cmake)

# The version a build names itself by (the package, its Debian changelog,
# the manual pages' footer, the DOS distribution), so that two different
# states of the source never carry the same one (docs/releasing.md):
#  - the cache variable BOOTBENCH_VERSION, when a packager sets it;
#  - in a git checkout whose top is the source folder: RELEASE, the version
#    of project(), at the release commit, the newest commit that put
#    RELEASE's heading "## RELEASE (YYYY-MM-DD)" into CHANGELOG.md, and
#    RELEASE+N on a commit N commits after it (git rev-list --count), which
#    Debian and semantic versioning both order after RELEASE and before the
#    next release;
#  - without git metadata (a source tarball), or when that commit is not in
#    a shallow history: RELEASE when CHANGELOG.md has no "## Unreleased"
#    section, else RELEASE+unreleased.
# Tags play no part: none travel with a clone of the repository.
#
# source_version(VARIABLE SOURCE_DIR RELEASE)
function(source_version variable source_dir release)
  if(BOOTBENCH_VERSION)
    set(${variable} ${BOOTBENCH_VERSION} PARENT_SCOPE)
    return()
  endif()
  set(changelog ${source_dir}/CHANGELOG.md)
  string(REPLACE "." "\\." release_pattern "${release}")
  file(STRINGS ${changelog} heading REGEX "^## ${release_pattern} \\([0-9]+-[0-9]+-[0-9]+\\)$" LIMIT_COUNT 1)
  if(NOT heading)
    message(FATAL_ERROR "${changelog} has no heading '## ${release} (YYYY-MM-DD)' for the version of project()")
  endif()

  source_checkout_git(git ${source_dir})
  set(release_commit "")
  if(git)
    execute_process(
      COMMAND ${git} log -1 --format=%H -S${heading} -- CHANGELOG.md
      RESULT_VARIABLE status OUTPUT_VARIABLE release_commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(release_commit)
    execute_process(
      COMMAND ${git} rev-list --count ${release_commit}..HEAD
      RESULT_VARIABLE status OUTPUT_VARIABLE later ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT later MATCHES "^[0-9]+$")
      message(FATAL_ERROR "git cannot count the commits after ${release_commit}, the release commit of ${release}")
    endif()
    if(later EQUAL 0)
      set(version ${release})
    else()
      set(version ${release}+${later})
    endif()
  else()
    file(STRINGS ${changelog} unreleased REGEX "^## Unreleased$")
    if(unreleased)
      set(version ${release}+unreleased)
    else()
      set(version ${release})
    endif()
  endif()
  set(${variable} ${version} PARENT_SCOPE)
endfunction()

# The files that git changes at every commit, checkout or reset of the
# checkout in SOURCE_DIR, for CMAKE_CONFIGURE_DEPENDS: a new commit
# configures again and so renames the build. Empty without git.
#
# source_version_inputs(VARIABLE SOURCE_DIR)
function(source_version_inputs variable source_dir)
  set(inputs)
  foreach(name IN ITEMS HEAD logs/HEAD)
    execute_process(
      COMMAND git -c safe.directory=* -C ${source_dir} rev-parse --path-format=absolute --git-path ${name}
      RESULT_VARIABLE status OUTPUT_VARIABLE path ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND EXISTS "${path}")
      list(APPEND inputs ${path})
    endif()
  endforeach()
  set(${variable} ${inputs} PARENT_SCOPE)
endfunction()
