#pragma once

#include "edit/control/editdisplay.h"
#include "edit/control/editpflcontrol.h"
#include "edit/control/editsessioncontroller.h"
#include "edit/editpfloutput.h"
#include "edit/editplayer.h"
#include "edit/liveeditaudio.h"
#include "runtime/guardedinterface.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace kelmar {
class PlaylistModel;
class UvcAudioMappingStore;
class UvcSourceSessionManager;

struct EditSessionController::Impl {
    EditSessionController* q = nullptr;
    GuardedInterface<EditDisplay> editPanel;
    EditItemSource* playlistPanel = nullptr;
    QPointer<QObject> playlistPanelObject; // the item source's lifetime, when it is a QObject
    bool playlistPanelGuarded = false;
    QPointer<PlaylistModel> playlistModel;
    QPointer<UvcSourceSessionManager> uvcSessions;
    QPointer<UvcAudioMappingStore> uvcAudioMappings;
    std::unique_ptr<EditPlayer> player;
    std::unique_ptr<LiveEditAudio::Tap> liveTap;
    QString livePath;
    bool liveStartPending = false;
    bool liveFrameSeen = false;
    EditPflOutput* pflOutput = nullptr;
    QTimer tickTimer;
    std::optional<qint64> pendingSeek;
    bool pendingSeekAccurate = false;
    std::optional<qint64> heldPosition;
    int holdTicksLeft = 0;
    qint64 holdToleranceMs = 1000;
    // Scans.
    int scanDirection = 0;
    bool scanResume = false;
    qint64 rewindOrigin = 0;
    std::optional<qint64> rewindPosition;
    std::optional<qint64> scanClockStartMs;
    int staleEosTicks = 0;
    // Input-signal indicator.
    std::optional<qint64> signalClockStartMs;
    qint64 signalUntilMs = 0;
    qint64 clipUntilMs = 0;
    quint64 loadedItemId = 0;
    QString loadedName;
    bool shuttingDown = false;
    bool loading = false;
    quint64 pendingReleaseItemId = 0;
    QList<std::function<void()>> releaseCallbacks;
    // Missing media is reported once per episode, not on every tick.
    bool mediaOfflineReported = false;
    std::function<qint64()> clockMs;
    QString scanLogFolder;

    EditDisplay* panel() const { return editPanel.get(); }
    EditItemSource* itemSource() const;
    bool ready() const { return player->isReady(); }
    bool readyOrLive() const { return ready() || !livePath.isEmpty(); }
    std::optional<PlaylistItemRecord> loadedRecord() const;

    void report(const QString& text, bool error);
    void reportError(const QString& text) { report(text, true); }
    void updatePflIndicator();
    void resetLevelIndicators();
    void clearSeekState();
    void clearScanState();
    // The live item goes: its tap stops and the EDIT preview ends.
    void endLiveInput();
    void loadItem(quint64 itemId, const QString& filePath);
    void loadLiveItem(const PlaylistItemRecord& record);
    void onItemMediaAvailabilityChanged(quint64 itemId, bool offline);
    void refreshEditPanel();
    void applyLiveNominalAudio(const PlaylistItemSettings& settings);

    // Transport (editsessiontransport.cpp).
    void reportTransportResult(const QString& label, bool success);
    void jumpTo(qint64 targetMs, const QString& label);
    void startScan(int direction);
    bool endScan(bool boundary);
    void rewindStep();
    void fastForwardStep();
    void appendScanLog(const QString& text) const;

    // Edits (editsessionedits.cpp).
    enum class Need { Ready, ReadyOrLive };
    // One edit of the loaded item's settings: refused (snapped back through the refresh) unless
    // there is a record, the media condition holds, the settings are not locked and the setter's
    // own condition holds; then written whole to the model. An empty error text: never reports,
    // always refreshes.
    void guardedEdit(Need need, const std::function<bool(const PlaylistItemRecord&)>& ownCondition,
                     const std::function<void(PlaylistItemSettings&)>& change, const QString& errorText,
                     const std::function<void(const PlaylistItemSettings&)>& liveEffect,
                     const std::function<QString(const PlaylistItemSettings&)>& successText);
    void applyInOutPoint(bool isIn, std::optional<qint64> positionMs);

    // Tick (editsessiontick.cpp).
    void superviseLiveInput();
    void updateInputSignal(const LevelReading& level);
    qint64 nowMs() const;
};

} // namespace kelmar
