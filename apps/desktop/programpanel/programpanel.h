/*
 * Joins two directions of traffic in one widget: setters bring playout, BGM, DSK, FTB, document
 * and timer state in, while signals and controller operations carry the operator's gestures out.
 * Widgets and state sit in a private Impl, which keeps the widget classes out of this header.
 * Three sources move the ITEM fader, namely the level set for the item, automatic fade factors and
 * the operator, and the private fade methods settle which of them holds it. Volumes are read as
 * linear gains, while fader levels and item equaliser bands are set in tenths of a decibel.
 */
#pragma once

#include "audio/programaudiopanel.h"
#include "operations/controllershortcuts.h"
#include "operations/onairdisplay.h"
#include "playlist/playlisttypes.h"

#include <QColor>
#include <QJsonObject>
#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QDoubleSpinBox;
class QPushButton;
class QToolButton;

namespace kelmar {

class ControllerOperations;

// The ON AIR column of the controller window: program monitor, file line, seek bar, remaining time,
// end mode, playback rate, BGM, document navigation, the audio strip, the operator timer and the
// action bar. The playout, audio and main controllers drive its displays; the panel turns gestures
// into request signals and operator actions and decides nothing about playout itself.
class ProgramPanel : public QWidget, public ProgramPanelShortcutHints, public kelmar::OnAirDisplay {
    Q_OBJECT
public:
    // One animation serves both faders, so a single target is held at a time; setItemFaderLevel
    // reads it to stop an ITEM fade while leaving a MASTER fade running.
    enum class ManualFadeTarget : int { None = 0, ItemFader = 1, MasterFader = 2 };
    enum class DocumentKind : int { PowerPoint = 0, Pdf = 1 };

    // One fade control: a button with its duration spin box and arrow buttons.
    struct FadeControlWidgets {
        // applyBgmFaderMode shows or hides the ITEM and BGM fade groups through their containers,
        // so everything in a group must sit inside this widget.
        QWidget* container = nullptr;
        QPushButton* button = nullptr;
        QWidget* durationControl = nullptr;
        QDoubleSpinBox* spinBox = nullptr;
        QToolButton* increaseButton = nullptr;
        QToolButton* decreaseButton = nullptr;
        // Follows the spin box through valueChanged. A manual fade reads it once at its start, so
        // an edit during a running fade counts from the next one.
        double durationSeconds = 3.0;
    };

    explicit ProgramPanel(QWidget* parent = nullptr, ControllerOperations* operations = nullptr);
    // Must be defined where Impl is complete, because the unique_ptr member deletes it; an inline
    // default here would see an incomplete type.
    ~ProgramPanel() override;

    ControllerOperations* operations() const override;
    // What the program audio controller drives; lives as the panel's child.
    kelmar::ProgramAudioPanel* audioPanel() const override;
    QWidget* onAirMonitor() const override;
    void connectRequests(QObject* receiver, const kelmar::OnAirDisplayRequests& requests) override;

    // Playout display.
    void setPlaybackState(bool hasMedia, bool playing) override;
    void setRemainingTime(qint64 ms) override;
    void setRemainingTimeLive() override;
    void setRemainingTotal(qint64 ms) override;
    void setRemainingTotalInfinite() override;
    void clearRemainingTotal() override;
    bool isRemainingTotalMode() const override;
    void loadRemainingTotalMode();
    void setEndModeSettings(const PlaylistItemSettings& settings, int repeatsDone) override;
    void clearEndMode() override;
    void setOnAirFile(const QString& text, const QString& detail) override;
    void clearOnAirFile() override;
    void showError(const QString& message) override;
    void clearError() override;
    void setSeekDuration(qint64 ms) override;
    void setSeekPosition(qint64 ms) override;
    void setSeekMarkers(std::optional<qint64> inMs, std::optional<qint64> outMs) override;
    void clearSeekMarkers() override;
    qint64 seekBarPosition() const override;
    bool isSeekBarDragging() const override;
    void setPlaybackRate(double rate) override;
    void setPlaybackRateButtonsEnabled(bool enabled) override;
    void setPlaybackRateControlsVisible(bool visible);
    // Remaining, file, modes, rate and pages, as the operator monitor shows them.
    QStringList transportSummary() const;

