#!/bin/bash
# Real swap in the sandbox: the card is a loop-mounted ext4 image, the tools
# are the machine's own. Needs root; skips with the reason where it cannot
# run. Whatever happens, no swap area of its own stays active.
#   realswap.sh REALSWAP_TEST BUILD_DIR
set -uo pipefail
binary=$1
build=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
    echo "SKIP: $*" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || skip "real swap needs root"

work=$(mktemp -d /tmp/pagestow-realswap-XXXXXX)
device=$work/device
finish() {
    # Swap areas are the kernel's, not the sandbox's: take down any of ours.
    awk -v w="$work/" 'NR > 1 && index($1, w) == 1 { print $1 }' /proc/swaps |
        while read -r area; do swapoff "$area"; done
    for dir in "$device/state/spare-store" "$device/state/spare-card" "$device/ezxlocal" "$work/card"; do
        mountpoint -q "$dir" && umount -l "$dir"
    done
    rm -rf "$work"
}
trap finish EXIT

image() {
    truncate -s "$2" "$work/$1.img" && mkfs.ext4 -q -F "$work/$1.img" >/dev/null 2>&1 || skip "no mkfs.ext4"
    mkdir -p "$3"
    mount -o loop "$work/$1.img" "$3" 2>/dev/null || skip "loop mounts are not allowed here"
}
image card 64M "$work/card"
image store 4M "$device/ezxlocal"
image small-card 12M "$device/state/spare-card"
image small-store 1M "$device/state/spare-store"

# Can this machine swap to a file at all?
probe=$work/card/probe
dd if=/dev/zero of="$probe" bs=1M count=1 status=none && chmod 600 "$probe" && mkswap "$probe" >/dev/null 2>&1
swapon "$probe" 2>/dev/null || skip "this kernel does not allow swap on a file here"
swapoff "$probe"
rm -f "$probe"

printf 'echo boot\n' >"$device/ezxlocal/autorun.txt"
"$here/sandbox" --real-tools --card "$work/card" --ro "$build" "$device" \
    env QT_QPA_PLATFORM=offscreen "$binary"
