/*
 * Keeps the ON AIR and PFL outputs in step with the saved device choices and the devices that are
 * present. Requests, output errors and the operator's answer are first stored as pending state,
 * and then a device list refresh is started. When the monitor reports back, applySavedOutputs
 * takes that state and applyCheckedOutputs settles fallback, messages and PFL. This class
 * therefore turns PFL on only after a list that was read successfully. After shutdown the handlers
 * and the apply methods return at once.
 */
#include "maincontroller/audiooutputcoordinator.h"

#include "audio/audiooutputdevicemonitor.h"
#include "edit/control/editpflcontrol.h"
#include "playlist/playlistmodel.h"
#include "playoutcontrol/programplayoutcontrol.h"
#include "runtime/logger.h"
#include "runtime/userinfo.h"

#include <utility>

namespace kelmar {

namespace {

const QString kProgramSource = QStringLiteral("PROGRAM");
const QString kEditSource = QStringLiteral("EDIT");

// Lower case makes ids that differ only in case count as one device. The prefix keeps the two
// roles apart in the shared set: id "ABC" gives "PROGRAM:abc" here and "PFL:abc" below. An empty
// id still gives a usable key, "PROGRAM:".
QString programKey(const QString& id)
{
    return QStringLiteral("PROGRAM:") + id.toLower();
}

QString pflKey(const QString& id)
{
    return QStringLiteral("PFL:") + id.toLower();
}

} // namespace

AudioOutputCoordinator::AudioOutputCoordinator(PlaylistModel* playlist, EditPflControl* editSession,
                                               ProgramPlayoutControl* playout, UserInfoCenter* userInfo,
                                               QObject* parent, const QString& listProgramPath)
    : QObject(parent), m_editSession(editSession), m_playout(playout), m_userInfo(userInfo)
{
    m_monitor = new AudioOutputDeviceMonitor(this, listProgramPath);
    m_monitor->setPollInterval(0);
    // The playlist is optional. With one, its media check also refreshes the device list and ends
    // in applySavedOutputs like any other check.
    if (playlist)
        connect(playlist, &PlaylistModel::mediaAvailabilityCheckRequested, m_monitor,
                &AudioOutputDeviceMonitor::refresh);
    connect(m_playout, &ProgramPlayoutControl::programAudioOutputError, this,
                &AudioOutputCoordinator::handleProgramOutputError);
    connect(m_monitor, &AudioOutputDeviceMonitor::refreshed, this, &AudioOutputCoordinator::applySavedOutputs);
    connect(m_editSession, &EditPflControl::pflRequested, this, &AudioOutputCoordinator::handlePflRequest);
    connect(m_editSession, &EditPflControl::pflOutputError, this, &AudioOutputCoordinator::handlePflOutputError);
    connect(m_userInfo, &UserInfoCenter::pflSameDeviceDecision, this,
                &AudioOutputCoordinator::handlePflSameDeviceDecision);
}

AudioOutputCoordinator::~AudioOutputCoordinator() = default;

void AudioOutputCoordinator::check()
{
    m_monitor->refresh();
}

void AudioOutputCoordinator::handlePflRequest(bool enabled)
{
    if (m_shuttingDown)
        return;
    logRecord(QStringLiteral("INFO"), kEditSource,
              QStringLiteral("OP PFL source=UI enabled= ") + (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    if (!enabled) {
        // This also drops a start that is still waiting for its check, so a refresh already under
        // way cannot turn PFL on after the operator switched it off.
        clearPendingChecks();
        return;
    }
    m_editSession->setPflEnabled(false); // never on straight from the request
    // While the question is open its answer decides, so a repeated request is dropped.
    if (m_pendingSameDeviceQuestion)
        return;
    // A confirmation belongs to one request and must not carry over to this one.
    m_pendingPflStartDeviceId.reset();
    m_confirmedSameDevice.reset();
    const QString pflId = editPflOutputDeviceId();
    if (pflId.isEmpty()) {
        m_editSession->setPflEnabled(false);
        m_userInfo->showSystemError(TranslatableText("edit.pfl.device_not_configured"));
        return;
    }
    // The id is kept, not just a flag, so the check can tell whether the choice changed meanwhile:
    // a start asked for under "A" lapses if "B" is saved by then.
    m_pendingPflStartDeviceId = pflId;
    check();
}

// Accepting does not turn PFL on by itself. The question becomes the confirmation and a new check
// runs, which accepts it only if the devices are still the ones asked about.
void AudioOutputCoordinator::handlePflSameDeviceDecision(bool accepted)
{
    if (m_shuttingDown)
        return;
    // Emptied before anything else, so one question can be accepted once; a further answer finds
    // none and only leads to PFL off.
    const std::optional<PflDeviceCheck> question = std::exchange(m_pendingSameDeviceQuestion, std::nullopt);
    if (accepted && question && editPflOutputDeviceId() == question->pflDeviceId) {
        m_confirmedSameDevice = question;
        m_pendingPflStartDeviceId = question->pflDeviceId;
        check();
        return;
    }
    m_editSession->setPflEnabled(false);
}

void AudioOutputCoordinator::handleProgramOutputError(const QString& detail)
{
    if (m_shuttingDown)
        return;
    m_pendingProgramError = detail;
    // Taken now, because the playout may be set to another device before the check ends.
    m_failedProgramDeviceId = m_playout->programAudioDeviceId();
    check();
}

void AudioOutputCoordinator::handlePflOutputError(const QString& detail)
{
    if (m_shuttingDown)
        return;
    m_pendingPflError = detail;
    check();
}

void AudioOutputCoordinator::applySavedOutputDevices()
{
    if (m_shuttingDown)
        return;
    // Runs before the devices change, so PFL is off during the switch and has to be asked for
    // again.
    clearPendingChecks();
    m_playout->setProgramAudioDeviceId(programOutputDeviceId());
    m_editSession->setPflOutputDevice(editPflOutputDeviceId());
    check();
}

void AudioOutputCoordinator::applyProgramOutputDevice(const QString& id)
{
    if (m_shuttingDown)
        return;
    clearPendingChecks();
    m_playout->setProgramAudioDeviceId(id);
    reportOutputSelection(true, id);
}

void AudioOutputCoordinator::applyEditPflOutputDevice(const QString& id)
{
    if (m_shuttingDown)
        return;
    clearPendingChecks();
    m_editSession->setPflOutputDevice(id);
    reportOutputSelection(false, id);
    check();
}

void AudioOutputCoordinator::reportOutputSelection(bool program, const QString& id)
{
    QString name;
    // An empty id means the system default for ON AIR but no device at all for PFL.
    if ((program && id.isEmpty()) || id == QLatin1String(kSystemDefaultPflDevice)) {
        name = trId("settings.output.default");
    } else if (!program && id.isEmpty()) {
        name = trId("settings.output.none");
    } else {
        // The id itself is shown when the monitor's list has no device for it.
        name = id;
        for (const AudioOutputDevice& device : m_monitor->devices()) {
            if (device.id.compare(id, Qt::CaseInsensitive) == 0) {
                name = device.name;
                break;
            }
        }
    }
    m_userInfo->showSuccess(program ? kProgramSource : kEditSource,
                            TranslatableText("audio.output.selection_changed")
                                .arg(program ? QStringLiteral("Program") : QStringLiteral("PFL"))
                                .arg(name));
}

void AudioOutputCoordinator::shutdown()
{
    // Set first, so a refresh that still finishes finds the flag and changes nothing.
    m_shuttingDown = true;
    clearPendingChecks();
    m_monitor->stop();
}

bool AudioOutputCoordinator::isDeviceMonitorIdle() const
{
    return m_monitor->isIdle();
}

// Pending errors are left alone here and are still told after the next refresh. The question is
// reset before it is dismissed, so an answer sent by the dismissal could not start a check.
void AudioOutputCoordinator::clearPendingChecks()
{
    m_pendingPflStartDeviceId.reset();
    m_pendingSameDeviceQuestion.reset();
    m_confirmedSameDevice.reset();
    m_userInfo->dismissQuestion();
    m_editSession->setPflEnabled(false);
}

void AudioOutputCoordinator::applySavedOutputs(bool success)
{
    if (m_shuttingDown)
        return;
    m_taken.pflError = std::exchange(m_pendingPflError, std::nullopt);
    m_taken.programError = std::exchange(m_pendingProgramError, std::nullopt);
    m_taken.pflStartDeviceId = std::exchange(m_pendingPflStartDeviceId, std::nullopt);
    m_taken.confirmedSameDevice = std::exchange(m_confirmedSameDevice, std::nullopt);
    if (success) {
        applyCheckedOutputs();
        return;
    }
    // The list could not be read: errors are still told, nothing is declared missing.
    if (m_taken.pflError)
        m_userInfo->showSystemWarning(TranslatableText::fromPlainText(*m_taken.pflError));
    if (m_taken.programError)
        m_userInfo->showSystemWarning(TranslatableText("audio.output.unavailable"), *m_taken.programError);
    // The request has been used up, so the operator has to ask again.
    if (m_taken.pflStartDeviceId) {
        m_editSession->setPflEnabled(false);
        m_userInfo->showSystemError(TranslatableText("audio.outputs.check_failed"));
    }
}

// The order of steps matters: a fallback changes the programme id, and the same-device test, the
// keys and the messages after it use the new one.
void AudioOutputCoordinator::applyCheckedOutputs()
{
    const Taken& taken = m_taken;
    QString programId = programOutputDeviceId();
    const QString pflId = editPflOutputDeviceId();
    const QString defaultId = m_monitor->defaultDeviceId();
    const QList<AudioOutputDevice> devices = m_monitor->devices();

    const MissingAudioOutputs missing = findMissingAudioOutputs(devices, defaultId, programId, pflId);
    bool programMissing = missing.programMissing;
    // An empty PFL id is a problem only if a start was waiting, which happens when the choice was
    // cleared after the request.
    const bool pflProblem = missing.pflMissing || (taken.pflStartDeviceId && pflId.isEmpty());
    bool errorDeviceMissing =
        taken.programError && findMissingAudioOutputs(devices, defaultId, m_failedProgramDeviceId, {}).programMissing;
    // An empty programme id stands for the default device, so this asks whether there is a default
    // to fall back to.
    const bool defaultMissing = findMissingAudioOutputs(devices, defaultId, {}, {}).programMissing;

    bool fallbackApplied = false;
    // The call that changes the choice stands last, so it is reached only when fallback is
    // allowed, a default exists and a device is missing.
    if (useDefaultWhenMissing() && !defaultMissing && (programMissing || errorDeviceMissing) &&
        setProgramOutputDeviceId(QString())) {
        programId.clear();
        m_playout->setProgramAudioDeviceId(QString());
        programMissing = false;
        errorDeviceMissing = false;
        fallbackApplied = true;
        m_userInfo->showSuccess(kProgramSource,
                                TranslatableText("audio.output.fallback_applied").arg(trId("info.source.program")));
        // MainController reloads an open settings dialog on this signal.
        emit savedAudioOutputsChanged();
    }

    const PflDeviceCheck current{pflId, programId, m_playout->programAudioDeviceId(), defaultId};
    // The saved and the active programme device can differ. With "A" saved, "B" still in use and
    // PFL on "B", only the second test finds the clash.
    const bool sameDevice = isSameAudioOutputDevice(programId, pflId, defaultId) ||
                            isSameAudioOutputDevice(current.activeProgramDeviceId, pflId, defaultId);
    // The fallback may have moved ON AIR onto the device PFL is already playing to.
    if (fallbackApplied && sameDevice)
        m_editSession->setPflEnabled(false);

    const QString onAirKey = programKey(programId);
    const QString pflDeviceKey = pflKey(pflId);
    if (!programMissing && m_reportedMissingKeys.contains(onAirKey))
        m_playout->setProgramAudioDeviceId(programId); // it came back

    // Uses the keys left by the previous check, so it must come before they are cleared. If "A" is
    // missing in two checks, only the first warns; when it returns the key goes, and a later loss
    // warns again. A PFL start is answered even if the loss was already told.
    const bool programWarn = errorDeviceMissing || (programMissing && !m_reportedMissingKeys.contains(onAirKey));
    const bool pflWarn = pflProblem && (!m_reportedMissingKeys.contains(pflDeviceKey) ||
                                        (taken.pflStartDeviceId && *taken.pflStartDeviceId == pflId));
    m_reportedMissingKeys.clear();
    if (programMissing)
        m_reportedMissingKeys.insert(onAirKey);
    if (pflProblem)
        m_reportedMissingKeys.insert(pflDeviceKey);

    const char* missingKey = nullptr;
    if (programWarn)
        missingKey = pflWarn ? "startup.audio_outputs_missing" : "startup.program_output_missing";
    else if (pflWarn)
        missingKey = pflId.isEmpty() ? "edit.pfl.device_not_configured" : "startup.pfl_output_missing";
    if (missingKey) {
        if (pflWarn && (taken.pflStartDeviceId || taken.pflError))
            m_userInfo->showSystemError(TranslatableText(missingKey));
        else
            m_userInfo->showSystemWarning(TranslatableText(missingKey));
    }

    if (taken.pflStartDeviceId && *taken.pflStartDeviceId == pflId) {
        if (pflProblem) {
            m_editSession->setPflEnabled(false);
        } else if (sameDevice && (!taken.confirmedSameDevice || !(*taken.confirmedSameDevice == current))) {
            // Asked again unless all four ids match the confirmed ones; a changed system default
            // alone is enough. The question is stored before it is shown, so that an answer finds
            // it.
            m_editSession->setPflEnabled(false);
            m_pendingSameDeviceQuestion = current;
            m_userInfo->askPflSameDevice();
        } else {
            m_editSession->setPflEnabled(true);
        }
    }

    if (taken.pflError && !pflProblem)
        m_userInfo->showSystemWarning(TranslatableText::fromPlainText(*taken.pflError));

    const bool programFailed = !m_playout->isProgramAudioOutputRunning() &&
                               m_playout->programAudioOutputStatusKey() == QLatin1String("settings.output.failed");
    // Remembers the failing device, as in "a:failed", so a lasting failure is told once. Recovery
    // empties the key and another device changes it, and either lets the next failure be told.
    const QString failureKey = programFailed ? programId.toLower() + QStringLiteral(":failed") : QString();
    if (!programMissing && !errorDeviceMissing && !fallbackApplied &&
        (taken.programError || (programFailed && failureKey != m_lastProgramFailureKey)))
        m_userInfo->showSystemWarning(TranslatableText("audio.output.unavailable"),
                                      taken.programError.value_or(QString()));
    m_lastProgramFailureKey = failureKey;
}

} // namespace kelmar
