// SPDX-License-Identifier: GPL-3.0-or-later
#include "reports.h"

#include "kernel_lists.h"
#include "paths.h"
#include "swap_locations.h"

#include <cerrno>

namespace {

// Gives only the first sentence; reportText adds the cause. There is no default, so a compiler
// that checks enum switches can point out a Result added without words.
const char* resultText(Result result)
{
    switch (result) {
    case Result::noCard:
        return "There is no memory card.";
    case Result::cardReadOnly:
        return "The memory card is read-only.";
    case Result::cardRemoved:
        return "The memory card was removed while the swap file was written.";
    case Result::noRoom:
        return "There is not enough room on the memory card for this size.";
    case Result::notStopped:
        return "Swap could not be stopped, so the old swap file was kept.";
    case Result::notCreated:
        return "The swap file could not be created.";
    case Result::cardFull:
        return "The memory card is full.";
    case Result::notWritten:
        return "The swap file could not be written.";
    case Result::notFormatted:
        return "The swap file could not be formatted.";
    case Result::notEnabled:
        return "Swap could not be started on the swap file.";
    case Result::noThread:
        return "The swap file could not be created: no thread to write it.";
    case Result::notUnmounted:
        return "Swap could not be stopped.";
    case Result::notDeleted:
        return "The swap file could not be deleted.";
    case Result::notDeletedActive:
        return "Swap could not be stopped, so the swap file was kept.";
    case Result::oldNotRemoved:
        return "The old swap file could not be removed.";
    case Result::scriptUnchanged:
        return "The start-up script could not be changed.";
    case Result::scriptUnchangedUnmounted:
        return "Swap was stopped, but the start-up choice could not be saved.";
    case Result::cardCannotSwap: // named with its filesystem, in reportText
    case Result::mounted:
    case Result::stopped:
    case Result::deleted:
    case Result::cancelled:
        break;
    }
    // Reached by the four outcomes that are not failures; reportText answers cardCannotSwap before
    // it would call this.
    return "";
}

// Takes errno values and the program's own cause numbers in the same int, so the two sets must not
// overlap: a clash between two labels here fails to compile, but one with an errno not listed
// would silently give the wrong sentence. The root flag changes only the answer to EACCES and
// EPERM.
QString causeText(int cause, bool root)
{
    switch (cause) {
    case EACCES:
    case EPERM:
        // Root is refused only what is protected: an immutable or append-only file.
        return root ? "The file is protected against changes."
                    : "Pagestow must run as root to do this.";
    case EIO:
        return "The memory card failed while it was written.";
    case EISDIR:
    case causeNotFile:
        return "Something other than a file stands in its place.";
    case causeCardUnsafe:
        return "The memory card is not safe for a swap file: other users can change it.";
    case causeScriptUnsafe:
        return "The start-up script is not safe to change: other users can change it.";
    case causeNotPrivate:
        return "The memory card cannot keep a swap file private. Mount it with umask=077.";
    case causeBusy:
        return "Another Pagestow is changing swap right now.";
    // The answer when pkexec's 127 could not be narrowed down; polkitCheck's 1 leads to
    // causeRefused and its 2 to causeWrongPassword.
    case causeNotAuthorised:
        return "The password was wrong, or this user may not change swap.";
    case causeRefused:
        return "This user may not change swap.";
    case causeWrongPassword:
        return "The password was wrong.";
    case causeNoAuthority:
        return "The phone's authorisation service could not be reached.";
    case causeNoAgent:
        return "The phone could not ask for the password.";
    case causeInstallUnsafe:
        return "Pagestow's folder is not safe to use: other users can change it.";
    case causeBusyboxUnsafe:
        return "Pagestow's busybox is not safe to run: other users can change it.";
    case causeInstallMissing:
        // The path shown is derived from the configured busybox location, so it follows that
        // setting.
        return QString("Pagestow's folder %1 is missing. Reinstall Pagestow.")
            .arg(QString::fromStdString(folderOf(fixedLocations.busybox)));
    case causeBusyboxMissing:
        return "Pagestow's busybox is missing. Reinstall Pagestow.";
    case causeScriptChanged:
        return "Something else was changing the start-up script at the same moment.";
    case causeCardGone:
        return "The swap file is still in use on a card that is no longer mounted."
               " Restart the phone before removing the card.";
    case causeNoPassword:
        return "Nothing was changed: no password was given.";
    case causeNoRoute:
        return "Pagestow must run as root to change swap, and pkexec is not installed.";
    case EROFS:
        return "The storage is read-only.";
    case ENOSPC:
    case EDQUOT:
        return "The storage is full.";
    case ENOENT:
    case ENOTDIR:
        return "A file or folder it needs is missing.";
    }
    // 0 and numbers without a case end here; the empty string tells reportText to add nothing.
    return {};
}

} // namespace

// statusWrite puts this on a line of its own in the status label, and only after bootFailed has
// said that the start failed.
QString bootText(BootFound found)
{
    switch (found) {
    case BootFound::noCard:
        return "At start: no memory card";
    case BootFound::cardUnsafe:
        return "At start: card not safe";
    case BootFound::noFile:
        return "At start: no swap file";
    // Four different findings share one line, so the label alone does not tell which check turned
    // the file down.
    case BootFound::notFile:
    case BootFound::notRoots:
    case BootFound::notPrivate:
    case BootFound::notSigned:
        return "At start: file refused";
    case BootFound::swaponFailed:
        return "At start: swapon failed";
    case BootFound::installUnsafe:
        return "At start: folder unsafe";
    case BootFound::busy:
        return "At start: Pagestow busy";
    case BootFound::cardReadOnly:
        return "At start: card read-only";
    case BootFound::notMounted:
        return "At start: card unmounted";
    case BootFound::scriptRefused:
        return "At start: script refused";
    case BootFound::installMissing:
        return "At start: folder missing";
    case BootFound::started:
    case BootFound::alreadyOn:
    case BootFound::noEntry:
        break;
    }
    return {};
}

QString reportText(const Report& report)
{
    // Here the cause holds a filesystem's number instead of an errno, so it must not reach
    // causeText, where it could match an unrelated case. The cast to unsigned restores numbers
    // above INT_MAX, which are negative as an int.
    if (report.result == Result::cardCannotSwap) {
        const char* name = filesystemKnown(unsigned(report.cause)).name;
        return name ? QString("This card's filesystem (%1) cannot hold a swap file.").arg(name)
                    : QString("This card's filesystem cannot hold a swap file.");
    }
    // With cardFull and ENOSPC the text stays at: The memory card is full. By contrast, notWritten
    // with EIO gives two sentences: The swap file could not be written. The memory card failed
    // while it was written.
    QString text = resultText(report.result);
    // Where the sentence already names the cause, it is not said twice.
    QString cause =
        report.result == Result::cardFull ? QString() : causeText(report.cause, report.root);
    if (!cause.isEmpty())
        text += " " + cause;
    return text;
}