    // Audio controls.
    double itemVolume() const override;
    double bgmVolume() const override;
    double masterVolume() const;
    kelmar::ProgramAudioPanel::EqGains masterEq() const;
    // Moves the fader with its signals blocked, so a value set by a controller does not come back
    // as if the operator had moved it.
    void setBgmVolume(double linearGain) override;
    // Sets the item's reference level, in tenths of a decibel (-60 for -6.0 dB). This also gives
    // the fader back to automatic fades after the operator had taken it over.
    void setItemFaderLevel(int tenthsDb) override;
    // Scales the reference level from setItemFaderLevel; ignored while the operator holds the
    // fader.
    void setItemFadeFactor(double factor) override;
    bool isMasterFaderAtMinimum() const;
    void setMasterMuteState(bool explicitlyMuted, bool effectivelyMuted);
    void setBgmFaderModeAvailable(bool available) override;
    bool isBgmFaderModeActive() const override;
    qint64 bgmFadeInDurationMs() const override;
    qint64 bgmFadeOutDurationMs() const override;
    bool setItemMeterLevels(double leftDb, double rightDb, bool clipped);
    bool setMasterMeterLevels(double leftDb, double rightDb, bool clipped);
    bool setBgmMeterLevels(double leftDb, double rightDb, bool clipped);
    void resetAudioMeters();
    void setItemInputSignalState(bool active, bool clipped);
    void setItemDelayFrames(int frames) override;
    int itemDelayFrames() const override;
    // Bands come in the order LOW, MID, HIGH. They are stored and shown without emitting
    // itemEqChanged, which the editor window's callback emits itself.
    void setItemEq(const std::array<int, 3>& tenthsDb) override;
    std::array<int, 3> itemEq() const override;
    void showItemEqWindow();
    void showMasterEqWindow();
    // Call this after the master gains, the language or the plug-in state change: it refreshes the
    // button and, once made, the window's texts.
    void updateMasterEqState();

    // Modules.
    void setBgmPresentation(int state, const QString& label, const QString& item, const QString& detail,
                            bool fadedOut) override;
    void setBgmFadeState(int fadeState, bool fadedOut) override;
    void setBgmSignalState(bool active, bool clipped) override;
    void setDskState(int state, const QString& label, const QString& detail) override;
    void setDskActive(bool on) override;
    void setDskQueued(bool queued) override;
    void setDskPlayback(bool playing, bool available) override;
    void setDskReady(bool ready) override;
    void setFtbActive(bool active) override;
    void setFtbBlinkLit(bool lit) override;
    void setFtbControlsVisible(bool visible);
    void setOffAirButtonVisible(bool visible);
    void setPowerPointNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position, int count,
                                 bool busy) override;
    void setPdfNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position, int count,
                          bool busy) override;
    void updateOperatorTimer(const QJsonObject& timer);
    void setPlayerBackgroundColor(const QColor& color);
    void setPlayPauseShortcutHint(const QString& shortcutText) override;

    void retranslateUi();

signals:
    void offAirRequested();
    void playRequested();
    void pauseRequested();
    void ftbRequested();
    void dskToggleRequested();
    void dskPlayRequested();
    void dskPauseRequested();
    void seekRequested(qlonglong positionMs);
    void playbackRateRequested(double rate);
    void powerPointPreviousRequested();
    void powerPointNextRequested();
    void bgmStopRequested();
    void bgmPlayRequested();
    void bgmPauseRequested();
    void operatorTimerStartRequested();
    void operatorTimerPauseRequested();
    void operatorTimerResetRequested();
    void operatorTimerSettingsRequested();
    void playerBackgroundRequested(QColor color);
    void itemVolumeChanged(double linearGain);
    void bgmVolumeChanged(double linearGain);
    void masterVolumeChanged(double linearGain);
    void itemDelayChanged(int frames);
    void masterDelayChanged(int frames);
    // Emitted by the MasterMute action after it is granted; setMasterMuteState updates the button
    // without emitting it.
    void masterMuteChanged(bool muted);
    // In decibels, while setItemEq takes tenths: a band of 25 is sent as 2.5.
    void itemEqChanged(double lowDb, double midDb, double highDb);
    // The dials work in half-decibel steps, and one reset sends a single 0, 0, 0.
    void masterEqChanged(double lowDb, double midDb, double highDb);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Impl;

    void buildHeaderAndMenu();
    void buildActionBar();
    void buildModules();
    void buildAudioStrip();
    void buildOperatorTimer();
    void layOut();
    void connectControls();
    // Needs the faders, fade groups, EQ and mute buttons built first, since it connects to them
    // and captures their pointers.
    void registerOperations();
    void setKeyboardOrder();
    FadeControlWidgets makeFadeControl(const QString& prefix, const QString& text, QWidget* parent);

    void updateRemainingTime();
    void updateFileLabel();
    void applyBgmFaderMode(bool checked);
    void takeOverFader(QWidget* fader);
    void stopManualFade();
    void startManualFade(QWidget* fader, QPushButton* button, double durationSeconds, double endGain,
                         ManualFadeTarget target);
    void followVstService();
    void updateDocumentNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position, int count,
                                  bool busy);
    void chooseOtherBackgroundColor();
    void retranslateFadeControl(const FadeControlWidgets& group, const QString& target, const QString& direction);

    std::unique_ptr<Impl> d;
};

} // namespace kelmar
