#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window as the phone's user, reaching root through the real pkexec and
# a real polkitd on a system bus of the test's own, swapping for real on a
# loop-mounted card. It all runs in a private root inside a mount namespace
# of its own, made with unshare and chroot (bubblewrap would set
# no_new_privs, and pkexec could not become root): the machine's own
# polkit actions and rules, /run/dbus and /usr/libexec are never touched. A
# rules file allows the user "games", refuses "man" and asks "news" for a
# password; with no logind session, the rules decide. Needs root; skips with
# the reason where it cannot run. Afterwards no swap area of its own stays on.
#   polkit.sh POLKIT_TEST PAGESTOW_HELPER BUILD_DIR
# EMULATOR, when set, is the command that runs both programs (qemu-user).
set -uo pipefail
inside=
if [ "${1:-}" = --inside ]; then
    inside=1
    work=$2
    shift 2
fi
test_binary=$1
helper=$2
build=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
swapfile=/mmc/mmca1/.memcache/swapfile
. "$here/lib.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ -z "$inside" ]; then
    [ "$(id -u)" = 0 ] || skip "pkexec and real swap need root"
    for tool in pkexec /usr/lib/polkit-1/polkitd dbus-daemon dbus-send unshare setpriv mkfs.ext4 pgrep; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    work=$(mktemp -d /var/tmp/pagestow-polkit-XXXXXX)
    chmod 755 "$work"
    before=$(tail -n +2 /proc/swaps | wc -l)
    # The card is mounted out here, so that its swap can still be reached
    # by a path once the namespace has ended.
    mkdir "$work/card"
    truncate -s 32M "$work/card.img" && mkfs.ext4 -q -F "$work/card.img" >/dev/null 2>&1 ||
        { rm -rf "$work"; skip "no mkfs.ext4"; }
    mount -o loop "$work/card.img" "$work/card" 2>/dev/null ||
        { rm -rf "$work"; skip "loop mounts are not allowed here"; }
    unshare --mount --propagation private -- "$0" --inside "$work" "$test_binary" "$helper" "$build"
    status=$?
    find "$work/card" -xdev -type f -exec swapoff {} \; 2>/dev/null
    umount "$work/card" && rm -rf "$work" || echo "WARNING: $work/card is busy, left mounted" >&2
    [ "$(tail -n +2 /proc/swaps | wc -l)" = "$before" ] || fail "a swap area stayed on after the test"
    exit $status
fi

# The private root: the machine's programs, the test's own bus, polkit
# files, helper, card and local store.
root=$work/root
mkdir "$root"
mount -t tmpfs -o mode=755 tmpfs "$root" || skip "cannot mount in a namespace of its own"
mkdir -p "$root"/{usr,etc,dev,proc,sys,tmp,run,var,mmc/mmca1,ezxlocal}
# pkexec starts the helper in root's home.
mkdir -m 700 "$root/root"
for dir in usr etc dev proc sys; do
    mount --rbind "/$dir" "$root/$dir"
done
for link in bin sbin lib lib64; do
    [ -e "/$link" ] && ln -s "usr/$link" "$root/$link"
done
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
mount -t tmpfs -o mode=755 tmpfs "$root/var"
mkdir -p "$root/run/dbus" "$root/var/lib/polkit-1" "$root/var/lib/dbus"
# Where GLib looks for the system bus.
ln -s /run "$root/var/run"
cp /var/lib/dbus/machine-id "$root/var/lib/dbus/" 2>/dev/null || true

