#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Real swap in the sandbox: the card is a loop-mounted ext4 image, the tools
# are the machine's own. Needs root; skips with the reason where it cannot
# run. Whatever happens, no swap area of its own stays active, and it fails
# when one did.
#   realswap.sh REALSWAP_TEST BUILD_DIR
# EMULATOR, when set, is the command that runs REALSWAP_TEST (qemu-user).
set -uo pipefail
binary=$1
build=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"

[ "$(id -u)" = 0 ] || skip "real swap needs root"

work=$(mktemp -d /var/tmp/pagestow-realswap-XXXXXX)
device=$work/device
cards=("$work/card" "$device/state/spare-card")
areas() { tail -n +2 /proc/swaps | wc -l; }
before=$(areas)

# Once the sandbox is gone the kernel may name an area by a path that leads
# nowhere ("/.memcache/swapfile"); every file on our own cards is taken down
# by the path that leads to it from here.
swaps_off() {
    local card
    for card in "${cards[@]}"; do
        mountpoint -q "$card" && find "$card" -xdev -type f -exec swapoff {} \; 2>/dev/null
    done
    awk -v w="$work/" 'NR > 1 && index($1, w) == 1 { print $1 }' /proc/swaps |
        while read -r area; do swapoff "$area"; done
}
finish() {
    swaps_off
    local dir busy=0
    for dir in "$device"/state/fs/*; do
        mountpoint -q "$dir" && ! umount "$dir" && busy=1 && echo "WARNING: $dir is busy, left mounted" >&2
    done
    for dir in "$device/state/spare-store" "$device/state/spare-card" "$device/state/fat-card" \
        "$device/state/fake-card" "$device/ezxlocal" "$work/card"; do
        # Never lazily: a card still holding swap must stay where it can be reached.
        mountpoint -q "$dir" && ! umount "$dir" && busy=1 && echo "WARNING: $dir is busy, left mounted" >&2
    done
    [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null
    [ -n "${fakeloop:-}" ] && losetup -d "$fakeloop" 2>/dev/null
    [ "$busy" = 1 ] || rm -rf "$work"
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
# A card as phones are sold with, FAT-formatted, whose files take the
# mount's mode whatever chmod says: vfat in the kernel. Without it, the test
# that needs it says so and is skipped.
fat=$device/state/fat-card
mkdir -p "$fat"
truncate -s 16M "$work/fat.img"
mkfs.vfat "$work/fat.img" >/dev/null 2>&1 && mount -o loop,umask=022 "$work/fat.img" "$fat" 2>/dev/null ||
    echo "no FAT card here: no vfat in the kernel" >&2

# Cards of other filesystems, as the kernel or FUSE mounts them, each a
# folder of state/fs; one that cannot be made here is left out, and said so.
fsdir=$device/state/fs
fs_image() { # NAME SIZE MKFS...
    local name=$1 size=$2
    shift 2
    mkdir -p "$fsdir/$name" && truncate -s "$size" "$work/$name.img" &&
        "$@" "$work/$name.img" >/dev/null 2>&1 &&
        mount -o loop "$work/$name.img" "$fsdir/$name" 2>/dev/null ||
        { rmdir "$fsdir/$name"; echo "no $name card here" >&2; }
}
fs_image xfs 320M mkfs.xfs -q -f
fs_image btrfs 128M mkfs.btrfs -q -f
mkdir -p "$fsdir/tmpfs" && mount -t tmpfs -o size=16m tmpfs "$fsdir/tmpfs"
mkdir -p "$fsdir/exfat-fuse" && truncate -s 32M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 &&
    loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) &&
    mount.exfat-fuse "$loop" "$fsdir/exfat-fuse" >/dev/null 2>&1 ||
    { rmdir "$fsdir/exfat-fuse"; echo "no exFAT card through FUSE here" >&2; }
mkdir -p "$fsdir/fusefat" && truncate -s 32M "$work/fusefat.img" && mkfs.vfat "$work/fusefat.img" >/dev/null 2>&1 &&
    fusefat -o rw+ "$work/fusefat.img" "$fsdir/fusefat" >/dev/null 2>&1 ||
    { rmdir "$fsdir/fusefat"; echo "no FAT card through FUSE here" >&2; }
mkdir -p "$fsdir/bindfs" "$work/bindfs-source" && bindfs "$work/bindfs-source" "$fsdir/bindfs" >/dev/null 2>&1 ||
    { rmdir "$fsdir/bindfs"; echo "no bindfs here" >&2; }

# A fake-capacity card, as sold cheaply: its filesystem says 64M, but its
# device ends after 8M, so writes beyond fail when they reach it. One block
# group (4K blocks) keeps all of the filesystem's own data at its start.
fake=$device/state/fake-card
mkdir -p "$fake"
truncate -s 64M "$work/fake.img"
if mkfs.ext4 -q -F -b 4096 -O ^has_journal "$work/fake.img" >/dev/null 2>&1 &&
    fakeloop=$(losetup -f --show "$work/fake.img" 2>/dev/null) && mount "$fakeloop" "$fake" 2>/dev/null; then
    truncate -s 8M "$work/fake.img" && losetup -c "$fakeloop"
else
    echo "no fake-capacity card here: no loop device to shrink" >&2
fi

# Can this machine swap to a file at all?
probe=$work/card/probe
dd if=/dev/zero of="$probe" bs=1M count=1 status=none && chmod 600 "$probe" && mkswap "$probe" >/dev/null 2>&1
swapon "$probe" 2>/dev/null || skip "this kernel does not allow swap on a file here"
swapoff "$probe"
rm -f "$probe"

# The clean-up itself: an area left on from inside a sandbox that has ended.
"$here/sandbox" --real-tools --card "$work/card" "$device" sh -c \
    'f=/mmc/mmca1/left; dd if=/dev/zero of=$f bs=1M count=1 status=none; chmod 600 $f;
     mkswap $f >/dev/null 2>&1 && swapon $f'
swaps_off
[ "$(areas)" = "$before" ] || { echo "FAIL: the clean-up left a swap area on" >&2; exit 1; }
rm -f "$work/card/left"

printf 'echo boot\n' >"$device/ezxlocal/autorun.txt"
"$here/sandbox" --real-tools --card "$work/card" --ro "$build" "$device" \
    env QT_QPA_PLATFORM=offscreen ${EMULATOR:-} "$binary"
status=$?
swaps_off
[ "$(areas)" = "$before" ] || { echo "FAIL: a swap area stayed on after the test" >&2; exit 1; }
exit $status
