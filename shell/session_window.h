// SPDX-License-Identifier: GPL-3.0-or-later
// One window a session: a second start in the same session (user, display
// and mount namespace) brings the first window to the front and ends.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QSocketNotifier;

class SessionWindow : public QObject {
    Q_OBJECT
public:
    SessionWindow();
    ~SessionWindow() override;
    // Whether a window of this session answered; it comes to the front.
    bool otherRaise();
    // From now on, later starts bring window to the front.
    void listen(QWidget* window);

private:
    void answer();
    void raiseAnswer(int fd);

    std::string path;
    int listening = -1;
    QSocketNotifier* heard = nullptr;
    QPointer<QWidget> shown;
};
