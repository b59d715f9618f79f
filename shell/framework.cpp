// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework.h"

#include <QBoxLayout>
#include <QAbstractItemView>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScroller>
#include <QShortcut>
#include <QSocketNotifier>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The phone's screen as the program was made for; the window's smallest size.
constexpr int screenWidth = 240;
constexpr int screenHeight = 320;

// Sizes for fingers once the window is as wide as a phone held upright:
// every tap target at least this high and wide, menu rows this far apart.
constexpr int fingerWidth = 360;
constexpr int fingerTarget = 44;
constexpr int fingerGap = 4;
// The text's smallest size, the one the program was made with.
constexpr qreal smallestPoints = 9;

bool fingerSized = false;

// The one rule for the size of tap targets: buttons, lists and their rows,
// and menu rows, which stand apart by a gap.
class FingerStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize wanted = QProxyStyle::sizeFromContents(type, option, size, widget);
        // A menu row is as wide as its text and a finger's width each side:
        // the base style's own figure leaves too little for the text it
        // draws at a phone's scale, and cuts it short.
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type == CT_MenuItem && item && !menuSeparator(option)) {
            int text = QFontMetrics(item->font).horizontalAdvance(item->text);
            wanted.setWidth(std::max(wanted.width(), text + 2 * fingerTarget));
        }
        if (!fingerSized)
            return wanted;
        switch (type) {
        case CT_PushButton:
        case CT_ComboBox:
        case CT_ItemViewItem:
            return wanted.expandedTo(QSize(fingerTarget, fingerTarget));
        case CT_MenuItem:
            if (menuSeparator(option))
                return wanted;
            return wanted.expandedTo(QSize(fingerTarget, fingerTarget)) + QSize(0, fingerGap);
        default:
            return wanted;
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !fingerSized || !item || menuSeparator(option)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem row = *item;
        row.rect.adjust(0, fingerGap / 2, 0, -(fingerGap - fingerGap / 2));
        QProxyStyle::drawControl(element, &row, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        // A list that drops down and scrolls, not one laid over the box
        // whose scroll arrows move only under a hovering pointer and close
        // the list when tapped.
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

private:
    static bool menuSeparator(const QStyleOption* option)
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        return item && item->menuItemType == QStyleOptionMenuItem::Separator;
    }
};

// Before the toolkit starts: on Wayland the window's own title line is its
// title, so the toolkit draws no second one.
int& platformPrepare(int& argc)
{
    if (qEnvironmentVariableIsEmpty("QT_WAYLAND_DISABLE_WINDOWDECORATION"))
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    return argc;
}

void nameSet(QObject* object, const char* name)
{
    if (name)
        object->setObjectName(QString::fromLatin1(name));
}

// The phone's dark bars, by palette: a style sheet would cost every start
// a style of its own.
void barPaint(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x3a, 0x60));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

int signalWrite = -1;

void signalNote(int)
{
    int saved = errno;
    char one = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t noted = write(signalWrite, &one, 1);
    errno = saved;
}

// Gives the keys to whatever the user can use once leaving has gone: a
// modal dialog still open, or the main widget.
void keysReturn(const QWidget* leaving)
{
    QWidget* next = QApplication::activeModalWidget();
    if (!next || next == leaving)
        next = zApp ? zApp->mainWidget() : nullptr;
    if (next && next->isVisible())
        next->activateWindow();
}

QLabel* titleMake(const QString& title, QWidget* parent)
{
    QLabel* label = new QLabel(title, parent);
    label->setObjectName("Title");
    label->setMargin(4);
    label->setWordWrap(true);
    barPaint(label);
    return label;
}

} // namespace

ZApplication::ZApplication(int& argc, char** argv, Type)
    : QApplication(platformPrepare(argc), argv)
{
    setStyle(new FingerStyle(style()->name()));
    // The chosen row as the phone's bars are, white on dark blue: 11:1, where
    // the base style's white on light blue is 3.7:1.
    QPalette colours = palette();
    colours.setColor(QPalette::Highlight, QColor(0x20, 0x3a, 0x60));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
    // The platform's own font, but never smaller than the program was made for.
    QFont text = font();
    if (text.pointSizeF() > 0 && text.pointSizeF() < smallestPoints) {
        text.setPointSizeF(smallestPoints);
        setFont(text);
    }
    // The worker wakes the GUI thread through an eventfd, so that it never
    // calls into Qt itself.
    handWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    handNotifier = new QSocketNotifier(handWake, QSocketNotifier::Read, this);
    connect(handNotifier, &QSocketNotifier::activated, this, [this] { handoverDrain(); });
}

