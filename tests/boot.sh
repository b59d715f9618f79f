#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The boot unit under a real systemd as PID 1: systemd-nspawn boots this
# machine's /usr, read-only, with the package's unit and helper laid over it
# as the package lays them, and an /etc of the test's own. The memory card
# is a loop-mounted ext4 image that the container's fstab mounts at
# /mmc/mmca1 (a bind line: in a container the fstab generator passes over
# device lines, and no udev makes their devices). Needs root; skips with the
# reason where it cannot run. Afterwards no swap area of its own stays on.
#   boot.sh PAGESTOW_HELPER SOURCE_DIR
set -uo pipefail
helper=$1
src=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
entry="swapon -p 1 -v /mmc/mmca1/.memcache/swapfile"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" = 0 ] || skip "systemd-nspawn and real swap need root"
# The unit's sandbox refuses what qemu-user needs: executable memory, and
# system calls outside its filter.
[ -z "${EMULATOR:-}" ] || skip "the boot unit cannot run a helper under qemu-user"
for tool in systemd-nspawn nsenter mkfs.ext4 mkswap; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d /var/tmp/pagestow-boot-XXXXXX)
areas() { tail -n +2 /proc/swaps | wc -l; }
before=$(areas)
finish() {
    [ -n "${nspawn:-}" ] && kill -KILL "$nspawn" 2>/dev/null && wait "$nspawn" 2>/dev/null
    # The container's halt leaves swap on: it goes here, by a path that leads to it.
    [ -f "$work/card/.memcache/swapfile" ] && swapoff "$work/card/.memcache/swapfile" 2>/dev/null
    mountpoint -q "$work/card" && umount "$work/card"
    rmdir "/sys/fs/cgroup/systemd/pagestow-boot-$$" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

truncate -s 32M "$work/card.img" && mkfs.ext4 -q -F "$work/card.img" >/dev/null 2>&1 ||
    skip "no mkfs.ext4"
mkdir "$work/card"
mount -o loop "$work/card.img" "$work/card" 2>/dev/null || skip "loop mounts are not allowed here"
probe=$work/card/probe
dd if=/dev/zero of="$probe" bs=1M count=1 status=none && chmod 600 "$probe" &&
    mkswap "$probe" >/dev/null 2>&1 && swapon "$probe" 2>/dev/null ||
    skip "this kernel does not allow swap on a file here"
swapoff "$probe"
rm -f "$probe"
# nspawn with --keep-unit wants a cgroup of its own.
if [ -d /sys/fs/cgroup/systemd ]; then
    mkdir -p "/sys/fs/cgroup/systemd/pagestow-boot-$$" &&
        echo $$ >"/sys/fs/cgroup/systemd/pagestow-boot-$$/cgroup.procs" ||
        skip "no cgroup of its own for systemd-nspawn"
fi

# The package's files, where it puts them.
upper=$work/usr
install -D -m 755 "$helper" "$upper/libexec/pagestow/pagestow-helper"
install -D -m 644 "$src/data/pagestow-boot.service" "$upper/lib/systemd/system/pagestow-boot.service"
mkdir -p "$upper/lib/systemd/system/mmc-mmca1.mount.wants"
ln -s ../pagestow-boot.service "$upper/lib/systemd/system/mmc-mmca1.mount.wants/pagestow-boot.service"

# A swap file as a Set leaves it: root's, mode 600, formatted.
swapfile_make() {
    mkdir -p "$work/card/.memcache"
    chmod 755 "$work/card/.memcache"
    dd if=/dev/zero of="$work/card/.memcache/swapfile" bs=1M count=4 status=none
    chmod 600 "$work/card/.memcache/swapfile"
    mkswap "$work/card/.memcache/swapfile" >/dev/null
}

# A new root for each boot: the machine's programs, the test's /etc, the
# device's local store with its start-up script, and the card's mount point.
# fstab_options are the card line's, or empty for no line at all.
root_make() {
    local script=$1 fstab_options=$2
    root=$work/root
    rm -rf "$root"
    mkdir -p "$root"/{usr,etc,proc,sys,dev,run,tmp,var,mmc/mmca1}
    for link in bin sbin lib lib64; do
        [ -e "/$link" ] && ln -s "usr/$link" "$root/$link"
    done
    cp /etc/passwd /etc/group /etc/nsswitch.conf "$root/etc/"
    touch "$root/etc/machine-id"
    ln -s ../usr/lib/os-release "$root/etc/os-release"
    mkdir -p "$root/etc/systemd/system"
    ln -s /usr/lib/systemd/system/multi-user.target "$root/etc/systemd/system/default.target"
    # A sanitizer build's leak check stops the world through ptrace, which
    # the unit's system call filter refuses; the rest of the sanitizer stays.
    if grep -q __asan_init "$helper"; then
        mkdir -p "$root/etc/systemd/system/pagestow-boot.service.d"
        printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' \
            >"$root/etc/systemd/system/pagestow-boot.service.d/leaks.conf"
    fi
    [ -n "$fstab_options" ] &&
        echo "/card /mmc/mmca1 none bind,$fstab_options 0 0" >"$root/etc/fstab"
    mkdir -p "$root/ezxlocal/.system/QTDownLoad/Pagestow"
    printf '%s' "$script" >"$root/ezxlocal/autorun.txt"
}

# Boots the root; with_card says whether the card is in the slot. Without
# it, the root is read-only: systemd would make a missing bind source anew.
boot() {
    local with_card=$1
    local card_bind=(--read-only)
    [ "$with_card" = yes ] && card_bind=(--bind="$work/card:/card")
    [ "$with_card" = yes ] && mkdir -p "$root/card"
    started=$(date +%s%N)
    systemd-nspawn --quiet --register=no --keep-unit -D "$root" --overlay-ro="/usr:$upper:/usr" \
        --system-call-filter=@swap --capability=CAP_SYS_ADMIN "${card_bind[@]}" \
        /usr/lib/systemd/systemd </dev/null >"$work/console" 2>&1 &
    nspawn=$!
    until_true 10 leader_found || fail "the container did not start: $(cat "$work/console")"
    until_true 20 booted || fail "the boot did not reach its target: $(inside systemctl --failed)"
    boot_ms=$(( ($(date +%s%N) - started) / 1000000 ))
}
leader_found() { leader=$(pgrep -P "$nspawn" | head -n 1) && [ -n "$leader" ]; }
inside() { nsenter -t "$leader" -m -p -- "$@"; }
booted() {
    case $(inside systemctl is-system-running 2>/dev/null) in
    running | degraded) return 0 ;;
    esac
    return 1
}
halt() {
    kill -RTMIN+4 "$leader"
    wait "$nspawn"
    nspawn=
    swapoff "$work/card/.memcache/swapfile" 2>/dev/null
    [ "$(areas)" = "$before" ] || fail "a swap area stayed on after the boot"
}

