// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the phone's user, whose commands go through pkexec and the
// helper; run by polkit.sh as an allowed and as a refused user, with the
// real polkitd and the real kernel's swap.
#include "route.h"
#include "device_files.h"
#include "kernel_view.h"
#include "main_window.h"
#include "swap_locations.h"
#include "window_find.h"

#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string script = "/ezxlocal/autorun.txt";

// Waits until polkit.sh has the phone's agent registered for this window.
void agentWait()
{
    QVERIFY(QTest::qWaitFor([] { return fs::exists("/tmp/agent-ready"); }, 60000));
}

void choose(const QString& size, const QString& open, const QString& start)
{
    listPick("Size", size);
    listPick("IsOpen", open);
    listPick("IsAuto", start);
}

// Mount and delete are refused with cause, and nothing changes.
void refusedWith(const QString& cause)
{
    std::string scriptBefore = textGet(script);
    choose("4M", "Mount", "AutoMount");
    mainWidget->set();
    QVERIFY(creationEnded());
    QCOMPARE(messageTitle("pxon"), "Error!");
    QCOMPARE(messageFind("pxon")->text(), "The swap file could not be created. " + cause);
    mainWidget->del();
    QCOMPARE(messageFind("pxdel")->text(), "The swap file could not be deleted. " + cause);
    QVERIFY(!fs::exists(fixedLocations.swapFile));
    QCOMPARE(textGet(script), scriptBefore);
    QCOMPARE(listedPriority(), -100);
}

} // namespace

class PolkitTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY2(geteuid() != 0, "the window must run as the phone's user");
        zApp->guiOpen();
        mainWidget = new MyDialog;
    }
    void cleanup()
    {
        delete mainWidget;
        mainWidget = nullptr;
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void allowedMountAutoMountDelete()
    {
        struct stat before;
        QCOMPARE(stat(script.c_str(), &before), 0);
        choose("4M", "Mount", "Manual Mount");
        mainWidget->set();
        QVERIFY(QTest::qWaitFor([] { return progressDlg() && progressDlg()->isVisible(); }));
        QVERIFY(creationEnded());
        QVERIFY2(messageTitle("pxon") == "Mounted!", qPrintable(messageFind("pxon")->text()));
        struct stat st;
        QCOMPARE(stat(fixedLocations.swapFile.c_str(), &st), 0);
        QCOMPARE(st.st_uid, 0u);
        QCOMPARE(st.st_mode & 07777, 0600u);
        QCOMPARE(st.st_size, 4LL << 20);
        QCOMPARE(listedPriority(), 1);
        QCOMPARE(labelText(), statusExpected(true, 4));

        choose("4M", "Unmount", "AutoMount");
        mainWidget->set();
        QCOMPARE(messageTitle("pxoff"), "Unmounted!");
        QCOMPARE(listedPriority(), -100);
        QCOMPARE(textGet(script), "echo boot\n" + fixedLocations.enableSwap);
        struct stat after;
        QCOMPARE(stat(script.c_str(), &after), 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);

        mainWidget->del();
        QCOMPARE(messageTitle("pxdel"), "Deleted!");
        QVERIFY(!fs::exists(fixedLocations.swapFile));
    }

    // The rules say no outright: no password is asked.
    void refusedChangesNothing() { refusedWith("This user may not change swap."); }

    // No polkit to ask: no system bus, so no polkitd.
    void noAuthorityChangesNothing()
    {
        refusedWith("The phone's authorisation service could not be reached.");
    }

    // polkit would ask for the password, but no agent runs to ask it.
    void noAgentChangesNothing() { refusedWith("The phone could not ask for the password."); }

    // The agent asks, and a wrong password is typed, each time.
    void wrongPasswordChangesNothing()
    {
        agentWait();
        refusedWith("The password was wrong.");
    }

    // The phone shuts down while the agent asks for Unmount's password:
    // the window ends as Exit does, and nothing changes.
    void signalDuringThePrompt()
    {
        zApp->signalsCatch();
        agentWait();
        std::string before = textGet(script);
        choose("4M", "Unmount", "AutoMount");
        QTimer::singleShot(0, [] { mainWidget->set(); });
        QCOMPARE(zApp->exec(), 0);
        QCOMPARE(textGet(script), before);
        QCOMPARE(listedPriority(), -100);
    }

    // The helper's cause is root's: an immutable file, not a missing right.
    void protectedFileSaysSo()
    {
        mainWidget->del();
        QCOMPARE(messageFind("pxdel")->text(),
                 "The swap file could not be deleted. The file is protected against changes.");
        QVERIFY(fs::exists(fixedLocations.swapFile));
    }

    // Starts a creation and waits to be killed.
    void creatingUntilKilled()
    {
        choose("4M", "Mount", "AutoMount");
        mainWidget->set();
        QTest::qWait(600000);
    }
};

int main(int argc, char** argv)
{
    ZApplication app(argc, argv, ZApplication::GuiClient);
    PolkitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "polkit_test.moc"