void ZApplication::signalsCatch()
{
    int fds[2];
    if (signalNotifier || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalWrite = fds[1];
    signalNotifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, [this, fds] {
        char taken[16];
        while (read(fds[0], taken, sizeof taken) > 0) {
        }
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = signalNote;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored from the start, as under nohup, stays ignored.
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

ZApplication::~ZApplication()
{
    guiClose();
    delete handNotifier;
    close(handWake);
}

void ZApplication::setMainWidget(QWidget* widget)
{
    // Closing the main widget ends the loop; closing a dialog never does.
    setQuitOnLastWindowClosed(false);
    mainWindow = widget;
    widget->installEventFilter(this);
}

bool ZApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mainWindow && event->type() == QEvent::Close)
        quit();
    return QApplication::eventFilter(watched, event);
}

int ZApplication::exec()
{
    guiOpen();
    int status = QApplication::exec();
    guiClose();
    return status;
}

bool ZApplication::guiRun(const std::function<void()>& op)
{
    if (QThread::currentThread() == thread()) {
        if (handClosed)
            return false;
        op();
        return true;
    }
    Request request{op};
    std::unique_lock<std::mutex> hold(handLock);
    handDone.wait(hold, [&] { return !handSlot || handClosed; });
    if (handClosed)
        return false;
    handSlot = &request;
    std::uint64_t one = 1;
    // Only the wake-up matters; a counter already set wakes the GUI thread too.
    [[maybe_unused]] ssize_t woken = write(handWake, &one, sizeof one);
    handDone.wait(hold, [&] { return request.done || handClosed; });
    if (handSlot == &request)
        handSlot = nullptr;
    return request.done;
}

void ZApplication::handoverDrain()
{
    std::uint64_t count;
    // Resets the counter; the queue, not the count, says what is to do.
    [[maybe_unused]] ssize_t taken = read(handWake, &count, sizeof count);
    for (;;) {
        Request* request;
        {
            std::lock_guard<std::mutex> hold(handLock);
            if (handClosed || !handSlot)
                return;
            request = handSlot;
        }
        // Its sender waits until done, or until closed, which only this thread sets.
        request->op();
        {
            std::lock_guard<std::mutex> hold(handLock);
            request->done = true;
            handSlot = nullptr;
        }
        handDone.notify_all();
    }
}

void ZApplication::guiOpen()
{
    std::lock_guard<std::mutex> hold(handLock);
    handClosed = false;
}

void ZApplication::guiClose()
{
    {
        std::lock_guard<std::mutex> hold(handLock);
        handClosed = true;
    }
    handDone.notify_all();
}

ZMainWidget::ZMainWidget(QWidget* parent, const char* name)
    : QWidget(parent)
{
    nameSet(this, name);
    // Where nothing sizes it, it is the phone's screen; a shell may make it
    // larger, or, in landscape, lower, and the content then scrolls.
    setMinimumWidth(screenWidth);
    resize(screenWidth, screenHeight);
    frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    header = titleMake(QString(), this);
    frame->addWidget(header);
    content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    frame->addLayout(content, 1);
}

void ZMainWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    activateWindow();
}

void ZMainWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    bool wide = width() >= fingerWidth;
    if (wide == fingerSized)
        return;
    fingerSized = wide;
    // Every widget measures itself again, menus and lists' rows too.
    for (QWidget* widget : QApplication::allWidgets()) {
        QEvent changed(QEvent::StyleChange);
        QCoreApplication::sendEvent(widget, &changed);
        widget->updateGeometry();
    }
}

QBoxLayout* ZMainWidget::getVBoxLayout()
{
    return content;
}

ZKbMainWidget::ZKbMainWidget(int, QWidget* parent, const char* name, int)
    : ZMainWidget(parent, name)
{
}

void ZKbMainWidget::setMainWidgetTitle(const QString& title)
{
    header->setText(title);
    setWindowTitle(title);
}

void ZKbMainWidget::setSoftKey(ZSoftKey* bar)
{
    frame->addWidget(bar);
}

ZSoftKey::ZSoftKey(const char* text, QWidget* parent, QWidget* keyWidget)
    : QWidget(parent)
{
    setObjectName("SoftKey");
    barPaint(this);
    QHBoxLayout* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    const QKeySequence shortcuts[2][2] = {{Qt::Key_F1, Qt::Key_Context1},
                                          {Qt::Key_F2, Qt::Key_Context2}};
    for (int key = 0; key < 2; ++key) {
        keys[key] = new QPushButton(text ? QString::fromLatin1(text) : QString(), this);
        keys[key]->setObjectName(key == 0 ? "SoftKeyLeft" : "SoftKeyRight");
        keys[key]->setFocusPolicy(Qt::NoFocus);
        keys[key]->setFlat(true);
        row->addWidget(keys[key]);
        if (key == 0)
            row->addStretch();
        connect(keys[key], &QPushButton::clicked, this, [this, key] { keyPress(key); });
        for (const QKeySequence& sequence : shortcuts[key]) {
            QShortcut* shortcut = new QShortcut(sequence, keyWidget);
            connect(shortcut, &QShortcut::activated, keys[key], &QPushButton::click);
        }
    }
}

