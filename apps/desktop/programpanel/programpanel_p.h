#pragma once

// The ON AIR panel's widgets and display state, shared by the files that implement the panel.
#include "programpanel/programpanel.h"

#include <QColor>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <array>

class QAction;
class QFrame;
class QMenu;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace kelmar {
class AudioFaderWidget;
class AudioMeterWidget;
class HardwarePanelWidget;
class RangeMarkerSlider;
class AudioDelayControl;
class EqualizerEditor;
class MasterEqDial;
class MasterEqWindow;
}

namespace kelmar {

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

// The parts of the panel. Each holds its widgets and the state they show; the panel's Impl composes them.
using FadeControlWidgets = ProgramPanel::FadeControlWidgets;

// The header's background colour button and its menu, with the colour in force.
struct ProgramBackgroundMenu {
    QToolButton* button = nullptr;
    QMenu* menu = nullptr;
    QAction* titleAction = nullptr;
    std::array<QAction*, 4> colorActions{};
    QAction* otherAction = nullptr;
    QColor color = Qt::black;

    // The swatch, its texts and the check marks, after the colour in force.
    void update();
};

// The action bar's transport row (OFF AIR, PLAY, PAUSE) and the FTB panel beside it.
struct ProgramTransportRow {
    QWidget* actionPanel = nullptr;
    QWidget* transportPanel = nullptr;
    QWidget* ftbPanel = nullptr;
    QPushButton* offAir = nullptr;
    QPushButton* play = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* ftb = nullptr;
    bool ftbControlsVisible = true;
    bool ftbActive = false; // the state logged, apart from the button's blink
    QString playPauseShortcutText;
};

// The DSK strip below the modules: the layer switch and, while it is on, play and pause.
struct ProgramDskStrip {
    QWidget* effectsPanel = nullptr;
    QPushButton* onButton = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* pauseButton = nullptr;
    int state = 0;
    bool ready = false;
    bool queued = false;
    bool on = false;
    bool playing = false;
    bool playbackAvailable = true;
    QString label;
    QString detail;

    // A DSK item being prepared may already be asked for: the request queues it.
    bool acceptsToggle() const;
    void update();
};

// The remaining time module: the item's time or, in total mode, the rest of the playlist.
struct ProgramRemainingModule {
    HardwarePanelWidget* module = nullptr;
    QPushButton* totalModeButton = nullptr;
    QLabel* timeLabel = nullptr;
    qint64 ms = 0;
    bool live = false;
    qint64 totalMs = 0;
    bool totalKnown = false;
    bool totalInfinite = false;

    bool isTotalMode() const;
    // The text, its spoken name and the last-seconds mark; the item's time runs at the playback rate.
    void update(double playbackRate);
};

// The end mode module and the settings it shows.
struct ProgramEndModeModule {
    HardwarePanelWidget* module = nullptr;
    QLabel* value = nullptr;
    PlaylistItemSettings settings;
    bool known = false;
    int repeatsDone = 0;

    void update();
};

// The file line under the monitor: the item ON AIR, or the fault that stopped it.
struct ProgramFileLine {
    QLabel* label = nullptr;
    QString text;
    QString detail;
    bool errorShown = false;
    QString errorText;

    void update();
};

// The playback rate module and the rate in force.
struct ProgramRateModule {
    HardwarePanelWidget* module = nullptr;
    std::array<QPushButton*, 7> buttons{};
    double rate = 1.0;
};

// The BGM item's name, elided in the middle to the width the module leaves it: a long name or a
// larger text never widens the ON AIR column.
class BgmItemLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setName(const QString& name);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString m_name;
};

// The BGM module: transport, fades with their blink, the item and its signal lamp.
struct ProgramBgmModule {
    HardwarePanelWidget* module = nullptr;
    BgmItemLabel* itemLabel = nullptr;
    QLabel* signal = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* play = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* faderButton = nullptr;
    FadeControlWidgets fadeIn;
    FadeControlWidgets fadeOut;
    QTimer* blinkTimer = nullptr;
    bool faderModeAvailable = false;
    int presentation = 0;
    QString label;
    QString item;
    QString detail;
    int fadeState = 0;
    bool fadedOut = false;
    bool blinkPhase = false;
    bool signalActive = false;
    bool signalClipped = false;
    bool signalShown = false;

    void update();
    void updateFadeButtons();
    void showSignal();
};

// The document navigation panel of a slide show or a PDF ON AIR.
struct ProgramDocumentNavigation {
    HardwarePanelWidget* panel = nullptr;
    QPushButton* previous = nullptr;
    QLabel* positionLabel = nullptr;
    QPushButton* next = nullptr;
    bool shown = false;
    bool busy = false;
    bool previousAvailable = false;
    bool nextAvailable = false;
    int position = 0;
    int count = 0;
    ProgramPanel::DocumentKind kind = ProgramPanel::DocumentKind::PowerPoint;

    bool canStep(bool forward) const;
};

// The operator timer module and the last state the timer reported.
struct ProgramOperatorTimer {
    HardwarePanelWidget* module = nullptr;
    QLabel* title = nullptr;
    QLabel* remaining = nullptr;
    QPushButton* settings = nullptr;
    QPushButton* start = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* reset = nullptr;
    QJsonObject state;
};

// The audio strip: ITEM (or BGM) and MASTER faders with their meters, fades, EQ buttons, delays and mute.
struct ProgramAudioStrip {
    HardwarePanelWidget* panel = nullptr;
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
    bool itemSignalActive = false;
    bool itemSignalClipped = false;
    bool bgmFaderModeActive = false;
};

// A fade the operator started on the ITEM or MASTER fader, and the item level it returns to.
struct ProgramManualFade {
    QVariantAnimation* animation = nullptr;
    ProgramPanel::ManualFadeTarget target = ProgramPanel::ManualFadeTarget::None;
    QPointer<QPushButton> button;
    double rememberedItemGain = 1.0;
    bool itemLevelOverridden = false;
};

// The item and master equalisers: their gains and windows, made when first opened.
struct ProgramEqualizers {
    std::array<int, 3> itemTenthsDb{};
    std::array<double, 3> masterDb{};
    kelmar::EqualizerEditor* itemWindow = nullptr;
    kelmar::MasterEqWindow* masterWindow = nullptr;
    std::array<kelmar::MasterEqDial*, 3> masterDials{}; // LOW, MID, HIGH
    std::array<QLabel*, 3> masterValueLabels{};
    QPushButton* masterResetButton = nullptr;
};

struct ProgramPanel::Impl {
    ControllerOperations* operations = nullptr;
    ProgramPanelAudioSeam* seam = nullptr;
    QWidget* monitor = nullptr;
    QLabel* sectionTitle = nullptr;
    RangeMarkerSlider* seekBar = nullptr;
    bool hasMedia = false;

    ProgramBackgroundMenu background;
    ProgramTransportRow transport;
    ProgramDskStrip dsk;
    ProgramRemainingModule remaining;
    ProgramEndModeModule endMode;
    ProgramFileLine file;
    ProgramRateModule rate;
    ProgramBgmModule bgm;
    ProgramDocumentNavigation navigation;
    ProgramOperatorTimer timer;
    ProgramAudioStrip audio;
    ProgramManualFade fade;
    ProgramEqualizers eq;
};

// The remaining-time text: HH:MM:SS.cc with hours past 99 in full.
QString formatRemainingTime(qint64 ms);

} // namespace kelmar
