#pragma once

// The ON AIR panel's widgets and display state, shared by the files that implement the panel.
#include "programpanel/programpanel.h"

#include <QPointer>
#include <QString>

#include <array>

class AudioFaderWidget;
class AudioMeterWidget;
class HardwarePanelWidget;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QVariantAnimation;
class RangeMarkerSlider;

namespace kelmar {
class AudioDelayControl;
class EqualizerEditor;
class MasterEqDial;
class MasterEqWindow;
}

// The seam the program audio controller talks to: every call goes to the panel.
class ProgramPanelAudioSeam : public kelmar::ProgramAudioPanel {
    Q_OBJECT
public:
    explicit ProgramPanelAudioSeam(ProgramPanel* panel);

    double itemVolume() const override;
    double masterVolume() const override;
    EqGains masterEq() const override;
    bool isMasterFaderAtMinimum() const override;
    void setMasterMuteState(bool explicitlyMuted, bool effectivelyMuted) override;
    void setItemInputSignalState(bool active, bool clipped) override;
    bool setItemMeterLevels(double leftDb, double rightDb, bool clipped) override;
    bool setMasterMeterLevels(double leftDb, double rightDb, bool clipped) override;
    bool setBgmMeterLevels(double leftDb, double rightDb, bool clipped) override;
    void resetAudioMeters() override;

private:
    ProgramPanel* m_panel;
};

// The seven rates of the playback rate module, in button order.
inline constexpr std::array<double, 7> kPlaybackRates = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};

struct ProgramPanel::Impl {
    ControllerOperations* operations = nullptr;
    ProgramPanelAudioSeam* seam = nullptr;

    // Header, monitor, file line, seek bar.
    QWidget* monitor = nullptr;
    QLabel* sectionTitle = nullptr;
    QToolButton* backgroundColorButton = nullptr;
    QMenu* backgroundColorMenu = nullptr;
    QAction* backgroundTitleAction = nullptr;
    std::array<QAction*, 4> colorActions{};
    QAction* otherColorAction = nullptr;
    QLabel* fileLabel = nullptr;
    RangeMarkerSlider* seekBar = nullptr;

    // Action bar.
    QWidget* actionPanel = nullptr;
    QWidget* transportPanel = nullptr;
    QWidget* ftbPanel = nullptr;
    QWidget* effectsPanel = nullptr;
    QPushButton* offAir = nullptr;
    QPushButton* play = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* ftb = nullptr;
    QPushButton* dskOnButton = nullptr;
    QPushButton* dskPlayButton = nullptr;
    QPushButton* dskPauseButton = nullptr;

    // Modules.
    HardwarePanelWidget* remainingModule = nullptr;
    QPushButton* totalModeButton = nullptr;
    QLabel* remainingTime = nullptr;
    HardwarePanelWidget* endModeModule = nullptr;
    QLabel* endModeValue = nullptr;
    HardwarePanelWidget* rateModule = nullptr;
    std::array<QPushButton*, 7> rateButtons{};
    HardwarePanelWidget* bgmModule = nullptr;
    QLabel* bgmItemLabel = nullptr;
    QLabel* bgmSignal = nullptr;
    QPushButton* bgmStop = nullptr;
    QPushButton* bgmPlay = nullptr;
    QPushButton* bgmPause = nullptr;
    QPushButton* bgmFaderButton = nullptr;
    FadeControlWidgets bgmFadeIn;
    FadeControlWidgets bgmFadeOut;
    QTimer* bgmBlinkTimer = nullptr;
    HardwarePanelWidget* navigationPanel = nullptr;
    QPushButton* navigationPrevious = nullptr;
    QLabel* navigationPosition = nullptr;
    QPushButton* navigationNext = nullptr;
    HardwarePanelWidget* timerModule = nullptr;
    QLabel* timerTitle = nullptr;
    QLabel* timerRemaining = nullptr;
    QPushButton* timerSettings = nullptr;
    QPushButton* timerStart = nullptr;
    QPushButton* timerPause = nullptr;
    QPushButton* timerReset = nullptr;

