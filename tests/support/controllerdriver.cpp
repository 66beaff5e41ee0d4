/*
 * Operates a running controller from outside: each window lookup, key press and typed text is a
 * separate xdotool process on the private X display. Starting the controller combines two sources
 * of evidence, its log files for readiness and window titles for what is on screen. The window ids
 * found there are what the key-sending and menu steps take as their target. Input goes to
 * whichever window has the focus, so focusing has to come before typing.
 */
#include "support/controllerdriver.h"

#include "support/xvfbserver.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace kelmar::test {

QString xdotool(const QStringList& arguments, bool* ok)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfbServer()->display());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    // After 20 seconds the wait gives up and ok becomes false; QProcess kills a child still
    // running when it is destroyed at return.
    const bool finished = process.waitForFinished(20000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

quint64 findWindowTitled(const QString& pattern)
{
    const QStringList ids =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.isEmpty() ? 0 : ids.constFirst().toULongLong();
}

bool sendKeys(quint64 window, const QStringList& keys)
{
    bool ok = false;
    // The key calls below name no window, so they rely on --sync holding this call until the focus
    // has moved.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)}, &ok);
    if (!ok)
        return false;
    for (const QString& key : keys) {
        xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), key}, &ok);
        if (!ok)
            return false;
    }
    return true;
}

bool typeText(const QString& text)
{
    bool ok = false;
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text}, &ok);
    return ok;
}

QByteArray allLogs(const KelmarProcess& kelmar)
{
    QByteArray content;
    const QDir logs(kelmar.logFolder());
    for (const QString& name : logs.entryList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            content += file.readAll();
    }
    return content;
}

bool startController(KelmarProcess& kelmar, QProcess& process, const QProcessEnvironment& extra,
                     const QStringList& arguments, quint64* controller, quint64* program)
{
    QProcessEnvironment env = kelmar.environment();
    // Entries from extra override the copy's own environment, but DISPLAY and the Qt platform are
    // set afterwards and win over both.
    env.insert(extra);
    env.insert(QStringLiteral("DISPLAY"), xvfbServer()->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(kelmar.home());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Logs of earlier runs stay in the folder, so the count is taken before the start: with one
    // old entry, only a second one means ready.
    const qsizetype readyBefore = allLogs(kelmar).count("controller-ready");
    process.start(kelmar.executable(), arguments);
    if (!process.waitForStarted(20000))
        return false;
    if (!QTest::qWaitFor(
            [&] {
                // An early exit also ends the wait, sparing the full 90 seconds; the state check
                // after it turns that into a failure.
                return allLogs(kelmar).count("controller-ready") > readyBefore || process.state() != QProcess::Running;
            },
            90000)
        || process.state() != QProcess::Running)
        return false;
    quint64 controllerWindow = 0, programWindow = 0;
    const bool shown = QTest::qWaitFor(
        [&] {
            controllerWindow = findWindowTitled(QStringLiteral("^KELMAR Controller$"));
            programWindow = findWindowTitled(QStringLiteral("^KELMAR Player$"));
            return controllerWindow && programWindow;
        },
        30000);
    // Written even on a timeout, so a caller can see which window was missing by its 0.
    if (controller)
        *controller = controllerWindow;
    if (program)
        *program = programWindow;
    return shown;
}

bool importPlaylistThroughMenu(quint64 controller, const QString& path)
{
    if (!sendKeys(controller, kFileImportPlaylist))
        return false;
    quint64 dialog = 0;
    if (!QTest::qWaitFor([&] { return (dialog = findWindowTitled(QStringLiteral("Import Playlist"))) != 0; }, 30000))
        return false;
    // The empty key list only focuses the dialog, since typeText itself picks no window.
    return sendKeys(dialog, {}) && typeText(path) && sendKeys(dialog, {QStringLiteral("Return")});
}

} // namespace kelmar::test
