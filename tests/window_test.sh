#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the real pagestow binary in the sandbox, on a virtual X display with
# no window manager, with what a user or the phone does: keys, signals, a
# display server that dies, a power cut.
#   window_test.sh PAGESTOW BUILD_DIR SCENE
#   window_test.sh PAGESTOW BUILD_DIR screenshots DIR   (needs imagemagick)
# EMULATOR, when set, is the command that runs PAGESTOW (qemu-user).
set -euo pipefail
binary=$1
build=$2
scene=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d /var/tmp/pagestow-window-XXXXXX)
xvfb=
app=
finish() {
    # Either may have ended already; the trap must still reach the end.
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "${attacker:-}" ] && kill "$attacker" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/out" ] && sed 's/^/  pagestow: /' "$work/out" >&2
    exit 1
}

# -noreset: a killed program must not take the display down with it.
Xvfb -displayfd 3 -screen 0 480x640x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
until_true 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
unset XAUTHORITY WAYLAND_DISPLAY

device=$work/device
mkdir -p "$device/ezxlocal"
printf 'echo boot\n' >"$device/ezxlocal/autorun.txt"
swapfile=$device/mmc/mmca1/.memcache/swapfile

# The program as the phone starts it: signals at their defaults, whatever
# this shell ignores for its background jobs. With "twice", a second start
# follows in the same sandbox once state/again exists, and its exit status
# goes to state/second.
start() {
    local restart=()
    [ "${1:-}" = restart ] && restart=(--restart)
    local run=("$here/sandbox" "${restart[@]}" --ro "$build" "$device"
               env --default-signal=INT,HUP,TERM QT_QPA_PLATFORM=xcb ${EMULATOR:-} "$binary")
    if [ "${1:-}" = twice ]; then
        run=("${run[@]:0:4}" sh -c '"$@" & until [ -e /sandbox/state/again ]; do sleep 0.1; done
            "$@"; echo $? >/sandbox/state/second; wait' sh "${run[@]:4}")
    fi
    "${run[@]}" >>"$work/out" 2>&1 &
    app=$!
    until_true 20 shown Pagestow || fail "the window did not appear"
}

# A shown window of the program by its exact name: xdotool's own match
# ignores case, and the options menu is named after the program, "pagestow".
window() {
    local id
    for id in $(xdotool search --onlyvisible --class '^pagestow$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id" && return
    done
    true
}
shown() { [ -n "$(window "$1")" ]; }
# Whether $2 windows named $1 are shown.
windows() {
    local id n=0
    for id in $(xdotool search --onlyvisible --class '^pagestow$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && n=$((n + 1))
    done
    [ "$n" = "$2" ]
}
windows_are() { windows Pagestow "$1"; }
not_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" != "$1" ]; }
focused_on() { ! not_focused "$1"; }
gone() { ! shown "$1"; }
keys() { xdotool key --delay 100 "$@"; }
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(window "$1")" ]; }
# Keys for a window once it has the keyboard, as a person waits to see it;
# no window manager hands it over, the program must take it.
keys_to() {
    local name=$1
    shift
    until_true 5 focused "$name" || fail "$name never got the keyboard"
    # The toolkit takes the window as active a moment after the display does.
    sleep 0.3
    keys "$@"
}
# Options (F1), then the menu's item $1 (0 Set, 1 Delete PX File, 2 About),
# once the menu is there to choose from.
menu_pick() {
    keys_to Pagestow F1
    until_true 5 shown pagestow || fail "F1 did not open the menu"
    local downs=()
    for ((i = 0; i < $1; i++)); do downs+=(Down); done
    keys "${downs[@]}" Return
}
ended() { ! kill -0 "$app" 2>/dev/null; }
status() {
    local rc=0
    wait "$app" || rc=$?
    app=
    return $rc
}
program() { program_find "$app" "$binary"; }
# Where a window's centre is, as "X Y".
centre() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$(window "$1")")"
    echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
centred() {
    local main dialog
    read -r -a main <<<"$(centre Pagestow)"
    read -r -a dialog <<<"$(centre "$1")"
    (( ${main[0]} - ${dialog[0]} <= 2 && ${dialog[0]} - ${main[0]} <= 2 &&
       ${main[1]} - ${dialog[1]} <= 2 && ${dialog[1]} - ${main[1]} <= 2 )) ||
        fail "$1 stands at ${dialog[*]}, the window's centre is ${main[*]}"
}
# 4M, Mount, then Options, Set: the creation starts writing, once the
# start-up choice is saved, which a loaded machine may take a while to sync.
mount_start() {
    keys_to Pagestow Home
    menu_pick 0
    until_true 30 test -e "$swapfile" || fail "creation did not start"
}
# Hide puts the progress away; then Exit from the window, as a person would.
hide_exit() {
    keys_to 'Please wait...' Tab space
    until_true 3 gone 'Please wait...' || fail "Hide did not put the progress away"
    keys_to Pagestow F2
    until_true 5 ended || fail "F2 did not end the program after Hide"
    status || fail "exit status $?"
}
# No partial swap file and no swap on it: what every interruption must leave.
nothing_left() {
    [ ! -e "$swapfile" ] || fail "a partial swap file was left"
    ! grep -q '^swapon' "$device/state/log" || fail "swap was enabled"
}

# Another user of the phone on a card everybody may write to: it tries, as
# fast as it can, to put links in the swap file's place, to take the file or
# its folder away and to write to it. Whatever succeeds is noted in won.
attack() {
    chmod 755 "$work"
    chmod 1777 "$device/mmc/mmca1"
    mkdir -m 777 "$work/attack"
    printf 'root only\n' >"$work/victim"
    setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
        card=$1 victim=$2 won=$3/won
        while :; do
            ln -s "$victim" "$card/.memcache/swapfile.new" 2>/dev/null && echo link >>"$won"
            mv -f "$card/.memcache/swapfile" "$card/taken" 2>/dev/null && echo take >>"$won"
            mv -f "$card/.memcache" "$card/gone" 2>/dev/null && echo folder >>"$won"
            printf x 2>/dev/null >"$card/.memcache/swapfile" && echo write >>"$won"
            ln -sfn "$victim" "$card/lnk" 2>/dev/null
            mv -fT "$card/lnk" "$card/.memcache/swapfile" 2>/dev/null && echo replace >>"$won"
        done' sh "$device/mmc/mmca1" "$work/victim" "$work/attack" >/dev/null 2>&1 &
    attacker=$!
}

if [ "$scene" = second-window ]; then
    start twice
elif [ "$scene" = restart ]; then
    # A formatted swap file on the card, not in use.
    "$here/sandbox" "$device" sh -c 'f=/mmc/mmca1/.memcache/swapfile; mkdir -p ${f%/*} &&
        dd if=/dev/zero of=$f bs=1M count=4 status=none && chmod 600 $f &&
        /ezxlocal/.system/QTDownLoad/Pagestow/busybox mkswap $f >/dev/null' ||
        fail "no swap file could be made"
    start
else
    start
fi
case $scene in
restart)
    # Unmount and AutoMount, then Exit: the device is switched off.
    keys_to Pagestow Home Tab End Tab End
    menu_pick 0
    until_true 10 shown 'Unmounted!' || fail "Unmounted! was not shown"
    keys_to 'Unmounted!' Return
    keys_to Pagestow F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    [ "$(tail -n 1 "$device/ezxlocal/autorun.txt")" = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile" ] ||
        fail "AutoMount did not put the entry in the start-up script"
    # Switched on again: swap is off until the start-up script runs, and the
    # window opens after it.
    printf '/mmc/mmca1/.memcache/swapfile\tfile\t4092\t0\t-2\n' >>"$device/state/swaps"
    : >"$device/state/log"
    start restart
    first=$(grep -m 1 -E '^(swapon|free)' "$device/state/log")
    [ "$first" = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile" ] ||
        fail "the start-up script did not run before the window: $(cat "$device/state/log")"
    awk '$1 == "/mmc/mmca1/.memcache/swapfile" && $5 == 1 { on++ } END { exit on != 1 }' \
        "$device/state/swaps" || fail "the swap file is not on once, with priority 1: $(cat "$device/state/swaps")"
    grep -q '^free' "$device/state/log" || fail "the window was not refreshed after the start"
    keys_to Pagestow F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    ;;
quit)
    grep -q '^free' "$device/state/log" || fail "the window was not refreshed at start"
    keys_to Pagestow F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    ;;
mount)
    # 4M, Mount, AutoMount; then Options, Set. The pause is the device's own,
    # and the whole time another user attacks the card.
    keys_to Pagestow Home Tab Tab End
    menu_pick 0
    started=$(date +%s)
    until_true 10 test -e "$swapfile" || fail "creation did not start"
    attack
    until_true 60 shown 'Mounted!' || fail "Mounted! was not shown"
    kill "$attacker"
    took=$(( $(date +%s) - started ))
    [ ! -s "$work/attack/won" ] || fail "the other user got through: $(sort -u "$work/attack/won" | tr '\n' ' ')"
    [ "$(cat "$work/victim")" = "root only" ] || fail "the other user's target was changed"
    [ "$(stat -c %u "$swapfile")" = 0 ] && [ ! -L "$swapfile" ] || fail "the swap file is not root's own"
    [ "$took" -ge 15 ] || fail "4M took $took s; the device's pause is one second a block"
    [ "$(stat -c %s "$swapfile")" = 4194304 ] || fail "the swap file is not 4 MiB"
    [ "$(stat -c %a "$swapfile")" = 600 ] || fail "the swap file is not mode 600"
    [ "$(dd if="$swapfile" bs=1 skip=4086 count=10 2>/dev/null)" = SWAPSPACE2 ] || fail "no swap signature"
    awk '$1 == "/mmc/mmca1/.memcache/swapfile" && $5 == 1 { on = 1 } END { exit !on }' \
        "$device/state/swaps" || fail "not enabled with priority 1"
    [ "$(tail -n 1 "$device/ezxlocal/autorun.txt")" = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile" ] \
        || fail "no start-up entry"
    keys_to 'Mounted!' Return
    until_true 5 gone 'Mounted!' || fail "Return did not close Mounted!"
    keys_to Pagestow F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    ;;
exit-while-creating)
    mount_start
    hide_exit
    nothing_left
    ;;
signal-TERM | signal-INT | signal-HUP)
    mount_start
    kill -s "${scene#signal-}" "$(program)"
    # The phone waits a little before it kills what is left; emulation is slower.
    limit=2
    [ -z "${EMULATOR:-}" ] || limit=4
    until_true "$limit" ended || fail "SIG${scene#signal-} did not end the program within $limit s"
    status || fail "exit status $?"
    nothing_left
    ;;
display-lost)
    mount_start
    kill -9 "$xvfb"
    xvfb=
    until_true 5 ended || fail "the program outlived its display"
    rc=0
    status || rc=$?
    [ "$rc" -lt 128 ] || fail "the program died of signal $((rc - 128))"
    ! grep -q 'terminate called' "$work/out" || fail "the worker was left running"
    nothing_left
    ;;
