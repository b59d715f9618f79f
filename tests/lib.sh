# Shell helpers of the tests that drive the real binary.

# Ends the test as skipped, with the reason.
skip() {
    echo "SKIP: $*" >&2
    exit 77
}

# Waits up to $1 seconds for a command to succeed.
until_true() {
    local limit=$(( $1 * 10 ))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The process below $1 that runs the binary $2, itself or under an emulator.
program_find() {
    local pid
    for pid in $(pgrep -P "$1"); do
        if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 2 | grep -qxF "$2"; then
            echo "$pid"
            return
        fi
        program_find "$pid" "$2"
    done
}
