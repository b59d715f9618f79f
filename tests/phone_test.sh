#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window on phoc, the compositor of Phosh, headless at 720x1440 with
# scale 2, as a phone held upright gives it 360x720 logical pixels, then in
# landscape at 720x313 (what Phosh's bars leave of 1440x720). phoc
# maximizes the window; the client's side of the protocol must show a
# buffer that fills the screen and dialogs that name the window as their
# parent. Runs in the sandbox, at the device's paths.
#   phone_test.sh PHONE_TEST BUILD_DIR [SHOTS_DIR]
# EMULATOR, when set, is the command that runs PHONE_TEST (qemu-user).
set -euo pipefail
binary=$1
build=$2
shots=${3:+$(realpath "$3")}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
for tool in phoc grim; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d /var/tmp/pagestow-phone-XXXXXX)
phoc=
finish() {
    [ -n "$phoc" ] && kill "$phoc" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in phoc out; do
        [ -s "$work/$log" ] && grep -v '^\[' "$work/$log" | tail -n 20 | sed "s/^/  $log: /" >&2
    done
    exit 1
}
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS fast_unwind_on_malloc=0"
export XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY WAYLAND_DISPLAY
device=$work/device
mkdir -p "$device/ezxlocal"
printf 'echo boot\n' >"$device/ezxlocal/autorun.txt"

# One run of the test function $1 on an output of $2 pixels at scale 2.
on_phoc() {
    local function=$1 mode=$2 shot=${3:-}
    rm -rf "$XDG_RUNTIME_DIR"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    printf '[output:HEADLESS-1]\nscale = 2\nmode = %s\n' "$mode" >"$work/phoc.ini"
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        phoc -C "$work/phoc.ini" >"$work/phoc" 2>&1 &
    phoc=$!
    until_true 20 test -S "$XDG_RUNTIME_DIR/wayland-0" || fail "phoc did not start"
    "$here/sandbox" --ro "$build" "$device" env WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland \
        WAYLAND_DEBUG=client PHONE_SHOT=${shot:+/sandbox/state/shot.png} ${EMULATOR:-} \
        "$binary" "$function" >"$work/out" 2>&1 || fail "$function"
    if [ -n "$shot" ]; then
        local extra
        for extra in "$device"/state/shot*.png; do
            [ -e "$extra" ] || continue
            cp "$extra" "${shot%.png}${extra#"$device"/state/shot}"
        done
        rm -f "$device"/state/shot*.png
    fi
    kill "$phoc"
    wait "$phoc" 2>/dev/null || true
    phoc=
}

on_phoc uprightFillsTheScreenWithFingerSizedTargets 720x1440 ${shots:+$shots/phone.png}
grep -q 'create_buffer(new id wl_buffer@[0-9]*, 0, 720, 1440,' "$work/out" ||
    fail "no buffer fills the 720x1440 screen"
parents=$(grep -c 'xdg_toplevel@[0-9]*\.set_parent(xdg_toplevel@[0-9]*)' "$work/out" || true)
[ "$parents" -ge 2 ] || fail "the dialogs did not name the window as their parent ($parents)"
on_phoc statusLinesWholeOnThePhone 720x1440 ${shots:+$shots/phone-status.png}
on_phoc landscapeKeepsEveryCommandReachable 1440x626 ${shots:+$shots/phone-landscape.png}
grep -q 'create_buffer(new id wl_buffer@[0-9]*, 0, 1440, 626,' "$work/out" ||
    fail "no buffer fills the landscape screen"
echo "PASS: phone"
