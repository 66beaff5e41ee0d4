/*
 * Runs a helper program as a child process and steers it through flags in the ring that the feed
 * maps. The setters record what is wanted and start or stop the process; a timer calls poll(),
 * which reads the helper's state and heartbeat and raises the ring's PFL flag once it runs. The
 * child's exit arrives in finished(), which restarts it or reports a failure. They share one Impl,
 * where enabled is the wish, ready is the helper's answer and stopping spans the time from a stop
 * request to the exit.
 */
#include "edit/editpfloutput.h"

#include "edit/editpflfeed.h"
#include "process/childlimits.h"
#include "runtime/installlayout.h"
#include "runtime/uilanguage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

namespace kelmar {

namespace {
constexpr int kPollMs = 100;
constexpr qint64 kNsPerMs = 1000000;
} // namespace

struct EditPflOutput::Impl {
    EditPflOutput* owner = nullptr;
    std::shared_ptr<EditPflFeed> feed;
    QString programPath;
    Limits limits;
    QProcess* process = nullptr;
    QTimer* pollTimer = nullptr;
    QString deviceId;
    const char* statusKey = "edit.pfl.no_device";
    bool enabled = false;
    bool ready = false;
    bool stopping = false;
    bool restartPending = false;
    bool shutDown = false;
    qint64 startTime = 0;
    qint64 stopRequestTime = 0;

    const pfl::PflRingView* ring() const { return feed ? feed->view() : nullptr; }
    bool mapped() const { return ring() != nullptr; }
    bool running() const { return process->state() != QProcess::NotRunning; }

    // An enabled helper that is still opening counts as unavailable, while one opening with PFL
    // switched off does not, so it can be switched on meanwhile.
    bool isAvailable() const
    {
        return !shutDown && mapped() && !deviceId.isEmpty() && !stopping && !(enabled && !ready && running());
    }
    bool isActive() const { return enabled && ready && !stopping; }

    void bump()
    {
        if (feed)
            feed->bumpGeneration();
    }

    // Switches PFL off and reports the reason but leaves the process alone: callers that find it
    // still running follow with stopProgram(false). The fields change before the signals, so a
    // slot that asks isEnabled() already gets false.
    void fail(const char* key)
    {
        enabled = false;
        ready = false;
        statusKey = key;
        if (const pfl::PflRingView* r = ring()) {
            r->pflOn().exchange(0);
            bump();
        }
        emit owner->stateChanged();
        emit owner->outputError(trId(key));
    }

    void start()
    {
        if (shutDown || deviceId.isEmpty() || !enabled || !mapped() || running())
            return;
        if (!QFile::exists(programPath)) {
            fail("edit.pfl.helper_missing");
            return;
        }
        const pfl::PflRingView* r = ring();
        // The reader starts level with the writer, so the helper begins with no backlog of old
        // samples. These resets come before the launch: poll() would otherwise read the last run's
        // failed state or old heartbeat as the new helper's.
        r->readIndex().exchange(r->writeIndex().load());
        r->stopRequest().exchange(0);
        r->pflOn().exchange(0);
        r->state().exchange(pfl::PflStarting);
        r->result().exchange(0);
        r->heartbeat().exchange(0);
        bump();
        startTime = pfl::steadyClockNs();
        ready = false;
        statusKey = "edit.pfl.opening";
        qInfo().noquote() << "PFL starting device=" << deviceId;
        process->start(programPath, {feed->mappingName(), deviceId, QString::number(QCoreApplication::applicationPid())},
                       QIODevice::ReadWrite);
        emit owner->stateChanged();
    }

    // Asks the helper to leave and returns without waiting; poll() kills it if it stays, and
    // finished() does the restart. With no process running there is no exit to wait for, so a
    // restart begins here.
    void stopProgram(bool restart)
    {
        restartPending = restart;
        ready = false;
        if (const pfl::PflRingView* r = ring()) {
            r->pflOn().exchange(0);
            r->stopRequest().exchange(1);
            bump();
        }
        if (running()) {
            stopping = true;
            stopRequestTime = pfl::steadyClockNs();
        } else if (restartPending) {
            restartPending = false;
            start();
        }
    }

    void poll()
    {
        if (shutDown || !mapped() || !running())
            return;
        const qint64 now = pfl::steadyClockNs();
        if (stopping) {
            // With 1500 ms the limit is 1,500,000,000 ns after the request. The kill leads to
            // finished() like a normal exit, so a pending restart still happens.
            if (now - stopRequestTime > limits.stopKillMs * kNsPerMs)
                process->kill();
            return;
        }
        const pfl::PflRingView* r = ring();
        const std::uint32_t state = r->state().load();
        if (state == pfl::PflFailed) {
            qWarning().noquote() << "PFL failed HRESULT=" << QStringLiteral("0x%1").arg(r->result().load(), 8, 16, QLatin1Char('0'))
                                 << "device=" << deviceId;
            fail("edit.pfl.failed");
            stopProgram(false);
        } else if (state == pfl::PflStarting) {
            if (now - startTime > limits.startTimeoutMs * kNsPerMs) {
                fail("edit.pfl.failed");
                stopProgram(false);
            }
        } else {
            const std::uint64_t heartbeat = r->heartbeat().load();
            // Until the first heartbeat is written it reads 0, and the start time stands in for
            // it. With a start at 10 s and a limit of 2000 ms, a helper without a heartbeat fails
            // at the first poll after 12 s. The heartbeat must therefore be in nanoseconds of the
            // same steady clock.
            const qint64 lastSign = heartbeat ? qint64(heartbeat) : startTime;
            if (now - lastSign > limits.heartbeatTimeoutMs * kNsPerMs) {
                fail("edit.pfl.failed");
                stopProgram(false);
            } else if (state == pfl::PflRunning && !ready) {
                qInfo().noquote() << "PFL ready device=" << deviceId;
                ready = true;
                r->pflOn().exchange(enabled ? 1 : 0);
                statusKey = enabled ? "edit.pfl.on" : "edit.pfl.off";
                emit owner->stateChanged();
            }
        }
    }