power-cut)
    mount_start
    kill -9 "$(program)"
    until_true 5 ended || fail "kill -9 did not end the program"
    status || true
    # A cut after the last block leaves a whole file that mkswap never saw.
    truncate -s 4M "$swapfile"
    : >"$device/state/log"
    start
    keys_to Pagestow Home
    menu_pick 0
    until_true 10 shown 'Please wait...' || fail "the unfinished file was taken as it was"
    # Written anew, it starts again from its first block.
    shorter() { [ "$(stat -c %s "$swapfile" 2>/dev/null || echo 0)" -lt 4194304 ]; }
    until_true 10 shorter || fail "the unfinished file was not written anew"
    ! grep -q '^swapon' "$device/state/log" || fail "swapon ran on the unfinished file"
    hide_exit
    nothing_left
    ;;
keyboard)
    # No window manager gives the keys to anybody: the program takes them.
    for round in first second; do
        menu_pick 2
        until_true 5 shown About || fail "About did not open ($round time)"
        centred About
        keys_to About Return
        until_true 5 gone About || fail "Return did not close About"
    done
    menu_pick 0
    until_true 5 shown 'Please wait...' || fail "Set did not start a creation"
    centred 'Please wait...'
    hide_exit
    nothing_left
    ;;
second-window)
    # The launcher tapped twice: the second start hands over to the first.
    first=$(window Pagestow)
    # A window of another mount namespace stands alone, and takes the keyboard.
    "$here/sandbox" --ro "$build" "$device" env QT_QPA_PLATFORM=xcb ${EMULATOR:-} "$binary" \
        >>"$work/out" 2>&1 &
    other=$!
    until_true 20 windows_are 2 || fail "a window of another namespace did not open"
    until_true 5 not_focused "$first" || fail "the other window never took the keyboard"
    touch "$device/state/again"
    until_true 10 test -s "$device/state/second" || fail "the second start did not end"
    [ "$(cat "$device/state/second")" = 0 ] || fail "the second start ended with $(cat "$device/state/second")"
    windows_are 2 || fail "the second start opened a window"
    until_true 5 focused_on "$first" || fail "the first window did not come to the front"
    kill "$other"
    wait "$other" 2>/dev/null || true
    keys_to Pagestow F2
    until_true 5 ended || fail "Exit did not end the program"
    status || fail "exit status $?"
    ;;
screenshots)
    shots=$(realpath "$4")
    # The window stands at the top left of a display with no window manager.
    shot() { import -window root -crop 240x320+0+0 +repage "$shots/$1"; }
    sleep 0.5
    shot window.png
    menu_pick 2
    until_true 5 shown About || fail "About did not open"
    sleep 0.3
    shot dialog.png
    keys_to About Return
    mount_start
    sleep 4.5
    shot creating.png
    ;;
*)
    fail "no scene $scene"
    ;;
esac
echo "PASS: $scene"
