/*
 * Runs root commands in a separate helper process started through pkexec, and turns the lines it
 * prints into window updates and a final Report. helperRun serves a single command and blocks in a
 * local event loop until it ends; helperCreateStart returns at once and lets signals carry the
 * progress, ending in createFinish. Both start the process and judge its end in the same way. The
 * creation under way is kept in file-level state, which helperCreateEnd uses at exit, so there is
 * room for one creation at a time.
 */
#include "helper_route.h"

#include "creation.h"
#include "helper_lines.h"
#include "main_window.h"
#include "swap_locations.h"

#include <QEventLoop>
#include <QPointer>
#include <QProcess>

#include <optional>

#include <unistd.h>

namespace {

// pkexec's own exit statuses.
constexpr int notAuthorised = 127;
constexpr int noPassword = 126;
// The helper removes an unfinished file within this after a cancel.
constexpr int helperEndMs = 3000;

// Turns null by itself when the process object is deleted, which is how helperCreateEnd knows that
// nothing is left to stop.
QPointer<QProcess> creation;
std::optional<Report> creationReport;

QProcess* helperStart(const QStringList& command)
{
    auto* process = new QProcess;
    process->setProgram(QString::fromStdString(fixedLocations.pkexec));
    process->setArguments(QStringList(QString::fromStdString(fixedLocations.helper)) + command);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    return process;
}

// The report of a helper that has ended: its last line, or what pkexec said.
Report helperEnded(QProcess* process, const std::optional<Report>& said, Result failed)
{
    // A done line outranks the exit code, but after a crash even a report already read is dropped
    // and the cause is 0.
    if (process->exitStatus() == QProcess::NormalExit && said)
        return *said;
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == notAuthorised)
        return {failed, causeNotAuthorised};
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == noPassword)
        return {failed, causeNoPassword};
    return {failed, 0};
}

// Reads what the helper said so far, line by line.
template <typename Handle>
void linesTake(QProcess* process, Handle handle)
{
    // A line still without its newline stays buffered for the next call.
    while (process->canReadLine())
        handle(helperLineRead(process->readLine().toStdString()));
}

} // namespace

bool rootSelf()
{
    return geteuid() == 0;
}

int routeCause()
{
    bool there = access(fixedLocations.pkexec.c_str(), X_OK) == 0
        && access(fixedLocations.helper.c_str(), X_OK) == 0;
    return there ? 0 : int(causeNoRoute);
}

Report helperRun(const QStringList& command, Result failed)
{
    if (int cause = routeCause())
        return {failed, cause};
    std::optional<Report> said;
    QProcess* process = helperStart(command);
    QEventLoop wait;
    QObject::connect(process, &QProcess::finished, &wait, &QEventLoop::quit);
    QObject::connect(process, &QProcess::errorOccurred, &wait, [&wait](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            wait.quit();
    });
    // The password prompt is the phone's; the window waits, and repaints.
    if (mainWidget)
        mainWidget->setEnabled(false);
    // A start that has already failed sends no further signal, so waiting then would never end.
    if (process->state() != QProcess::NotRunning || process->error() != QProcess::FailedToStart)
        wait.exec();
    if (mainWidget)
        mainWidget->setEnabled(true);
    linesTake(process, [&said](const HelperLine& line) {
        if (line.kind == HelperLine::done)
            said = Report{Result(line.values[0]), line.values[1]};
    });
    Report report = helperEnded(process, said, failed);
    delete process;
    return report;
}

bool helperCreateStart(int sizeMb, bool automatic)
{
    creationReport.reset();
    creation = helperStart({"create", QString::number(sizeMb), automatic ? "auto" : "manual"});
    QProcess* process = creation;
    QObject::connect(progressDlg, &ZProgressDlg::cancelled, process, [process] {
        process->write("cancel\n");
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] {
        linesTake(process, [](const HelperLine& line) {
            const int* v = line.values;
            if (line.kind == HelperLine::progress)
                progressShow(v[0], v[1], v[2], v[3]);
            else if (line.kind == HelperLine::oldGone)
                oldGoneShow();
            else if (line.kind == HelperLine::scriptFailed)
                scriptFailShow(v[0]);
            else if (line.kind == HelperLine::done)
                creationReport = Report{Result(v[0]), v[1]};
        });
    });
    QObject::connect(process, &QProcess::finished, process, [process] {
        // Deleted later, since this runs inside the process's own signal.
        process->deleteLater();
        createFinish(helperEnded(process, creationReport, Result::notCreated));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
        // A crash also emits finished, so handling it here would call createFinish twice.
        if (e != QProcess::FailedToStart)
            return;
        process->deleteLater();
        createFinish({Result::notCreated, causeNoRoute});
    });
    return true;
}

void helperCreateEnd()
{
    if (!creation)
        return;
    QProcess* process = creation;
    // waitForFinished can emit finished, which would otherwise still call createFinish during the
    // exit.
    process->disconnect();
    // The end of its input tells the helper to cancel.
    process->closeWriteChannel();
    process->waitForFinished(helperEndMs);
    delete process;
}