    void finished(int exitCode, QProcess::ExitStatus status)
    {
        qInfo().noquote() << "PFL process finished" << exitCode << (status == QProcess::NormalExit ? "normal" : "crash");
        // Cleared before a restart, or poll() would measure the new process against the old stop
        // request and kill it.
        const bool wasStopping = std::exchange(stopping, false);
        if (!wasStopping && !shutDown)
            fail("edit.pfl.failed");
        if (shutDown)
            return;
        if (restartPending) {
            restartPending = false;
            start();
        } else if (wasStopping) {
            emit owner->stateChanged();
        }
    }
};

EditPflOutput::EditPflOutput(std::shared_ptr<EditPflFeed> feed, QObject* parent, const QString& programPath,
                             const Limits& limits)
    : QObject(parent), d(std::make_unique<Impl>())
{
    d->owner = this;
    d->feed = std::move(feed);
    d->limits = limits;
    d->programPath = programPath.isEmpty()
                         ? kelmar::helperProgram(QStringLiteral("kelmar-pfl-output"))
                         : programPath;
    d->process = new QProcess(this);
    // The program dies with the controller and runs within its memory limit, or not at all.
    d->process->setChildProcessModifier(platform::childProcessLimitsModifier());
    connect(d->process, &QProcess::readyReadStandardOutput, this, [this] {
        qInfo().noquote() << "PFL stdout" << QString::fromUtf8(d->process->readAllStandardOutput());
    });
    connect(d->process, &QProcess::readyReadStandardError, this, [this] {
        qWarning().noquote() << "PFL stderr" << QString::fromUtf8(d->process->readAllStandardError());
    });
    connect(d->process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { d->finished(code, status); });
    // A program that cannot be launched gives no finished signal, so it is reported here. Other
    // errors are left out: a crash reaches finished() as well and would be reported twice.
    connect(d->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !d->shutDown)
            d->fail("edit.pfl.failed");
    });
    d->pollTimer = new QTimer(this);
    d->pollTimer->setInterval(kPollMs);
    connect(d->pollTimer, &QTimer::timeout, this, [this] { d->poll(); });
    d->pollTimer->start();
}

EditPflOutput::~EditPflOutput()
{
    shutdown();
    // Process and timer are children of the QObject base and outlive Impl, so their handlers must
    // not fire once d is gone.
    d->process->disconnect(this);
    d->pollTimer->disconnect(this);
}

bool EditPflOutput::isAvailable() const
{
    return d->isAvailable();
}

bool EditPflOutput::isActive() const
{
    return d->isActive();
}

QString EditPflOutput::outputDeviceId() const
{
    return d->deviceId;
}

QString EditPflOutput::statusKey() const
{
    return QString::fromLatin1(d->statusKey);
}

QString EditPflOutput::statusText() const
{
    return trId(d->statusKey);
}

bool EditPflOutput::isEnabled() const
{
    return d->enabled;
}

qint64 EditPflOutput::processId() const
{
    return d->process->processId();
}

void EditPflOutput::setEnabled(bool on)
{
    // The state already asked for changes nothing: a second "on" while the program opens would
    // otherwise find PFL unavailable (half-started) and switch it off.
    if (d->shutDown || on == d->enabled)
        return;
    if (on && d->stopping && !d->deviceId.isEmpty() && d->mapped()) {
        d->enabled = true;
        d->restartPending = true;
        emit stateChanged();
        return;
    }
    d->enabled = on && d->isAvailable();
    d->bump();
    // Switching off clears the flag and lets the helper run on, so a later switch-on with ready
    // still set needs no new process.
    if (const pfl::PflRingView* r = d->ring())
        r->pflOn().exchange(d->isActive() ? 1 : 0);
    if (d->enabled && !d->ready && !d->stopping) {
        d->start();
        return;
    }
    d->statusKey = d->isAvailable() ? (d->isActive() ? "edit.pfl.on" : "edit.pfl.off") : "edit.pfl.no_device";
    emit stateChanged();
}

void EditPflOutput::setOutputDevice(const QString& id)
{
    if (d->shutDown || id == d->deviceId)
        return;
    d->deviceId = id;
    if (id.isEmpty())
        d->enabled = false;
    d->statusKey = id.isEmpty() ? "edit.pfl.no_device" : "edit.pfl.off";
    // The device id is a launch argument, so a new device needs a new process.
    d->stopProgram(d->enabled);
    emit stateChanged();
}

void EditPflOutput::shutdown()
{
    if (d->shutDown)
        return;
    d->shutDown = true;
    d->enabled = false;
    d->stopProgram(false);
    // poll() enforces the kill limit, and its timer ends here, so the process is killed at once
    // instead. Nothing waits for the exit; isStopped() tells when it has happened.
    d->pollTimer->stop();
    if (d->running())
        d->process->kill();
}

bool EditPflOutput::isStopped() const
{
    return d->shutDown && !d->running();
}

} // namespace kelmar
