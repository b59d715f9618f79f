// SPDX-License-Identifier: GPL-3.0-or-later
// One window a session: a second start in the same session (user, display
// and mount namespace) brings the first window to the front and ends.
#pragma once

#include <QLocalServer>
#include <QPointer>
#include <QWidget>

class SessionWindow : public QObject {
    Q_OBJECT
public:
    SessionWindow();
    // Whether a window of this session answered; it comes to the front.
    bool otherRaise();
    // From now on, later starts bring window to the front.
    void listen(QWidget* window);

private:
    QString path;
    QLocalServer server;
    QPointer<QWidget> shown;
};