void ZSoftKey::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        keys[event->position().x() < width() / 2 ? 0 : 1]->click();
}

void ZSoftKey::setOptMenu(int key, ZOptionsMenu* menu)
{
    menus[key] = menu;
}

void ZSoftKey::setText(int key, const QString& text, int)
{
    keys[key]->setText(text);
}

void ZSoftKey::setClickedSlot(int key, QObject* receiver, const char* slot)
{
    connect(keys[key], SIGNAL(clicked()), receiver, slot);
}

void ZSoftKey::keyPress(int key)
{
    ZOptionsMenu* menu = menus[key];
    if (!menu)
        return;
    // Opens upwards from the key, as the phone's menus do.
    QPoint corner = keys[key]->mapToGlobal(QPoint(0, 0));
    menu->popup(corner - QPoint(0, menu->sizeHint().height()));
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().first());
}

ZOptionsMenu::ZOptionsMenu(const QRect&, QWidget* parent, const char* name, int, int)
    : QMenu(parent)
{
    nameSet(this, name);
}

void ZOptionsMenu::insertItem(const QString& text, QMenu*, const QIcon*, bool enabled, int id,
                              int index)
{
    QAction* item = new QAction(text, this);
    item->setEnabled(enabled);
    item->setData(id);
    QList<QAction*> items = actions();
    insertAction(index >= 0 && index < items.size() ? items[index] : nullptr, item);
}

void ZOptionsMenu::connectItem(int id, QObject* receiver, const char* slot)
{
    for (QAction* item : actions()) {
        if (item->data().toInt() == id)
            connect(item, SIGNAL(triggered()), receiver, slot);
    }
}

ZComboBox::ZComboBox(QWidget* parent, const char* name, bool)
    : QComboBox(parent)
{
    nameSet(this, name);
    // The phone's width less the margins, until the panel it stands in is wider.
    resize(screenWidth - 30, sizeHint().height());
}

void ZComboBox::insertItem(const QString& text, int index)
{
    QComboBox::insertItem(index < 0 ? count() : index, text);
}

QRect ZComboBox::getContentRect() const
{
    return QRect(QPoint(0, 0), size());
}

int ZComboBox::getBtnHSpacing() const
{
    return 2;
}

void ZComboBox::showPopup()
{
    QAbstractItemView* rows = view();
    if (!QScroller::hasScroller(rows->viewport())) {
        QScroller::grabGesture(rows->viewport(), QScroller::LeftMouseButtonGesture);
        // Row by row, as a finger reads it; the rows stay where they are dropped.
        rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
    QComboBox::showPopup();
    rows->scrollTo(rows->currentIndex(), QAbstractItemView::EnsureVisible);
}

ZLabel::ZLabel(const QString& text, QWidget* parent, const char* name, int, int)
    : QLabel(text, parent)
{
    nameSet(this, name);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ZLabel::setPreferredWidth(int pixels)
{
    preferredWidth = pixels;
    sizeFit();
}

void ZLabel::setAutoResize(bool on)
{
    autoResize = on;
    sizeFit();
}

void ZLabel::setText(const QString& text)
{
    QLabel::setText(text);
    if (autoResize)
        sizeFit();
}

void ZLabel::sizeFit()
{
    if (preferredWidth > 0)
        resize(preferredWidth, heightForWidth(preferredWidth));
}

ZScrollPanel::ZScrollPanel(QWidget* parent, const char* name, int, int)
    : QScrollArea(parent)
{
    nameSet(this, name);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas = new QWidget;
    setWidget(canvas);
}

void ZScrollPanel::addChild(QWidget* child, int x, int y)
{
    int above = placed.empty() ? 0 : placed.back().child->geometry().bottom() + 1;
    placed.push_back({child, x, y - above, child->width()});
    child->setParent(canvas);
    child->move(x, y);
    child->show();
    child->installEventFilter(this);
    flow();
}

bool ZScrollPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A label that grew with its text pushes what stands below it down.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        flow();
    return QScrollArea::eventFilter(watched, event);
}

void ZScrollPanel::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    flow();
}

