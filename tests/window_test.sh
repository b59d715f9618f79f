#!/bin/bash
# Drives the real pagestow binary in the sandbox, on a virtual X display,
# with the keys a user would press.
#   window_test.sh PAGESTOW BUILD_DIR quit|mount|exit-while-creating
#   window_test.sh PAGESTOW BUILD_DIR screenshots DIR   (needs imagemagick)
set -euo pipefail
binary=$1
build=$2
scene=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed" >&2
        exit 77
    fi
done

work=$(mktemp -d /tmp/pagestow-window-XXXXXX)
xvfb=
app=
finish() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/out" ] && sed 's/^/  pagestow: /' "$work/out" >&2
    exit 1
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

Xvfb -displayfd 3 -screen 0 480x640x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
until_true 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
unset XAUTHORITY WAYLAND_DISPLAY

device=$work/device
mkdir -p "$device/ezxlocal"
printf 'echo boot\n' >"$device/ezxlocal/autorun.txt"
swapfile=$device/mmc/mmca1/.memcache/swapfile

"$here/sandbox" --ro "$build" "$device" env QT_QPA_PLATFORM=xcb "$binary" >"$work/out" 2>&1 &
app=$!

window() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1 || true; }
shown() { [ -n "$(window "$1")" ]; }
until_true 20 shown Pagestow || fail "the window did not appear"
xdotool windowfocus --sync "$(window Pagestow)"
keys() { xdotool key --delay 100 "$@"; }
ended() { ! kill -0 "$app" 2>/dev/null; }
status() {
    local rc=0
    wait "$app" || rc=$?
    app=
    return $rc
}

case $scene in
quit)
    grep -q '^free' "$device/state/log" || fail "the window was not refreshed at start"
    keys F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    ;;
mount)
    # 4M, Mount, AutoMount; then Options, Set. The pause is the device's own.
    keys Home Tab Tab End F1 Return
    started=$(date +%s)
    until_true 60 shown 'Mounted!' || fail "Mounted! was not shown"
    took=$(( $(date +%s) - started ))
    [ "$took" -ge 15 ] || fail "4M took $took s; the device's pause is one second a block"
    [ "$(stat -c %s "$swapfile")" = 4194304 ] || fail "the swap file is not 4 MiB"
    [ "$(stat -c %a "$swapfile")" = 600 ] || fail "the swap file is not mode 600"
    [ "$(dd if="$swapfile" bs=1 skip=4086 count=10 2>/dev/null)" = SWAPSPACE2 ] || fail "no swap signature"
    awk '$1 == "/mmc/mmca1/.memcache/swapfile" && $5 == 1 { on = 1 } END { exit !on }' \
        "$device/state/swaps" || fail "not enabled with priority 1"
    [ "$(tail -n 1 "$device/ezxlocal/autorun.txt")" = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile" ] \
        || fail "no start-up entry"
    keys Return
    xdotool windowfocus --sync "$(window Pagestow)"
    keys F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    ;;
exit-while-creating)
    keys Home F1 Return
    until_true 10 test -e "$swapfile" || fail "creation did not start"
    # Put the progress away with Hide, then Exit from the window.
    keys Tab space
    xdotool windowfocus --sync "$(window Pagestow)"
    keys F2
    until_true 3 ended || fail "the program did not end promptly"
    status || fail "exit status $?"
    [ ! -e "$swapfile" ] || fail "a partial swap file was left"
    ! grep -q '^swapon' "$device/state/log" || fail "swap was enabled"
    ;;
screenshots)
    shots=$(realpath "$4")
    # The window stands at the top left of a display with no window manager.
    shot() { import -window root -crop 240x320+0+0 +repage "$shots/$1"; }
    sleep 0.5
    shot window.png
    keys Home F1 Return
    until_true 10 test -e "$swapfile" || fail "creation did not start"
    sleep 2.5
    shot creating.png
    ;;
*)
    fail "no scene $scene"
    ;;
esac
echo "PASS: $scene"
