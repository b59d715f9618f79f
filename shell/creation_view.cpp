// SPDX-License-Identifier: GPL-3.0-or-later
// The progress, "Mounted!" and "Error!" of a creation, whichever way runs it.
#include "creation_view.h"

#include "reports.h"

// Whole MiB only, a started one not counted. From 90 seconds the time is rounded to the nearest
// minute: 149 gives 2, 150 gives 3. Zero or less adds no estimate.
QString paceText(int done, int blocks, int secondsLeft)
{
    QString text = QString("%1 of %2 MiB").arg(done / blocksPerMb).arg(blocks / blocksPerMb);
    if (secondsLeft >= 90)
        text += QString(", about %1 min left").arg((secondsLeft + 30) / 60);
    else if (secondsLeft >= 60)
        text += ", about 1 min left";
    else if (secondsLeft > 0)
        text += QString(", about %1 s left").arg(secondsLeft);
    return text;
}

// Reuses the kept dialog when title and text are unchanged, unless anew is set. The reference lets
// it replace the caller's pointer, which is never null afterwards.
void messageShow(ZMessageDlg*& kept, const char* title, const QString& text, QWidget* parent,
                 const char* name, bool anew)
{
    if (kept && (anew || kept->windowTitle() != title || kept->text() != text)) {
        delete kept;
        kept = nullptr;
    }
    if (!kept)
        kept = new ZMessageDlg(title, text, 2, 0, parent, name, true, 0);
    kept->show();
}

CreationView::~CreationView()
{
    progressDrop();
    delete mountedDlg;
}

void CreationView::begin()
{
    progressDlg = new ZProgressDlg("Please wait...", "Creating PX File...", progressSteps, nullptr,
                                   "createSWAPprogress", true, 0);
    connect(progressDlg, &ZProgressDlg::cancelled, this, &CreationView::cancelAsked);
    connect(progressDlg, &ZProgressDlg::visibilityChanged, this, &CreationView::paceChanged);
    lastPace.clear();
    progressDlg->show();
    // Built ahead but not shown; finish shows it on success. This also removes the message of an
    // earlier creation.
    delete mountedDlg;
    mountedDlg = new ZMessageDlg("Mounted!", "Pagestow have been successfully started.", 2, 0,
                                 nullptr, "pxon", true, 0);
    creating = true;
}

void CreationView::progressSet(int step, int blocksDone, int blocks, int secondsLeft)
{
    if (progressDlg) {
        progressDlg->setProgress(step);
        lastPace = paceText(blocksDone, blocks, secondsLeft);
        progressDlg->setPace(lastPace);
        // A visible dialog shows the pace itself; only while it is hidden must others be told.
        if (!progressDlg->isVisible())
            emit paceChanged();
    }
}

bool CreationView::cancelled()
{
    return progressDlg && progressDlg->wasCancelled();
}

void CreationView::oldGone()
{
    emit statusAsked();
}

void CreationView::scriptFailed(int cause)
{
    emit scriptFailAsked(cause);
}

void CreationView::finish(const Report& report)
{
    if (report.result == Result::cancelled) {
        // Cleared before the signal, so that whoever refreshes on it already sees no creation
        // under way.
        creating = false;
        emit refreshAsked();
        progressDrop();
        return;
    }
    if (report.result == Result::mounted) {
        progressDrop();
        creating = false;
        // Relies on begin having made the dialog.
        mountedDlg->show();
    } else {
        fail(report);
    }
    emit refreshAsked();
}

void CreationView::fail(const Report& report)
{
    progressDrop();
    creating = false;
    // Forces a new dialog, which takes the place of the unshown "Mounted!".
    messageShow(mountedDlg, "Error!", reportText(report), nullptr, "pxon", true);
}

void CreationView::progressDrop()
{
    // Deleted, it says nothing more of its visibility.
    if (progressDlg)
        progressDlg->disconnect(this);
    delete progressDlg;
    // Null means no creation is showing: progressSet then does nothing and cancelled returns
    // false.
    progressDlg = nullptr;
    lastPace.clear();
}
