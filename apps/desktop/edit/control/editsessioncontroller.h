#pragma once

#include "edit/control/editpflcontrol.h"
#include "playlist/playlisttypes.h"

#include <QString>

#include <functional>
#include <memory>

namespace kelmar {
class EditItemSource;
class PlaylistModel;
class UvcAudioMappingStore;
class UvcSourceSessionManager;

class EditDisplay;
class EditPflOutput;
class EditPlayer;

// Seams for tests; the defaults are the running program's.
struct EditSessionOptions {
    QString videoSinkFactory;   // empty: the platform's window sink
    QString pflProgramPath;     // empty: the PFL output program beside the controller
    std::function<qint64()> clockMs; // monotonic ms for the scan and the signal indicator
    QString scanLogFolder;      // empty: the log folder
};

// The logic behind the EDIT panel: loads the selected playlist item into the EDIT player (files) or
// a live preview with its audio tap (live inputs), serves the panel's transport and edit requests
// on a 33 ms tick, writes every edit to the playlist model, owns the PFL output, and releases an
// item before anyone removes it. Nothing here touches ON AIR.
class EditSessionController : public EditPflControl {
    Q_OBJECT
public:
    EditSessionController(EditDisplay* editPanel, EditItemSource* playlistPanel, PlaylistModel* playlistModel,
                          UvcSourceSessionManager* uvcSessions, UvcAudioMappingStore* uvcAudioMappings,
                          QObject* parent = nullptr, const EditSessionOptions& options = {});
    ~EditSessionController() override;

    // True when nothing remains to wait for.
    bool unloadItem(quint64 itemId);
    // True when the caller must wait: the item's release is under way and the callback runs once it
    // is complete (never after shutdown). Callers: defer; if not deferred, unload; if unloaded, go on.
    bool deferUntilItemReleased(quint64 itemId, std::function<void()> callback);
    void shutdown();
    void shutdownAndRelease();
    bool isReleased() const;
    void attachPreviewWindow();
    void setPflEnabled(bool enabled) override;
    void setPflOutputDevice(const QString& id) override;

    quint64 loadedItemId() const;
    EditPlayer& player();
    EditPflOutput* pflOutput() const;

public slots:
    void loadSelectedItem();
    bool resetEditor();

    void play();
    void pause();
    void stopPlayback();
    void jumpToStart();
    void jumpToIn();
    void jumpToOut();
    void jumpToEnd();
    void seek(qlonglong positionMs);

    void startScanBackward();
    void startScanForward();
    void stopScan();
    void stepFrames(int frameCount);

    void toggleStartMode();
    void toggleFadeOut();
    void setInPoint();
    void setOutPoint();
    void setInPointTime(qlonglong positionMs);
    void setOutPointTime(qlonglong positionMs);
    void setStartMode(PlaylistStartMode mode);
    void setEndMode(PlaylistEndMode mode);
    void setGotoTarget(qulonglong itemId);
    void setRepeatOptions(int count, PlaylistRepeatEndMode endMode);
    void setFadeIn(bool enabled, qlonglong durationMs);
    void setFadeOut(bool enabled, qlonglong durationMs);
    void setEndCrossfade(bool enabled, qlonglong durationMs);
    void setNominalVolume(int volumeTenthsDb);
    void setNominalDelayFrames(int frames);
    void setNominalEq(int lowTenthsDb, int midTenthsDb, int highTenthsDb);

    // The 33 ms session tick; public so that tests can drive it.
    void tick();

public:
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Texts of the EDIT session.
QString editTimeText(qint64 ms);
QString startModeText(PlaylistStartMode mode);
QString endModeText(PlaylistEndMode mode);
QString repeatEndModeText(PlaylistRepeatEndMode mode);

} // namespace kelmar
