// SPDX-License-Identifier: GPL-3.0-or-later
// A small phone framework on Qt Widgets: a window, 240x320 where nothing
// else sizes it, with a title header, a content area and a soft-key bar,
// and the lists, labels and dialogs that the program is built from. Object
// names given to the constructors become QObject object names.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class QBoxLayout;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QVBoxLayout;

class ZApplication : public QApplication {
    Q_OBJECT
public:
    enum Type { GuiClient };

    ZApplication(int& argc, char** argv, Type type);
    ~ZApplication() override;

    void setMainWidget(QWidget* widget);
    QWidget* mainWidget() const { return mainWindow; }
    // Runs the event loop between guiOpen() and guiClose().
    int exec();

    // Runs op on the GUI thread and waits until it has run. Returns false,
    // without running it, once the event loop has ended, so that a thread
    // waiting here never waits for a loop that is gone.
    bool guiRun(const std::function<void()>& op);
    void guiOpen();
    // From now on guiRun() refuses work, and threads waiting in it return.
    void guiClose();
    // The phone shutting down (SIGTERM), a hang-up or Ctrl-C end the event
    // loop as quit() does, so that the program's way out is taken.
    void signalsCatch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Request {
        std::function<void()> op;
        bool done = false;
    };

    void handoverDrain();

    std::mutex handLock;
    std::condition_variable handDone;
    // One request at a time: there is one worker, and it waits for each.
    Request* handSlot = nullptr;
    bool handClosed = false;
    int handWake;
    QSocketNotifier* handNotifier;
    QSocketNotifier* signalNotifier = nullptr;
    QPointer<QWidget> mainWindow;
};

#define zApp (static_cast<ZApplication*>(QCoreApplication::instance()))

class ZMainWidget : public QWidget {
    Q_OBJECT
public:
    explicit ZMainWidget(QWidget* parent = nullptr, const char* name = nullptr);
    // The content area's layout.
    QBoxLayout* getVBoxLayout();
    // The window's own height for a width, as its base class defines it, is 0.
    int heightForWidth(int) const override { return 0; }

protected:
    // The keys are the window's whenever it shows, window manager or not.
    void showEvent(QShowEvent* event) override;
    // From a phone's width upward, every tap target is sized for a finger.
    void resizeEvent(QResizeEvent* event) override;

    QLabel* header;
    QVBoxLayout* frame;
    QVBoxLayout* content;
};

class ZSoftKey;

class ZKbMainWidget : public ZMainWidget {
    Q_OBJECT
public:
    ZKbMainWidget(int headerType, QWidget* parent, const char* name, int flags);
    void setMainWidgetTitle(const QString& title);
    void setSoftKey(ZSoftKey* bar);
    const char* className() const { return metaObject()->className(); }
};

class ZOptionsMenu;

// Two keys under the screen; F1 or Context1 presses the left, F2 or
// Context2 the right. A key with a menu opens it.
class ZSoftKey : public QWidget {
    Q_OBJECT
public:
    ZSoftKey(const char* text, QWidget* parent, QWidget* keyWidget);
    void setOptMenu(int key, ZOptionsMenu* menu);
    void setText(int key, const QString& text, int priority);
    void setClickedSlot(int key, QObject* receiver, const char* slot);

protected:
    // The whole bar is the keys' target: its left half the left key's, its
    // right half the right's, not only their labels.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void keyPress(int key);

    QPushButton* keys[2];
    ZOptionsMenu* menus[2] = {};
};

class ZOptionsMenu : public QMenu {
    Q_OBJECT
public:
    ZOptionsMenu(const QRect& rect, QWidget* parent, const char* name, int flags, int widgetClass);
    void insertItem(const QString& text, QMenu* submenu, const QIcon* icon, bool enabled, int id,
                    int index);
    void connectItem(int id, QObject* receiver, const char* slot);
};

class ZComboBox : public QComboBox {
    Q_OBJECT
public:
    ZComboBox(QWidget* parent, const char* name, bool popup);
    void insertItem(const QString& text, int index);
    void setCurrentItem(int index) { setCurrentIndex(index); }
    int currentItem() const { return currentIndex(); }
    // Inclusive edges, as QRect has them.
    QRect getContentRect() const;
    int getBtnHSpacing() const;

    // The list opens with the current row in view, and a finger drags or
    // flicks it.
    void showPopup() override;
};

class ZLabel : public QLabel {
    Q_OBJECT
public:
    ZLabel(const QString& text, QWidget* parent, const char* name, int flags, int widgetClass);
    void setPreferredWidth(int pixels);
    void setAutoResize(bool on);
    void setText(const QString& text);

private:
    void sizeFit();

    int preferredWidth = 0;
    bool autoResize = false;
};

// Children stand at the places they are added at, one below the other;
// when the panel is wider than the phone's screen they widen with it, and
// what grows pushes what is below down. The panel scrolls what does not fit.
class ZScrollPanel : public QScrollArea {
    Q_OBJECT
public:
    ZScrollPanel(QWidget* parent, const char* name, int flags, int widgetClass);
    void addChild(QWidget* child, int x, int y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placed {
        QWidget* child;
        int x;
        int gap;   // from the bottom of the one above
        int width; // as it was made
    };
    void flow();

    QWidget* canvas;
    std::vector<Placed> placed;
    bool flowing = false;
};

// A dialog on the phone's screen: every one stands centred over the main
// widget, whatever its parent, as tall as its text needs up to the screen's
// height. When it goes, the keys go back to a modal dialog still open, or
// else to the main widget.
class ZDialog : public QDialog {
    Q_OBJECT
public:
    ZDialog(const QString& title, QWidget* parent, const char* name, bool modal);
    ~ZDialog() override;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QVBoxLayout* column;
};

// Shows its steps, a Cancel button and a Hide button that puts it away
// without cancelling.
class ZProgressDlg : public ZDialog {
    Q_OBJECT
public:
    ZProgressDlg(const QString& title, const QString& text, int steps, QWidget* parent,
                 const char* name, bool modal, int flags);
    void setProgress(int step);
    // A line under the bar that says how far it is and how long is left.
    void setPace(const QString& text);
    bool wasCancelled() const { return cancelledByUser; }

signals:
    void cancelled();
    // Shown, or put away with Hide.
    void visibilityChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QProgressBar* bar;
    QLabel* pace;
    QPushButton* cancelButton;
    bool cancelledByUser = false;
};

class ZMessageDlg : public ZDialog {
    Q_OBJECT
public:
    ZMessageDlg(const QString& title, const QString& text, int dialogType, int value,
                QWidget* parent, const char* name, bool modal, int flags);
    QString text() const { return message->text(); }

private:
    QLabel* message;
};
