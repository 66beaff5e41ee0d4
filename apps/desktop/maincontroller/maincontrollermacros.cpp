/*
 * Connects the macro runner to the playout, the playlist model and the controller's operations,
 * and gives the operator a status bar, a stop button and an editor window. initializeMacros()
 * creates the runner and binds the operations; playout outcomes return to the runner as signals.
 * The runner's state and progress signals lead to updateMacroStatus(), which works out the bar and
 * the editor entry's text afresh from the runner and the language. The Tools menu must exist
 * before initializeMacros(), and the runner before createMacroStatusBar(), or the editor entry and
 * the stop button's connection are left out.
 */
#include "maincontroller/maincontroller_p.h"

#include "macros/macrorunner.h"
#include "macros/ui/macroeditorwindow.h"
#include "macros/ui/macrosteptablemodel.h"
#include "playlist/macrovalidation.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"
#include "services/networktimeclock.h"

#include <QAction>
#include <QBoxLayout>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cmath>

namespace kelmar {

std::function<QDateTime()> MainController::Impl::MacroControls::macroWallClock(kelmar::NetworkTimeClock* clock)
{
    // The returned function may outlive the clock, so it holds a guarded pointer and tests it on
    // each call. With no clock, or once the clock is destroyed, it gives the computer's own time.
    QPointer<kelmar::NetworkTimeClock> guarded(clock);
    return [guarded] { return guarded ? guarded->currentDateTime() : QDateTime::currentDateTime(); };
}

void MainController::Impl::MacroControls::initializeMacros()
{
    MacroRunner::Dependencies dependencies;
    macroClock = macroWallClock(d.playlistPanel ? d.playlistPanel->clock() : nullptr);
    dependencies.clock = macroClock;
    d.macroRunner = new MacroRunner(d.model, d.operations, dependencies, &d);

    using A = ControllerOperations;
    using R = ControllerOperations::Result;
    // Cue, take and transport answer through the playout's macro requests; their later outcomes
    // reach the runner through the playout's macro signals.
    using P = kelmar::ProgramPlayoutController;
    // The handlers below copy this guarded pointer, so a request made after the playout is gone
    // returns false instead of reaching a dead object.
    const QPointer<P> onAir = d.playout;
    d.operations->bind(A::MacroCue, &d, [onAir](qulonglong requestId, qulonglong itemId) {
        return onAir && onAir->requestMacroCue(requestId, itemId);
    });
    d.operations->bind(A::MacroTake, &d,
                     [onAir](qulonglong requestId, qulonglong itemId, bool requireReady, bool crossfade, qlonglong ms) {
                         return onAir && onAir->requestMacroTake(requestId, itemId, requireReady, crossfade, ms);
                     });
    d.operations->bind(A::CancelMacroRequests, &d, [onAir] {
        if (onAir)
            onAir->releaseMacroStandbyReservation();
    });
    d.operations->bind(A::MacroItemSettings, &d, [this](qulonglong itemId, const QJsonObject& patch) {
        const std::optional<PlaylistItemRecord> item = d.model->item(itemId);
        if (!item)
            return false;
        // The patch is applied to a separate settings value, and the model is written only when
        // the whole patch was accepted. A missing item or a refused patch leaves the playlist as
        // it was.
        PlaylistItemSettings settings;
        if (!applyItemSettingsPatch(item->settings, patch, &settings, nullptr))
            return false;
        return d.model->setItemSettings(itemId, settings);
    });
    d.operations->bind(A::MacroRuntimeSetting, &d, [this](const QString& name, double value) -> R {
        // NaN and infinity are answered as InvalidArguments before the name is looked at. A finite
        // value that cannot be applied, or an unknown name, comes back as Rejected.
        if (!std::isfinite(value))
            return {A::InvalidArguments};
        return {applyMacroRuntimeSetting(name, value) ? A::Invoked : A::Rejected};
    });
    d.operations->bind(A::MacroTransport, &d, [onAir](qulonglong requestId, const QString& operation) {
        return onAir && onAir->requestMacroTransport(requestId, operation);
    });

    if (d.playout) {
        QObject::connect(d.playout, &P::macroIntervention, d.macroRunner, &MacroRunner::interrupt);
        QObject::connect(d.playout, &P::macroRequestFinished, d.macroRunner, &MacroRunner::finishRequest);
        QObject::connect(d.playout, &P::macroReservationFailed, d.macroRunner, &MacroRunner::fail);
    }
    QObject::connect(d.macroRunner, &MacroRunner::stateChanged, &d, [this] {
        updateMacroStatus();
        if (d.macroRunner->state() == MacroRunner::Error && d.userInfo)
            d.userInfo->showWarningText(QStringLiteral("MACRO"),
                                      macroTextInLanguage(d.macroRunner->statusText(), macroTextsJapanese()));
    });
    QObject::connect(d.macroRunner, &MacroRunner::progressChanged, &d, [this] { updateMacroStatus(); });

    // The single editor window, from which the operator starts macros.
    if (d.menus.toolsMenu) {
        // Created without text; updateMacroStatus() supplies it in the current language.
        macroEditorAction = d.menus.toolsMenu->addAction(QString());
        macroEditorAction->setObjectName(QStringLiteral("macroEditorAction"));
        QObject::connect(macroEditorAction, &QAction::triggered, &d, [this] { showMacroEditor(); });
        d.menus.toolsMenu->addSeparator();
    }
}

// The playback rate goes straight to the playout, while mute and the two volumes become nested
// controller operations. False means an unknown name, a value out of range or a request that was
// not carried out.
bool MainController::Impl::MacroControls::applyMacroRuntimeSetting(const QString& name, double value)
{
    // Nested requests are the macro's own, logged and watched as such.
    const auto request = [this](ControllerOperations::Action action, const QVariant& argument) {
        // The scope has to stay alive until invoke() returns, because the source applies only
        // during its lifetime.
        OperationSourceScope scope(MacroRunner::kOperationSource);
        return d.operations->invoke(action, {argument}).status == ControllerOperations::Invoked;
    };
    if (name == QLatin1String("playbackRate"))
        return d.playout && d.playout->requestMacroPlaybackRate(value);
    if (name == QLatin1String("mute")) {
        // Only exactly 0 and 1 are accepted, so 0.5 is refused rather than rounded to a state.
        if (value != 0.0 && value != 1.0)
            return false;
        return request(ControllerOperations::MasterMute, QVariant::fromValue(value == 1.0));
    }
    const bool master = name == QLatin1String("masterVolume");
    if (!master && name != QLatin1String("itemVolume"))
        return false;
    // Volumes are whole numbers from -960 to 60: -125 passes, while -12.5 and 61 are refused. The
    // int conversion below therefore loses nothing.
    if (std::floor(value) != value || value < -960.0 || value > 60.0)
        return false;
    return request(master ? ControllerOperations::SetMasterVolume : ControllerOperations::SetItemVolume,
                   QVariant::fromValue(int(value)));
}

QString MainController::Impl::MacroControls::macroStatusText(const QString& macroName, const QString& statusText, int stepIndex,
                                              qint64 remainingWaitMs)
{
    // The step index counts from zero but is shown from one, and the wait is shown in seconds with
    // one decimal. Index 2 with 1540 ms left ends in "(#3)  1.5 s".
    return QStringLiteral("%1 — %2 (#%3)  %4 s")
        .arg(macroName, statusText)
        .arg(stepIndex + 1)
        .arg(double(remainingWaitMs) / 1000.0, 0, 'f', 1);
}

void MainController::Impl::MacroControls::createMacroStatusBar(QBoxLayout* layout)
{
    auto* bar = new QWidget(d.controllerWindow);
    bar->setObjectName(QStringLiteral("macroStatusBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(kelmar::scaledPixels(12), 2, kelmar::scaledPixels(12), 2);
    auto* label = new QLabel(bar);
    label->setObjectName(QStringLiteral("macroStatusLabel"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    auto* stop = new QPushButton(bar);
    stop->setObjectName(QStringLiteral("macroStopButton"));
    row->addWidget(stop, 0);
    macroStatusBar = bar;
    macroStatusLabel = label;
    macroStopButton = stop;
    // The button is connected only if the runner already exists at this point.
    if (d.macroRunner)
        QObject::connect(stop, &QPushButton::clicked, d.macroRunner, &MacroRunner::stop);
    layout->addWidget(bar);
    // Sets the first texts and decides whether the new bar is visible at all.
    updateMacroStatus();
}

bool MainController::Impl::MacroControls::macroTextsJapanese() const
{
    // Without a language manager the macro texts are English.
    return d.languageManager && d.languageManager->language() == kelmar::UiLanguage::Japanese;
}

// Runs on runner signals, after the bar is created and on a language change, so it must cope with
// a missing bar or runner. The menu entry is handled first because it needs neither.
void MainController::Impl::MacroControls::updateMacroStatus()
{
    const bool japanese = macroTextsJapanese();
    // Chosen by language like the editor's own texts.
    if (macroEditorAction)
        macroEditorAction->setText(japanese ? QStringLiteral("マクロエディター…") : QStringLiteral("Macro Editor…"));
    if (!macroStatusBar || !macroStatusLabel || !macroStopButton)
        return;
    macroStopButton->setText(japanese ? QStringLiteral("マクロ停止") : QStringLiteral("Stop Macro"));
    if (!d.macroRunner) {
        macroStatusBar->hide();
        return;
    }
    macroStatusLabel->setText(macroStatusText(d.macroRunner->currentMacro().name,
                                              macroTextInLanguage(d.macroRunner->statusText(), japanese),
                                              d.macroRunner->currentStepIndex(), d.macroRunner->remainingWaitMs()));
    const bool active = d.macroRunner->isActive();
    macroStopButton->setEnabled(active);
    // The bar also stays up in the Error state, so that the message can still be read after the
    // macro has ended.
    macroStatusBar->setVisible(active || d.macroRunner->state() == MacroRunner::Error);
}

void MainController::Impl::MacroControls::showMacroEditor()
{
    if (!d.model || !d.macroRunner || d.shutdown.shuttingDown)
        return;
    // The window is built on first use and later calls bring the same one back. Its save and
    // add-file requests are passed to the controller's existing playlist export and media dialog.
    if (!macroEditor) {
        auto* editor = new MacroEditorWindow(d.model, d.macroRunner);
        editor->setObjectName(QStringLiteral("macroEditorWindow"));
        editor->setLanguageManager(d.languageManager);
        QObject::connect(editor, &MacroEditorWindow::saveRequested, &d, [this] { d.playlistFiles.exportPlaylist(); });
        QObject::connect(editor, &MacroEditorWindow::addFilesRequested, &d,
                [this](int playlistNumber) { d.addMedia.showAddMediaDialogFor(playlistNumber); });
        macroEditor = editor;
    }
    macroEditor->show();
    // An editor that is already open may lie behind other windows, so it is raised and given focus
    // as well as shown.
    macroEditor->raise();
    macroEditor->activateWindow();
}

} // namespace kelmar
