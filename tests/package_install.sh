#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package as dpkg installs it on a phone that has none of the device's
# own paths: installed into a clean root of its own (this machine's /usr
# beneath a writable overlay, in a mount namespace of its own), then the
# helper's commands as root there, then the removal. Needs root; skips with
# the reason where it cannot run.
#   package_install.sh PACKAGE.deb
set -uo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || skip "installing a package needs root"

if [ "${2:-}" != --inside ]; then
    work=$(mktemp -d /var/tmp/pagestow-package-XXXXXX)
    unshare --mount --propagation private -- "$0" "$deb" --inside "$work"
    status=$?
    rm -rf "$work"
    exit $status
fi
work=$3
root=$work/root
mkdir -p "$root" "$work/usr.up" "$work/usr.work" "$work/card"
mount -t tmpfs -o mode=755 tmpfs "$root" || skip "cannot mount in a namespace of its own"
mkdir -p "$root"/{usr,etc,proc,dev,tmp,var/lib/dpkg/info,var/lib/dpkg/updates,var/lib/dpkg/triggers,root}
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/usr.up,workdir=$work/usr.work" "$root/usr" ||
    skip "no overlay filesystem"
for link in bin sbin lib lib64; do
    [ -e "/$link" ] && ln -s "usr/$link" "$root/$link"
done
mount --rbind /etc "$root/etc"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
helper() { chroot "$root" /usr/libexec/pagestow/pagestow-helper "$@" </dev/null 2>/dev/null | tail -n 1; }
done_line() { printf 'done %d %d' "$1" "$2"; }

dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg could not install it: $(cat "$work/dpkg.log")"
install=$root/ezxlocal/.system/QTDownLoad/Pagestow
[ "$(stat -c '%U %a' "$install")" = "root 755" ] || fail "the install folder is $(stat -c '%U %a' "$install")"
[ "$(readlink "$install/busybox")" = /bin/busybox ] || fail "no busybox link: $(ls -l "$install")"
[ -d "$root/mmc/mmca1" ] || fail "no card mount point"
[ -f "$root/ezxlocal/autorun.txt" ] && [ ! -s "$root/ezxlocal/autorun.txt" ] ||
    fail "no empty start-up script"
echo "installed: the install folder, its busybox, /mmc/mmca1 and an empty start-up script"

# A card at /mmc/mmca1, on this machine's disk.
mount --bind "$work/card" "$root/mmc/mmca1"
# Set, with the window gone at once: the card, the folder and busybox pass
# every check, and the creation is cancelled before anything is written.
said=$(helper create 4 auto)
[ "$said" = "$(done_line 3 0)" ] || fail "create: $said"
[ ! -e "$root/mmc/mmca1/.memcache/swapfile" ] || fail "create left a swap file"
said=$(helper stop auto)
[ "$said" = "$(done_line 1 0)" ] || fail "stop auto: $said"
[ "$(cat "$root/ezxlocal/autorun.txt")" = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile" ] ||
    fail "AutoMount was not kept"
said=$(helper delete)
[ "$said" = "$(done_line 2 0)" ] || fail "delete: $said"
echo "the helper's create, stop and delete work with what was laid; AutoMount kept"

dpkg --root="$root" --force-depends -r pagestow >"$work/dpkg.log" 2>&1 || fail "removal: $(cat "$work/dpkg.log")"
[ ! -e "$root/ezxlocal" ] || fail "removal left $(find "$root/ezxlocal")"
[ -d "$root/mmc/mmca1" ] || fail "the removal took the card's mount point with a card on it"
echo "removed: what was laid is gone; the mount point with its card stays"

umount "$root/mmc/mmca1"
dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || fail "reinstall"
printf 'echo mine\n' >"$root/ezxlocal/autorun.txt"
dpkg --root="$root" --force-depends -r pagestow >"$work/dpkg.log" 2>&1 || fail "second removal"
[ "$(cat "$root/ezxlocal/autorun.txt" 2>/dev/null)" = "echo mine" ] || fail "a changed start-up script went"
[ ! -e "$install" ] || fail "the second removal left the install folder"
# The mount point was there before this installation, so it is not its to take.
[ -d "$root/mmc/mmca1" ] || fail "the second removal took a mount point it had not laid"
echo "PASS: package install and removal"
