# What every install of the project holds, and the build folder's record of
# the last one, for the install and package tests; sourced, never run.

# installed_files EXPECT_DOS(0|1): one line per entry under the prefix, the
# kind first: d a folder, x a program, f any other file. The plain install
# adds LICENSE and the manual pages to these; the Debian package the copyright
# file, changelog.gz and the gzipped manual pages.
installed_files() {
    echo "d bin
x bin/cachebench
x bin/kerfmill
d share
d share/doc
d share/doc/bootbench
f share/doc/bootbench/CHANGELOG.md
f share/doc/bootbench/README.md
d share/doc/bootbench/docs
f share/doc/bootbench/docs/dos.md
f share/doc/bootbench/docs/linux.md
f share/doc/bootbench/docs/measuring.md
f share/doc/bootbench/docs/releasing.md
f share/doc/bootbench/docs/testing.md
d share/doc/bootbench/examples
f share/doc/bootbench/examples/hello-boot.asm
d share/man
d share/man/man1"
    if [ "$1" = 1 ]; then
        echo "d share/bootbench
d share/bootbench/dos
f share/bootbench/dos/CACHEBEN.EXE
f share/bootbench/dos/KERFMILL.EXE"
    fi
}

# manifest_state BUILD_DIR: size, time, inode and checksum of the build
# folder's install_manifest.txt, which the README's uninstall command reads
# and no test may change; "none" without one.
manifest_state() {
    local manifest=$1/install_manifest.txt
    if [ -e "$manifest" ]; then stat -c '%s %Y %i' "$manifest" && sha256sum <"$manifest"; else echo none; fi
}
