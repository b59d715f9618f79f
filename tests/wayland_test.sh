#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real binary on a Wayland compositor, as on today's Linux phones:
# weston's headless backend. The window must map with its title and app id;
# the phone's SIGTERM then ends it cleanly; a screenshot shows it.
#   wayland_test.sh PAGESTOW BUILD_DIR [SHOT.png]
# EMULATOR, when set, is the command that runs PAGESTOW (qemu-user).
set -euo pipefail
binary=$1
build=$2
shot=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
command -v weston >/dev/null || skip "weston is not installed"
command -v weston-screenshooter >/dev/null || skip "weston-screenshooter is not installed"

work=$(mktemp -d /var/tmp/pagestow-wayland-XXXXXX)
weston=
app=
finish() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$weston" ] && kill "$weston" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in weston out; do
        [ -s "$work/$log" ] && tail -n 20 "$work/$log" | sed "s/^/  $log: /" >&2
    done
    exit 1
}
# Under AddressSanitizer, whole stacks, so that a leak inside Qt's Wayland
# plugin is known by its library even when the plugin is gone.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS fast_unwind_on_malloc=0"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY
# --debug lets weston-screenshooter take its picture.
weston --backend=headless-backend.so --use-pixman --width=480 --height=640 --idle-time=0 \
    --socket=wayland-test --debug >"$work/weston" 2>&1 &
weston=$!
until_true 20 test -S "$XDG_RUNTIME_DIR/wayland-test" || fail "weston did not start"
export WAYLAND_DISPLAY=wayland-test

device=$work/device
mkdir -p "$device/ezxlocal"
printf 'echo boot\n' >"$device/ezxlocal/autorun.txt"
# The client's side of the protocol tells what the compositor was asked and
# what it answered.
"$here/sandbox" --ro "$build" "$device" \
    env QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client ${EMULATOR:-} "$binary" >"$work/out" 2>&1 &
app=$!

said() { grep -q "$1" "$work/out"; }
# Mapped: a buffer attached and committed after the compositor's configure.
mapped() { said 'xdg_surface@[0-9]*\.ack_configure' && said 'wl_surface@[0-9]*\.attach(wl_buffer@'; }
until_true 30 mapped || fail "the window was not mapped"
said 'xdg_toplevel@[0-9]*\.set_title("Pagestow")' || fail "the window is not titled Pagestow"
said 'xdg_toplevel@[0-9]*\.set_app_id("pagestow")' || fail "the app id is not pagestow"

(cd "$work" && weston-screenshooter) >/dev/null 2>&1 || fail "no screenshot"
picture=$(ls "$work"/wayland-screenshot-*.png 2>/dev/null | head -n 1)
[ -s "$picture" ] || fail "the screenshot is empty"
[ -z "$shot" ] || cp "$picture" "$shot"

# The phone shutting down.
program=$(program_find "$app" "$binary")
[ -n "$program" ] || fail "the program's process was not found"
kill -TERM "$program"
rc=0
until_true 5 bash -c "! kill -0 $app 2>/dev/null" || fail "SIGTERM did not end the program"
wait "$app" || rc=$?
app=
[ "$rc" = 0 ] || fail "exit status $rc"
echo "PASS: wayland"
