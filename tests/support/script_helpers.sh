# Shared by the tests written as shell scripts; sourced, never run.

# fail MESSAGE: the test fails at once.
fail() {
    fail_later "$@"
    exit 1
}

# fail_later MESSAGE: the test goes on to find more, and ends with $failed.
failed=0
fail_later() {
    echo "FAIL: $*" >&2
    failed=1
}

# skip_without TOOL:PACKAGE...: the test is skipped (status 77, which ctest
# counts as a skip) when a tool is not installed.
skip_without() {
    local tool
    for tool in "$@"; do
        command -v "${tool%%:*}" >/dev/null || { echo "SKIP: ${tool%%:*} not found (Debian: ${tool#*:})"; exit 77; }
    done
}

# require TOOL:PACKAGE...: the test fails when a tool is not installed.
require() {
    local tool
    for tool in "$@"; do
        command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} not found: install the Debian package ${tool#*:}"
    done
}

# enter_fresh_folder DIR [MORE...]: DIR emptied (kept afterwards, to look at
# after a failure), the other folders made, and the shell in DIR.
enter_fresh_folder() {
    rm -rf "$1"
    mkdir -p "$@"
    cd "$1"
}

# run_kerfmill KERFMILL BOOT TARGET: kerfmill run as a user runs it; fails
# unless it ends with 0 after its exact progress line.
run_kerfmill() {
    local status=0
    "$1" "$2" "$3" >kerfmill.out || status=$?
    [ "$status" -eq 0 ] || fail "kerfmill exited with $status: $(cat kerfmill.out)"
    printf 'lorimast read %s %s write' "$2" "$3" | cmp -s - kerfmill.out ||
        fail "kerfmill printed '$(cat kerfmill.out)'"
}

# boot_qemu SECONDS WHAT ARGS...: qemu-system-i386 with ARGS must end within
# SECONDS through isa-debug-exit with 85 (the guest wrote 2Ah to port F4h);
# otherwise the test fails, saying WHAT did not happen. QEMU's own output
# goes to qemu.log.
boot_qemu() {
    local seconds=$1 what=$2 status=0
    shift 2
    timeout -k 10 "$seconds" qemu-system-i386 "$@" -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        </dev/null >qemu.log 2>&1 || status=$?
    case $status in
        85) ;;
        124 | 137) fail "QEMU did not end within ${seconds}s: $what" ;;
        *) cat qemu.log >&2; fail "QEMU exited with $status" ;;
    esac
}