    // Audio strip.
    HardwarePanelWidget* strip = nullptr;
    QLabel* itemFaderLabel = nullptr;
    AudioFaderWidget* itemFader = nullptr;
    AudioFaderWidget* bgmFader = nullptr;
    QWidget* itemMeterContainer = nullptr;
    AudioMeterWidget* itemMeter = nullptr;
    QLabel* itemInputSignal = nullptr;
    AudioMeterWidget* bgmMeter = nullptr;
    QLabel* masterFaderLabel = nullptr;
    AudioFaderWidget* masterFader = nullptr;
    AudioMeterWidget* masterMeter = nullptr;
    QPushButton* mute = nullptr;
    FadeControlWidgets itemFadeIn;
    FadeControlWidgets itemFadeOut;
    FadeControlWidgets masterFadeIn;
    FadeControlWidgets masterFadeOut;
    QPushButton* itemEqButton = nullptr;
    kelmar::AudioDelayControl* itemDelay = nullptr;
    QPushButton* masterEqButton = nullptr;
    kelmar::AudioDelayControl* masterDelay = nullptr;
    QVariantAnimation* fadeAnimation = nullptr;

    // Equalisers.
    std::array<int, 3> itemEqTenthsDb{};
    std::array<double, 3> masterEqDb{};
    kelmar::EqualizerEditor* itemEqWindow = nullptr;
    kelmar::MasterEqWindow* masterEqWindow = nullptr;
    std::array<kelmar::MasterEqDial*, 3> masterDials{}; // LOW, MID, HIGH
    std::array<QLabel*, 3> masterValueLabels{};
    QPushButton* masterResetButton = nullptr;

    // Panel state.
    QColor playerBackgroundColor = Qt::black;
    double playbackRate = 1.0;
    bool hasMedia = false;
    bool ftbControlsVisible = true;
    bool ftbActive = false; // the state logged, apart from the button's blink
    bool bgmFaderModeAvailable = false;
    bool bgmFaderModeActive = false;
    bool documentNavigationShown = false;
    bool documentNavigationBusy = false;
    bool documentPreviousAvailable = false;
    bool documentNextAvailable = false;
    int documentPosition = 0;
    int documentCount = 0;
    DocumentKind documentKind = DocumentKind::PowerPoint;
    int dskState = 0;
    bool dskReady = false;
    bool dskQueued = false;
    bool dskOn = false;
    bool dskPlaying = false;
    bool dskPlaybackAvailable = true;
    double rememberedItemGain = 1.0;
    bool itemLevelOverridden = false;
    ManualFadeTarget manualFadeTarget = ManualFadeTarget::None;
    QPointer<QPushButton> manualFadeButton;

    // Playout display.
    qint64 remainingMs = 0;
    bool remainingLive = false;
    qint64 totalRemainingMs = 0;
    bool totalRemainingKnown = false;
    bool totalRemainingInfinite = false;
    PlaylistItemSettings endModeSettings;
    bool endModeSettingsKnown = false;
    int repeatsDone = 0;
    QString onAirFileText;
    QString onAirFileDetail;
    bool errorShown = false;
    QString errorText;

    // Audio display.
    bool itemSignalActive = false;
    bool itemSignalClipped = false;

    // Modules.
    int bgmPresentation = 0;
    QString bgmLabel;
    QString bgmItem;
    QString bgmDetail;
    int bgmFadeState = 0;
    bool bgmFadedOut = false;
    bool bgmBlinkPhase = false;
    bool bgmSignalActive = false;
    bool bgmSignalClipped = false;
    QString dskLabel;
    QString dskDetail;
    QJsonObject operatorTimerState;
    QString playPauseShortcutText;
};

// The remaining-time text: HH:MM:SS.cc with hours past 99 in full.
QString formatRemainingTime(qint64 ms);
