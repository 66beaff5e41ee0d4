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

std::function<QDateTime()> MainController::Impl::macroWallClock(kelmar::NetworkTimeClock* clock)
{
    QPointer<kelmar::NetworkTimeClock> guarded(clock);
    return [guarded] { return guarded ? guarded->currentDateTime() : QDateTime::currentDateTime(); };
}

void MainController::Impl::initializeMacros()
{
    MacroRunner::Dependencies dependencies;
    macroClock = macroWallClock(playlistPanel ? playlistPanel->clock() : nullptr);
    dependencies.clock = macroClock;
    macroRunner = new MacroRunner(model, operations, dependencies, this);

    using A = ControllerOperations;
    using R = ControllerOperations::Result;
    // Cue, take and transport answer through the playout's macro requests; their later outcomes
    // reach the runner through the playout's macro signals.
    using P = kelmar::ProgramPlayoutController;
    const QPointer<P> onAir = playout;
    operations->bind(A::MacroCue, this, [onAir](qulonglong requestId, qulonglong itemId) {
        return onAir && onAir->requestMacroCue(requestId, itemId);
    });
    operations->bind(A::MacroTake, this,
                     [onAir](qulonglong requestId, qulonglong itemId, bool requireReady, bool crossfade, qlonglong ms) {
                         return onAir && onAir->requestMacroTake(requestId, itemId, requireReady, crossfade, ms);
                     });
    operations->bind(A::CancelMacroRequests, this, [onAir] {
        if (onAir)
            onAir->releaseMacroStandbyReservation();
    });
    operations->bind(A::MacroItemSettings, this, [this](qulonglong itemId, const QJsonObject& patch) {
        const std::optional<PlaylistItemRecord> item = model->item(itemId);
        if (!item)
            return false;
        PlaylistItemSettings settings;
        if (!applyItemSettingsPatch(item->settings, patch, &settings, nullptr))
            return false;
        return model->setItemSettings(itemId, settings);
    });
    operations->bind(A::MacroRuntimeSetting, this, [this](const QString& name, double value) -> R {
        if (!std::isfinite(value))
            return {A::InvalidArguments};
        return {applyMacroRuntimeSetting(name, value) ? A::Invoked : A::Rejected};
    });
    operations->bind(A::MacroTransport, this, [onAir](qulonglong requestId, const QString& operation) {
        return onAir && onAir->requestMacroTransport(requestId, operation);
    });

    if (playout) {
        connect(playout, &P::macroIntervention, macroRunner, &MacroRunner::interrupt);
        connect(playout, &P::macroRequestFinished, macroRunner, &MacroRunner::finishRequest);
        connect(playout, &P::macroReservationFailed, macroRunner, &MacroRunner::fail);
    }
    connect(macroRunner, &MacroRunner::stateChanged, this, [this] {
        updateMacroStatus();
        if (macroRunner->state() == MacroRunner::Error && userInfo)
            userInfo->showWarningText(QStringLiteral("MACRO"),
                                      macroTextInLanguage(macroRunner->statusText(), macroTextsJapanese()));
    });
    connect(macroRunner, &MacroRunner::progressChanged, this, [this] { updateMacroStatus(); });

    // The single editor window, from which the operator starts macros.
    if (toolsMenu) {
        macroEditorAction = toolsMenu->addAction(QString());
        macroEditorAction->setObjectName(QStringLiteral("macroEditorAction"));
        connect(macroEditorAction, &QAction::triggered, this, [this] { showMacroEditor(); });
        toolsMenu->addSeparator();
    }
}

bool MainController::Impl::applyMacroRuntimeSetting(const QString& name, double value)
{
    // Nested requests are the macro's own, logged and watched as such.
    const auto request = [this](ControllerOperations::Action action, const QVariant& argument) {
        OperationSourceScope scope(MacroRunner::kOperationSource);
        return operations->invoke(action, {argument}).status == ControllerOperations::Invoked;
    };
    if (name == QLatin1String("playbackRate"))
        return playout && playout->requestMacroPlaybackRate(value);
    if (name == QLatin1String("mute")) {
        if (value != 0.0 && value != 1.0)
            return false;
        return request(ControllerOperations::MasterMute, QVariant::fromValue(value == 1.0));
    }
    const bool master = name == QLatin1String("masterVolume");
    if (!master && name != QLatin1String("itemVolume"))
        return false;
    if (std::floor(value) != value || value < -960.0 || value > 60.0)
        return false;
    return request(master ? ControllerOperations::SetMasterVolume : ControllerOperations::SetItemVolume,
                   QVariant::fromValue(int(value)));
}

QString MainController::Impl::macroStatusText(const QString& macroName, const QString& statusText, int stepIndex,
                                              qint64 remainingWaitMs)
{
    return QStringLiteral("%1 — %2 (#%3)  %4 s")
        .arg(macroName, statusText)
        .arg(stepIndex + 1)
        .arg(double(remainingWaitMs) / 1000.0, 0, 'f', 1);
}

void MainController::Impl::createMacroStatusBar(QBoxLayout* layout)
{
    auto* bar = new QWidget(controllerWindow);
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
    if (macroRunner)
        connect(stop, &QPushButton::clicked, macroRunner, &MacroRunner::stop);
    layout->addWidget(bar);
    updateMacroStatus();
}

bool MainController::Impl::macroTextsJapanese() const
{
    return languageManager && languageManager->language() == kelmar::UiLanguage::Japanese;
}

void MainController::Impl::updateMacroStatus()
{
    const bool japanese = macroTextsJapanese();
    // Chosen by language like the editor's own texts.
    if (macroEditorAction)
        macroEditorAction->setText(japanese ? QStringLiteral("マクロエディター…") : QStringLiteral("Macro Editor…"));
    if (!macroStatusBar || !macroStatusLabel || !macroStopButton)
        return;
    macroStopButton->setText(japanese ? QStringLiteral("マクロ停止") : QStringLiteral("Stop Macro"));
    if (!macroRunner) {
        macroStatusBar->hide();
        return;
    }
    macroStatusLabel->setText(macroStatusText(macroRunner->currentMacro().name,
                                              macroTextInLanguage(macroRunner->statusText(), japanese),
                                              macroRunner->currentStepIndex(), macroRunner->remainingWaitMs()));
    const bool active = macroRunner->isActive();
    macroStopButton->setEnabled(active);
    macroStatusBar->setVisible(active || macroRunner->state() == MacroRunner::Error);
}

void MainController::Impl::showMacroEditor()
{
    if (!model || !macroRunner || shuttingDown)
        return;
    if (!macroEditor) {
        auto* editor = new MacroEditorWindow(model, macroRunner);
        editor->setObjectName(QStringLiteral("macroEditorWindow"));
        editor->setLanguageManager(languageManager);
        connect(editor, &MacroEditorWindow::saveRequested, this, [this] { exportPlaylist(); });
        connect(editor, &MacroEditorWindow::addFilesRequested, this,
                [this](int playlistNumber) { showAddMediaDialogFor(playlistNumber); });
        macroEditor = editor;
    }
    macroEditor->show();
    macroEditor->raise();
    macroEditor->activateWindow();
}
