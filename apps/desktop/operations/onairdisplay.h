#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace kelmar {

class ControllerOperations;

struct PlaylistItemSettings;

class ProgramAudioPanel;

// The operator's requests on the ON AIR display; a handler left empty is not connected.
struct OnAirDisplayRequests {
    std::function<void(qlonglong)> seek;
    std::function<void(double)> playbackRate;
    std::function<void()> documentNext;
    std::function<void()> documentPrevious;
    std::function<void(double)> bgmVolume;
    std::function<void()> bgmStop;
    std::function<void()> bgmPlay;
    std::function<void()> bgmPause;
};

// What the ON AIR control shows on and reads from the program panel. The panel implements it, so
// the control drives its displays without knowing the widget; it sits here, below both, so that the
// panel links none of the control's engines.
class OnAirDisplay {
public:
    virtual ~OnAirDisplay();

    // The dispatcher the display's actions go through; null without one.
    virtual ControllerOperations* operations() const = 0;
    // What the program audio controller drives; null without one.
    virtual ProgramAudioPanel* audioPanel() const = 0;
    // Where the PROGRAM picture is shown inside the panel; null without one.
    virtual QWidget* onAirMonitor() const = 0;
    // Connects the handlers for as long as receiver lives.
    virtual void connectRequests(QObject* receiver, const OnAirDisplayRequests& requests) = 0;

    // Playout display.
    virtual void setPlaybackState(bool hasMedia, bool playing) = 0;
    virtual void setRemainingTime(qint64 ms) = 0;
    virtual void setRemainingTimeLive() = 0;
    virtual void setRemainingTotal(qint64 ms) = 0;
    virtual void setRemainingTotalInfinite() = 0;
    virtual void clearRemainingTotal() = 0;
    virtual bool isRemainingTotalMode() const = 0;
    virtual void setEndModeSettings(const PlaylistItemSettings& settings, int repeatsDone) = 0;
    virtual void clearEndMode() = 0;
    virtual void setOnAirFile(const QString& text, const QString& detail) = 0;
    virtual void clearOnAirFile() = 0;
    virtual void showError(const QString& message) = 0;
    virtual void clearError() = 0;
    virtual void setSeekDuration(qint64 ms) = 0;
    virtual void setSeekPosition(qint64 ms) = 0;
    virtual void setSeekMarkers(std::optional<qint64> inMs, std::optional<qint64> outMs) = 0;
    virtual void clearSeekMarkers() = 0;
    virtual qint64 seekBarPosition() const = 0;
    virtual bool isSeekBarDragging() const = 0;
    virtual void setPlaybackRate(double rate) = 0;
    virtual void setPlaybackRateButtonsEnabled(bool enabled) = 0;

    // Audio controls.
    virtual double itemVolume() const = 0;
    virtual double bgmVolume() const = 0;
    virtual void setBgmVolume(double linearGain) = 0;
    virtual void setItemFaderLevel(int tenthsDb) = 0;
    virtual void setItemFadeFactor(double factor) = 0;
    virtual void setBgmFaderModeAvailable(bool available) = 0;
    virtual bool isBgmFaderModeActive() const = 0;
    virtual qint64 bgmFadeInDurationMs() const = 0;
    virtual qint64 bgmFadeOutDurationMs() const = 0;
    virtual void setItemDelayFrames(int frames) = 0;
    virtual int itemDelayFrames() const = 0;
    virtual void setItemEq(const std::array<int, 3>& tenthsDb) = 0;
    virtual std::array<int, 3> itemEq() const = 0;

    // Modules: BGM, DSK, fade to black, document navigation.
    virtual void setBgmPresentation(int state, const QString& label, const QString& item, const QString& detail,
                                    bool fadedOut) = 0;
    virtual void setBgmFadeState(int fadeState, bool fadedOut) = 0;
    virtual void setBgmSignalState(bool active, bool clipped) = 0;
    virtual void setDskState(int state, const QString& label, const QString& detail) = 0;
    virtual void setDskActive(bool on) = 0;
    virtual void setDskQueued(bool queued) = 0;
    virtual void setDskPlayback(bool playing, bool available) = 0;
    virtual void setDskReady(bool ready) = 0;
    virtual void setFtbActive(bool active) = 0;
    // The FTB button's blink while a fade runs: its look only, not the fade's state.
    virtual void setFtbBlinkLit(bool lit) = 0;
    virtual void setPowerPointNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position,
                                         int count, bool busy) = 0;
    virtual void setPdfNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position, int count,
                                  bool busy) = 0;
};

} // namespace kelmar
