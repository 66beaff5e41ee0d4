#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace kelmar {

class UserInfoCenter;

class PlaylistModel;

class AudioOutputDeviceMonitor;
class EditPflControl;
class ProgramPlayoutControl;

// The four ids a PFL-on-the-ON-AIR-device question was asked under.
struct PflDeviceCheck {
    QString pflDeviceId;
    QString programDeviceId;
    QString activeProgramDeviceId;
    QString systemDefaultDeviceId;

    bool operator==(const PflDeviceCheck& other) const = default;
};

// Watches the ON AIR and PFL output devices: tells the operator once per episode when one is
// missing or failing, falls back to the default device where allowed, hands a returning device
// back, and lets PFL on only after a device check.
class AudioOutputCoordinator : public QObject {
    Q_OBJECT
public:
    // The program path is a seam for the device list program (empty: the one beside the controller).
    AudioOutputCoordinator(PlaylistModel* playlist, EditPflControl* editSession, ProgramPlayoutControl* playout,
                           UserInfoCenter* userInfo, QObject* parent = nullptr,
                           const QString& listProgramPath = QString());
    ~AudioOutputCoordinator() override;

    void applySavedOutputDevices();
    void applyProgramOutputDevice(const QString& id);
    void applyEditPflOutputDevice(const QString& id);
    void shutdown();
    bool isDeviceMonitorIdle() const;

    AudioOutputDeviceMonitor* deviceMonitor() const { return m_monitor; }

signals:
    void savedAudioOutputsChanged();

private:
    void applySavedOutputs(bool success);
    void applyCheckedOutputs();
    void handlePflRequest(bool enabled);
    void handlePflSameDeviceDecision(bool accepted);
    void handleProgramOutputError(const QString& detail);
    void handlePflOutputError(const QString& detail);
    void clearPendingChecks();
    void reportOutputSelection(bool program, const QString& id);
    void check();

    EditPflControl* m_editSession = nullptr;
    ProgramPlayoutControl* m_playout = nullptr;
    UserInfoCenter* m_userInfo = nullptr;
    AudioOutputDeviceMonitor* m_monitor = nullptr;
    QSet<QString> m_reportedMissingKeys;
    QString m_lastProgramFailureKey;
    std::optional<QString> m_pendingPflStartDeviceId;
    std::optional<PflDeviceCheck> m_pendingSameDeviceQuestion;
    std::optional<PflDeviceCheck> m_confirmedSameDevice;
    std::optional<QString> m_pendingPflError;
    std::optional<QString> m_pendingProgramError;
    QString m_failedProgramDeviceId;
    bool m_shuttingDown = false;

    // What one check took of the pending state.
    struct Taken {
        std::optional<QString> pflError;
        std::optional<QString> programError;
        std::optional<QString> pflStartDeviceId;
        std::optional<PflDeviceCheck> confirmedSameDevice;
    };
    Taken m_taken;
};

} // namespace kelmar