mkdir "$work/actions" "$work/rules"
cp "$repo/data/io.github.pagestow.Pagestow.policy" "$work/actions/"
cat >"$work/rules/50-pagestow-test.rules" <<'RULES'
polkit.addRule(function(action, subject) {
    if (action.id == "io.github.pagestow.Pagestow.swap")
        return subject.user == "games" ? polkit.Result.YES
            : subject.user == "news" ? polkit.Result.AUTH_SELF : polkit.Result.NO;
});
RULES
chmod -R a+rX "$work/actions" "$work/rules"
mount --bind "$work/actions" "$root/usr/share/polkit-1/actions"
mkdir -p "$root/etc/polkit-1/rules.d" 2>/dev/null
mount --bind "$work/rules" "$root/etc/polkit-1/rules.d" || fail "no polkit rules folder"
# The helper at its installed path, over the machine's /usr/libexec.
mkdir "$work/libexec" "$work/libexec.work"
mount -t overlay overlay -o "lowerdir=/usr/libexec,upperdir=$work/libexec,workdir=$work/libexec.work" \
    "$root/usr/libexec" || skip "no overlay filesystem"
mkdir -p "$root/usr/libexec/pagestow"
if [ -n "${EMULATOR:-}" ]; then
    # No binfmt here: pkexec starts the cross-built helper through its emulator.
    install -m 755 "$helper" "$root/usr/libexec/pagestow/pagestow-helper.bin"
    printf '#!/bin/sh\nexec %s /usr/libexec/pagestow/pagestow-helper.bin "$@"\n' "$EMULATOR" \
        >"$root/usr/libexec/pagestow/pagestow-helper"
    chmod 755 "$root/usr/libexec/pagestow/pagestow-helper"
else
    install -m 755 "$helper" "$root/usr/libexec/pagestow/pagestow-helper"
fi
mkdir -p "$root$build"
mount --bind "$build" "$root$build"
mount --bind "$work/card" "$root/mmc/mmca1"
mount -t tmpfs -o mode=755 tmpfs "$root/ezxlocal"
mkdir -p "$root/ezxlocal/.system/QTDownLoad/Pagestow"
cp "$(command -v busybox)" "$root/ezxlocal/.system/QTDownLoad/Pagestow/busybox"
printf 'echo boot\n' >"$root/ezxlocal/autorun.txt"
# The phone's own script belongs to someone else; the edit keeps that.
chown daemon:daemon "$root/ezxlocal/autorun.txt"
chmod 644 "$root/ezxlocal/autorun.txt"

cp "$here/lib.sh" "$root/tmp/lib.sh"
cat >"$root/tmp/stage.sh" <<'STAGE'
set -uo pipefail
test_binary=$1
swapfile=$2
. /tmp/lib.sh
fail() { echo "FAIL: $*" >&2; exit 1; }
# The window as one of the phone's users; exec, so that a background run's
# pid is the window's own.
as() {
    local user=$1
    shift
    exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
        env -i PATH=/usr/bin:/bin HOME=/tmp QT_QPA_PLATFORM=offscreen ${EMULATOR:-} "$test_binary" "$@"
}
# Before there is a system bus: pkexec cannot reach polkit at all.
(as games noAuthorityChangesNothing) || fail "the run without polkit"
dbus-daemon --system --fork || fail "the test's own system bus did not start"
/usr/lib/polkit-1/polkitd --no-debug >/tmp/polkitd.log 2>&1 &
polkitd=$!
trap 'kill $polkitd 2>/dev/null; pkill -F /run/dbus/pid 2>/dev/null' EXIT
owned() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
        grep -q 'boolean true'
}
until_true 20 owned || fail "polkitd did not start: $(cat /tmp/polkitd.log)"

(as games allowedMountAutoMountDelete) || fail "the allowed user's run"
(as man refusedChangesNothing) || fail "the refused user's run"
# Asked for a password with no agent to ask it: pkexec's input is no terminal.
(as news noAgentChangesNothing) || fail "the run without an agent"

