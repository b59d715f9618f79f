// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of a creation, whichever way runs it: the progress,
// then "Mounted!" or "Error!" in its place; and the dialogs of the commands.
#pragma once

#include "create_worker.h"
#include "framework.h"

#include <atomic>

// How far a writing is and about how long is left: "5 of 16 MiB, about 2
// min left", to the nearest minute from 90 s on, in seconds below a minute.
QString paceText(int blocksDone, int blocks, int secondsLeft);

// Shows a message kept in kept, made anew when asked, or when the one kept
// says something else.
void messageShow(ZMessageDlg*& kept, const char* title, const QString& text, QWidget* parent,
                 const char* name, bool anew);

// Its CreateUi calls run on the GUI thread; a way that runs the creation
// on another thread hands them over.
class CreationView : public QObject, public CreateUi {
    Q_OBJECT
public:
    ~CreationView() override;

    // The creation state. creating is set while a creation runs, by the GUI
    // thread before it starts and cleared at its end; read and written
    // atomically, since the in-process worker clears it when the GUI
    // thread is gone.
    std::atomic<bool> creating{false};
    ZProgressDlg* progressDlg = nullptr; // the running creation's progress
    ZMessageDlg* mountedDlg = nullptr;   // "Mounted!" of the latest mount, or its "Error!"

    // Shows the progress, makes "Mounted!" and sets creating.
    void begin();
    void progressSet(int step, int blocksDone, int blocks, int secondsLeft) override;
    bool cancelled() override;
    void oldGone() override;
    void scriptFailed(int cause) override;
    // The creation's closing steps, as one unit on the GUI thread.
    void finish(const Report& report);
    // How far the writing is, as the progress last said: "5 of 32 MiB, about
    // 2 min left"; empty before the first block and after the end.
    const QString& pace() const { return lastPace; }
    // A mount that could not start, or ended badly: the progress goes,
    // creating is cleared and "Error!" says why in place of "Mounted!".
    void fail(const Report& report);

signals:
    // The user cancelled through the progress.
    void cancelAsked();
    // The window is to show the present state: all of it, or its label alone.
    void refreshAsked();
    void statusAsked();
    // The start-up choice of a mount could not be saved.
    void scriptFailAsked(int cause);
    // The progress was put away or shown again, or moved on while away.
    void paceChanged();

private:
    void progressDrop();
    QString lastPace;
};
