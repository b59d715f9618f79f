// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "autorun.h"
#include "kernel_lists.h"
#include "lock.h"
#include "probes.h"
#include "trust.h"

#include <cerrno>

namespace {

// The lock, once nobody but root can change the way to the swap file; -1
// with the cause otherwise.
int commandBegin(const Locations& loc, int& cause)
{
    int lock = lockTake(loc);
    if (lock < 0) {
        cause = errno;
        return -1;
    }
    if (swapDirTrust(loc) == Trust::untrusted) {
        lockDrop(lock);
        cause = causeCardUnsafe;
        return -1;
    }
    return lock;
}

// Why the swap file is still in use after a stop: the card it is on is no
// longer mounted, so nothing can reach it, or the stop was refused.
int stillOnCause(const SwapState& state)
{
    return state.cardGone ? int(causeCardGone) : privilegeCause();
}

} // namespace

Report swapMount(const Locations& loc, int sizeMb, bool automatic, std::chrono::milliseconds pause,
                 CreateStop& stop, CreateUi& ui)
{
    int lock = lockTake(loc);
    if (lock < 0)
        return {Result::notCreated, errno};
    // A card that cannot take the file leaves the start-up choice as it was.
    if (Report card = swapCardCheck(loc); card.result != Result::mounted) {
        lockDrop(lock);
        return card;
    }
    bool before = scriptHasEntry(loc);
    bool saved = scriptUpdate(loc, automatic);
    if (!saved)
        ui.scriptFailed(errno);
    Report report = swapCreate(loc, sizeMb, pause, stop, ui);
    // A start-up entry for a swap file that is not there must not stay.
    if (report.result != Result::mounted && saved && before != automatic)
        scriptUpdate(loc, before);
    lockDrop(lock);
    return report;
}

Report swapUnmount(const Locations& loc, bool automatic)
{
    int lock = lockTake(loc);
    if (lock < 0)
        return {Result::notUnmounted, errno};
    // The start-up script has a check of its own: an unsafe card leaves
    // swap alone, not the start-up choice.
    bool cardSafe = swapDirTrust(loc) != Trust::untrusted;
    if (cardSafe)
        swapStop(loc);
    SwapState after = swapStateRead(loc.activeSwaps, loc.swapFile, loc.card);
    bool stopped = cardSafe && !after.fileActive;
    bool saved = scriptUpdate(loc, automatic);
    int cause = errno;
    lockDrop(lock);
    if (!cardSafe)
        return {Result::notUnmounted, causeCardUnsafe};
    if (!stopped)
        return {Result::notUnmounted, stillOnCause(after)};
    if (!saved)
        return {Result::scriptUnchangedUnmounted, cause};
    return {Result::stopped};
}

Report swapDelete(const Locations& loc)
{
    int cause = 0;
    int lock = commandBegin(loc, cause);
    if (lock < 0)
        return {Result::notDeleted, cause};
    swapStop(loc);
    Report report = {Result::deleted};
    SwapState after = swapStateRead(loc.activeSwaps, loc.swapFile, loc.card);
    if (after.fileActive)
        report = {Result::notDeletedActive, stillOnCause(after)};
    else if (!fileRemove(loc.swapFile) && errno != ENOENT)
        report = {Result::notDeleted, errno};
    lockDrop(lock);
    return report;
}