# polkit's own text agent, as "news", for the window whose pid is $1, on a
# terminal of its own (script); it answers every prompt with $2, or never
# when $2 is empty. The window waits for /tmp/agent-ready.
agent_start() {
    local window=$1 answer=$2
    rm -f /tmp/agent.in /tmp/agent-ready
    mkfifo -m 666 /tmp/agent.in
    setpriv --reuid=news --regid="$(id -g news)" --init-groups env -i PATH=/usr/bin:/bin \
        script -qfec "pkttyagent --process $window" /dev/null </tmp/agent.in >/tmp/agent.log 2>&1 &
    agent=$!
    exec 7>/tmp/agent.in
    sleep 1
    touch /tmp/agent-ready
    answered=0
    # Each answer goes only once its prompt stands: the agent flushes what came before.
    while [ -n "$answer" ] && kill -0 "$window" 2>/dev/null; do
        asked=$(grep -o 'Password' /tmp/agent.log | wc -l)
        if [ "$asked" -gt "$answered" ]; then
            echo "$answer" >&7
            answered=$asked
        fi
        sleep 0.2
    done
}
agent_stop() {
    exec 7>&-
    kill "$agent" 2>/dev/null
    pkill -u news pkttyagent 2>/dev/null
    wait "$agent" 2>/dev/null
    rm -f /tmp/agent.in /tmp/agent-ready
}

# A wrong password, typed into the agent at each prompt.
as news wrongPasswordChangesNothing >/tmp/wrong.log 2>&1 &
window=$!
agent_start "$window" not-the-password
wait "$window" || fail "the wrong password's run: $(cat /tmp/wrong.log) agent: $(cat /tmp/agent.log)"
agent_stop

# SIGTERM while the agent's prompt stands.
as news signalDuringThePrompt >/tmp/prompt.log 2>&1 &
window=$!
agent_start "$window" ""
until_true 30 grep -q Password /tmp/agent.log ||
    fail "the agent never asked: $(cat /tmp/agent.log) $(cat /tmp/prompt.log)"
kill -TERM "$window"
ended() { ! kill -0 "$window" 2>/dev/null; }
until_true 5 ended || fail "the window outlived SIGTERM by 5 s during the prompt"
wait "$window" || fail "the run with SIGTERM during the prompt: $(cat /tmp/prompt.log)"
pkexec_gone() { ! pgrep -U news -x pkexec >/dev/null; }
until_true 5 pkexec_gone || fail "pkexec outlived its window"
agent_stop

# An immutable file at the swap path is the helper's to report, as root.
head -c 4194304 /dev/zero >"$swapfile" && chmod 600 "$swapfile"
if chattr +i "$swapfile" 2>/dev/null; then
    (as games protectedFileSaysSo) || { chattr -i "$swapfile"; fail "the protected file's run"; }
    chattr -i "$swapfile"
else
    echo "SKIP: protectedFileSaysSo: the card's filesystem has no immutable files"
fi
rm -f "$swapfile"

# The window killed mid-creation: its helper sees the input end and cancels.
as games creatingUntilKilled >/tmp/killed.log 2>&1 &
window=$!
until_true 30 test -e "$swapfile" || fail "the creation did not start: $(cat /tmp/killed.log)"
kill -9 "$window"
wait "$window" 2>/dev/null
helpers_gone() { ! pgrep -f /usr/libexec/pagestow/pagestow-helper >/dev/null; }
until_true 2 helpers_gone || fail "the helper outlived its window by 2 s"
[ ! -e "$swapfile" ] || fail "the killed window's swap file was left"
! grep -q '/mmc/mmca1/.memcache/swapfile' /proc/swaps || fail "swap was enabled"
echo "PASS: polkit"
STAGE
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ${EMULATOR:+EMULATOR=$EMULATOR} \
    bash /tmp/stage.sh "$test_binary" "$swapfile"
status=$?
# Whatever failed, no window and no helper may outlive the namespace: a
# helper left writing would enable its swap where no path leads any more.
# (By the start of its command line: this script's own names it too.)
pkill -KILL -f "^([^ ]*qemu[^ ]* )?$test_binary" 2>/dev/null
helpers_gone() { ! pgrep -f /usr/libexec/pagestow/pagestow-helper >/dev/null; }
until_true 10 helpers_gone
pkill -KILL -f /usr/libexec/pagestow/pagestow-helper 2>/dev/null
# Swap stays the kernel's after the namespace ends; it goes here, by its path.
chroot "$root" sh -c "swapoff $swapfile 2>/dev/null"
exit $status