# The kernel's word on the swap file, as the container sees it: its priority, or none.
priority() { inside cat /proc/swaps | awk '$1 == "/mmc/mmca1/.memcache/swapfile" { print $5 }'; }
record() { inside sed -n 2p /run/pagestow/boot 2>/dev/null; }
record_this_boot() { [ "$(inside head -n 1 /run/pagestow/boot)" = "$(inside cat /proc/sys/kernel/random/boot_id)" ]; }
unit_active() { inside systemctl is-active --quiet pagestow-boot.service; }
unit_gone() {
    case $(inside systemctl show -P ActiveState pagestow-boot.service) in
    failed | inactive) return 0 ;;
    esac
    return 1
}
swap_on() { [ "$(priority)" = 1 ]; }

# card present at boot, entry in the script
swapfile_make
root_make "echo boot"$'\n'"$entry" "nofail,x-systemd.device-timeout=10s"
boot yes
[ "$(priority)" = 1 ] || fail "card and entry at boot: the swap file is not on with priority 1: $(inside cat /proc/swaps)"
[ "$(record)" = "started 0" ] || fail "card and entry at boot: the record says '$(record)'"
record_this_boot || fail "the record is not this boot's"
inside test -r /run/pagestow/boot || fail "the record cannot be read"
[ "$(inside stat -c %a /run/pagestow/boot)" = 644 ] || fail "the record is not readable by the phone's user"
echo "card and entry at boot: on, priority 1, in $boot_ms ms"

# the card unmounted through systemd: swap goes off first
inside systemctl stop mmc-mmca1.mount || fail "the card could not be unmounted: $(inside journalctl -b --no-pager | tail -n 20)"
[ -z "$(priority)" ] || fail "swap stayed on after the card was unmounted"
inside mountpoint -q /mmc/mmca1 && fail "the card is still mounted"
[ "$(inside cat /ezxlocal/autorun.txt)" = "echo boot"$'\n'"$entry" ] || fail "the stop changed the start-up script"
[ -f "$work/card/.memcache/swapfile" ] || fail "the stop removed the swap file"
echo "card unmounted: swap off first, then the unmount"

# the card mounted after boot: on within 2 s
inside systemctl start mmc-mmca1.mount || fail "the card could not be mounted again"
until_true 2 swap_on || fail "the card mounted after boot: swap not on within 2 s"
halt
echo "card mounted after boot: on within 2 s"

# no entry: nothing is switched on
root_make "echo boot" "nofail,x-systemd.device-timeout=10s"
boot yes
[ -z "$(priority)" ] || fail "no entry: swap was switched on"
[ "$(record)" = "no-entry 0" ] || fail "no entry: the record says '$(record)'"
halt
echo "no entry: nothing on"

