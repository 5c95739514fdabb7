# Run by cpack once it has made the .deb. The DEB generator gives the
# package's three ar members (debian-binary, control.tar.gz, data.tar.*) the
# modes of the files it packed them from, which it made under the umask:
# 0600 under umask 077, 0644 under 022. The members get 0644 here, as
# dpkg-deb writes them, so that the package has the same bytes under any
# umask.
#
# An ar member's header is 60 bytes of text: name (16), time (12), owner
# (6), group (6), mode in octal (8), size in decimal (10) and "`\n"; its
# data follows, padded to an even length. The archive starts with "!<arch>\n".
#
# The new mode field goes from printf straight into dd: no scratch file, so
# cpack writes nothing outside its own folders, whoever runs it.
set(header_size 60)
set(mode_offset 40)
set(size_offset 48)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} package_size)
  set(offset 8)
  while(offset LESS package_size)
    file(READ ${package} header OFFSET ${offset} LIMIT ${header_size})
    string(SUBSTRING "${header}" ${size_offset} 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT header MATCHES "`\n$" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_at "${offset} + ${mode_offset}")
    execute_process(
      COMMAND printf "100644  "
      COMMAND dd of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
      RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0")
      message(FATAL_ERROR "${package}: cannot set the mode of the ar member at byte ${offset}")
    endif()
    math(EXPR offset "${offset} + ${header_size} + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