void ZScrollPanel::flow()
{
    if (flowing)
        return;
    flowing = true;
    // One below the other as they were placed, with the gaps they were
    // placed with. On a screen wider than the phone's own each is as wide
    // as the panel less a margin each side as wide as the one left of it,
    // but never narrower than it was made.
    int width = viewport()->width();
    int y = 0;
    for (const Placed& p : placed) {
        int w = width > screenWidth ? std::max(p.width, width - 2 * p.x) : p.width;
        int h = p.child->hasHeightForWidth() ? p.child->heightForWidth(w)
                                             : p.child->sizeHint().height();
        h = std::max(h, p.child->minimumHeight());
        p.child->setGeometry(p.x, y + p.gap, w, h);
        y += p.gap + h;
    }
    canvas->resize(std::max(width, 1), y);
    flowing = false;
}

ZDialog::ZDialog(const QString& title, QWidget* parent, const char* name, bool modal)
    : QDialog(parent)
{
    nameSet(this, name);
    setModal(modal);
    setWindowTitle(title);
    setFixedWidth(screenWidth - 20);
    column = new QVBoxLayout(this);
    column->addWidget(titleMake(title, this));
}

ZDialog::~ZDialog()
{
    if (isVisible())
        keysReturn(this);
}

void ZDialog::setVisible(bool visible)
{
    // Every dialog belongs to the main window, parent or not: the shell keeps
    // it over the window and never takes it for an app of its own.
    QWidget* main = zApp ? zApp->mainWidget() : nullptr;
    if (visible && main && main != this && main->windowHandle()) {
        create();
        if (windowHandle())
            windowHandle()->setTransientParent(main->windowHandle());
    }
    QDialog::setVisible(visible);
}

void ZDialog::showEvent(QShowEvent* event)
{
    QWidget* main = zApp->mainWidget();
    setFixedWidth(std::max(screenWidth - 20, main ? main->width() - 20 : 0));
    QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, screenWidth, screenHeight);
    int wanted = column->hasHeightForWidth() ? column->totalHeightForWidth(width())
                                             : column->totalSizeHint().height();
    // Any frame is the platform's, and takes its share of the screen.
    int frame = frameGeometry().height() - height();
    setFixedHeight(std::min(wanted, room.height() - frame));
    if (main && main->isVisible()) {
        QSize whole = frameGeometry().size();
        QPoint corner = main->frameGeometry().center() - QPoint(whole.width() / 2, whole.height() / 2);
        // A dialog taller than the window still stays on the screen.
        corner.setY(std::clamp(corner.y(), room.top(), room.bottom() + 1 - whole.height()));
        move(corner);
    }
    QDialog::showEvent(event);
    activateWindow();
}

void ZDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    keysReturn(this);
}

ZProgressDlg::ZProgressDlg(const QString& title, const QString& text, int steps, QWidget* parent,
                           const char* name, bool modal, int)
    : ZDialog(title, parent, name, modal)
{
    QLabel* line = new QLabel(text, this);
    line->setWordWrap(true);
    column->addWidget(line);
    bar = new QProgressBar(this);
    bar->setObjectName("Progress");
    bar->setRange(0, steps);
    bar->setValue(0);
    // The figures are the line under it, in MiB; the bar's steps are no unit.
    bar->setTextVisible(false);
    column->addWidget(bar);
    pace = new QLabel(this);
    pace->setObjectName("Pace");
    pace->setWordWrap(true);
    // Its place is kept before the first figures arrive.
    pace->setMinimumHeight(pace->fontMetrics().height());
    column->addWidget(pace);
    QHBoxLayout* row = new QHBoxLayout;
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("Cancel");
    QPushButton* hide = new QPushButton("Hide", this);
    hide->setObjectName("Hide");
    row->addWidget(cancelButton);
    row->addWidget(hide);
    column->addLayout(row);
    connect(hide, &QPushButton::clicked, this, &QDialog::hide);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        cancelledByUser = true;
        cancelButton->setEnabled(false);
        emit cancelled();
    });
}

void ZProgressDlg::showEvent(QShowEvent* event)
{
    ZDialog::showEvent(event);
    emit visibilityChanged();
}

void ZProgressDlg::hideEvent(QHideEvent* event)
{
    ZDialog::hideEvent(event);
    emit visibilityChanged();
}

void ZProgressDlg::setProgress(int step)
{
    bar->setValue(step);
}

void ZProgressDlg::setPace(const QString& text)
{
    pace->setText(text);
}

ZMessageDlg::ZMessageDlg(const QString& title, const QString& text, int, int, QWidget* parent,
                         const char* name, bool modal, int)
    : ZDialog(title, parent, name, modal)
{
    message = new QLabel(text, this);
    message->setObjectName("Message");
    message->setWordWrap(true);
    column->addWidget(message);
    QPushButton* ok = new QPushButton("OK", this);
    ok->setObjectName("OK");
    ok->setDefault(true);
    column->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