# no card: the boot reaches its target, and nothing runs
root_make "echo boot"$'\n'"$entry" "nofail,x-systemd.device-timeout=10s"
boot no
inside systemctl is-active --quiet multi-user.target || fail "no card: the boot did not reach its target"
unit_active && fail "no card: the unit ran"
inside test -e /run/pagestow/boot && fail "no card: a record was written: $(inside cat /run/pagestow/boot) $(inside systemctl status mmc-mmca1.mount pagestow-boot.service --no-pager)"
[ -z "$(priority)" ] || fail "no card: swap was switched on"
halt
echo "no card: boot reached multi-user.target in $boot_ms ms, nothing ran"

# an unsafe card, or a user's file at the swap path: nothing on, and why
for bad in card-unsafe not-roots; do
    root_make "echo boot"$'\n'"$entry" "nofail,x-systemd.device-timeout=10s"
    case $bad in
    card-unsafe) chmod 777 "$work/card" ;;
    not-roots) chown 65534:65534 "$work/card/.memcache/swapfile" ;;
    esac
    boot yes
    [ -z "$(priority)" ] || fail "$bad: swap was switched on"
    [ "$(record)" = "$bad 0" ] || fail "$bad: the record says '$(record)'"
    halt
    chmod 755 "$work/card"
    chown 0:0 "$work/card/.memcache/swapfile"
    echo "$bad: nothing on, the record says so"
done
install=/ezxlocal/.system/QTDownLoad/Pagestow
fstab_card="nofail,x-systemd.device-timeout=10s"

# a start-up script of the phone's user's, only they may read: Set edits it
# through pkexec, and the start reads it too
root_make "echo boot"$'\n'"$entry" "$fstab_card"
chown 65534:65534 "$root/ezxlocal/autorun.txt"
chmod 600 "$root/ezxlocal/autorun.txt"
boot yes
[ "$(record)" = "started 0" ] || fail "a user's 0600 script: the record says '$(record)'"
[ "$(priority)" = 1 ] || fail "a user's 0600 script: the swap file is not on"
halt
echo "a user's script only they may read: on"

# a sparse 200 GiB script of the user's with the entry at its end: refused at
# once, and the lock free again
root_make "" "$fstab_card"
truncate -s 200G "$root/ezxlocal/autorun.txt"
printf '\n%s' "$entry" >>"$root/ezxlocal/autorun.txt"
chown 65534:65534 "$root/ezxlocal/autorun.txt"
boot yes
[ "$(record)" = "script-refused 27" ] || fail "a 200 GiB script: the record says '$(record)'"
[ -z "$(priority)" ] || fail "a 200 GiB script: swap was switched on"
inside flock -n "$install/lock" true || fail "a 200 GiB script: the lock is still held"
took=$(inside systemctl show -P ExecMainExitTimestampMonotonic pagestow-boot.service)
since=$(inside systemctl show -P ExecMainStartTimestampMonotonic pagestow-boot.service)
[ $(( (took - since) / 1000 )) -lt 2000 ] || fail "a 200 GiB script: the start took $(( (took - since) / 1000 )) ms"
halt
echo "a 200 GiB script: refused in $(( (took - since) / 1000 )) ms, the lock free"

# another Pagestow holds the lock all through the start: busy, after a while
root_make "echo boot"$'\n'"$entry" "$fstab_card"
flock -x "$root$install/lock" sleep 40 &
holder=$!
# The boot ends only once the unit's start has.
boot yes
kill "$holder"
[ "$(record)" = "busy 0" ] || fail "lock busy: the record says '$(record)'"
[ -z "$(priority)" ] || fail "lock busy: swap was switched on"
halt
echo "lock busy at start: recorded as busy"

# a read-only card: said so, and swapon is not tried
root_make "echo boot"$'\n'"$entry" "ro,$fstab_card"
boot yes
[ "$(record)" = "card-read-only 0" ] || fail "read-only card: the record says '$(record)'"
halt
echo "read-only card: recorded as read-only"

# the card's mount moved elsewhere with swap on: the stop says it failed
root_make "echo boot"$'\n'"$entry" "$fstab_card"
boot yes
swap_on || fail "moved mount: swap did not come on"
inside mkdir -p /media/card
inside mount --make-private / 2>/dev/null
inside mount --move /mmc/mmca1 /media/card || fail "moved mount: the card's mount could not be moved"
until_true 10 unit_gone || fail "moved mount: the unit did not stop"
inside systemctl is-failed --quiet pagestow-boot.service ||
    fail "moved mount: the stop said it succeeded: $(inside systemctl status pagestow-boot.service --no-pager)"
inside grep -q '^/media/card/.memcache/swapfile ' /proc/swaps || fail "moved mount: swap went off after all"
inside swapoff /media/card/.memcache/swapfile
halt
echo "moved mount with swap on: the stop failed, and said so"
echo "PASS: boot"
