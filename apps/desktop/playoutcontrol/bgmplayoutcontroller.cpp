// The BGM transport, gains, fades, presentation and controls; the item sequence is in bgmsequence.cpp.

#include "playoutcontrol/bgmplayoutcontroller.h"

#include "audio/programaudiocontroller.h"
#include "audio/programaudiooutput.h"
#include "operations/controlleroperations.h"
#include "operations/onairdisplay.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistmodel.h"
#include "playout/bgmplayback.h"
#include "playout/dualdeckplayer.h"
#include "playoutcontrol/playouttypes.h"
#include "playoutcontrol/programplayoutcontroller_p.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kelmar {

double tenthsDbToGain(int tenthsDb)
{
    if (tenthsDb < -959)
        return 0.0;
    return std::pow(10.0, double(tenthsDb) / 200.0);
}

void BgmSignalHold::observe(qint64 nowMs, double leftDb, double rightDb, bool clipped)
{
    if (std::max(leftDb, rightDb) > -60.0)
        m_activeUntilMs = nowMs + kSignalHoldMs;
    if (clipped)
        m_clippedUntilMs = nowMs + kClipHoldMs;
}

BgmPlayoutController::BgmPlayoutController(DualDeckPlayer* player, OnAirDisplay* programPanel_,
                                           OnAirItemSource* playlistPanel_, PlaylistModel* playlistModel_,
                                           ProgramAudioController* programAudio_, UserInfoCenter* userInfo_,
                                           QObject* parent)
    : QObject(parent),
      dualDeckPlayer(player),
      programPanel(programPanel_),
      playlistPanel(playlistPanel_),
      playlistModel(playlistModel_),
      programAudio(programAudio_),
      userInfo(userInfo_),
      playback(playlistModel_)
{
    // Without a panel there is no dispatcher to bind on and nothing to show.
    if (programPanel)
        bindOperations();
    faderAnimation.setEasingCurve(QEasingCurve::Linear);
    itemFadeAnimation.setEasingCurve(QEasingCurve::Linear);
    transportAnimation.setEasingCurve(QEasingCurve::InOutSine);
    connectSignals();
    if (playlistModel)
        connect(playlistModel, &PlaylistModel::itemSettingsChanged, this,
                [this](qulonglong itemId, const PlaylistItemSettings&) {
                    if (itemId != 0 && itemId == boundItemId())
                        applyItemAudio();
                });
    faderVolume = programPanel ? std::clamp(programPanel->bgmVolume(), 0.0, 2.0) : 1.0;
    signalClock.start();
    if (dualDeckPlayer) {
        dualDeckPlayer->programAudioOutput().setBgmVolume(faderVolume);
        dualDeckPlayer->programAudioOutput().setBgmManualFadeGain(1.0);
        dualDeckPlayer->programAudioOutput().setBgmTransportGain(1.0);
    }
    updatePresentation(PresentStopped, QString());
    if (programPanel) {
        OnAirDisplayRequests requests;
        requests.bgmVolume = [this](double gain) {
            faderVolume = std::clamp(gain, 0.0, 2.0);
            cancelFaderFade();
            if (dualDeckPlayer)
                dualDeckPlayer->programAudioOutput().setBgmVolume(faderVolume);
        };
        programPanel->connectRequests(this, requests);
    }
}

BgmPlayoutController::~BgmPlayoutController() = default;

void BgmPlayoutController::bindOperations()
{
    ControllerOperations* operations = programPanel->operations();
    if (!operations)
        return;
    using Ops = ControllerOperations;
    operations->bindMember(Ops::BgmStop, this, &BgmPlayoutController::stop);
    operations->bindMember(Ops::BgmPlay, this, &BgmPlayoutController::play);
    operations->bindMember(Ops::BgmPause, this, &BgmPlayoutController::pause);
    OnAirDisplayRequests requests;
    requests.bgmStop = [operations] { operations->invoke(Ops::BgmStop, {}); };
    requests.bgmPlay = [operations] { operations->invoke(Ops::BgmPlay, {}); };
    requests.bgmPause = [operations] { operations->invoke(Ops::BgmPause, {}); };
    programPanel->connectRequests(this, requests);

    // Fade-in needs the BGM controls shown; fade-out works without them.
    struct FadeBinding {
        Ops::Action action;
        Ops::Action configured;
        bool controlsRequired;
        void (BgmPlayoutController::*fade)(qlonglong);
        qint64 (OnAirDisplay::*configuredMs)() const;
    };
    for (const FadeBinding& b :
         {FadeBinding{Ops::BgmFadeIn, Ops::BgmFadeInConfigured, true, &BgmPlayoutController::fadeIn,
                      &OnAirDisplay::bgmFadeInDurationMs},
          FadeBinding{Ops::BgmFadeOut, Ops::BgmFadeOutConfigured, false, &BgmPlayoutController::fadeOut,
                      &OnAirDisplay::bgmFadeOutDurationMs}}) {
        operations->bind<qlonglong>(b.action, this, [this, b](qlonglong durationMs) -> Ops::Result {
            if (durationMs < 0)
                return {Ops::InvalidArguments};
            (this->*b.fade)(durationMs);
            return {Ops::Invoked};
        });
        // A negative duration passes on to the handler, which calls it invalid.
        operations->setGuard<qlonglong>(b.action, this, [this, b](qlonglong durationMs) {
            return durationMs < 0 || admitFade(b.controlsRequired, false);
        });
        operations->setGuard(b.configured, this, [this, b] { return admitFade(b.controlsRequired, true); });
        operations->bind(b.configured, this, [this, b] {
            if (programPanel)
                (this->*b.fade)((programPanel->*b.configuredMs)());
        });
    }
}

void BgmPlayoutController::connectSignals()
{
    // The animations keep the gains the controller and the panel show; the audio follows ramps laid
    // on its own timeline when each fade starts, so a late or bursty stream still fades smoothly.
    connect(&faderAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        faderVolume = std::clamp(value.toDouble(), 0.0, 2.0);
        if (programPanel)
            programPanel->setBgmVolume(faderVolume);
    });
    connect(&faderAnimation, &QVariantAnimation::finished, this, [this] {
        if (dualDeckPlayer)
            dualDeckPlayer->programAudioOutput().setBgmVolume(faderVolume);
        if (programPanel)
            programPanel->setBgmFadeState(FadeNone, isFadedOut());
    });
    connect(&itemFadeAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { itemFadeGain = std::clamp(value.toDouble(), 0.0, 1.0); });
    // Ended or stopped: the item holds the gain reached.
    connect(&itemFadeAnimation, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped)
            applyItemAudio();
    });
    connect(&transportAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { transportGain = std::clamp(value.toDouble(), 0.0, 1.0); });
    connect(&transportAnimation, &QVariantAnimation::finished, this, [this] { transportFadeFinished(); });
}

bool BgmPlayoutController::isBgmActive() const
{
    return playlistModel && playlistModel->bgmItemId() != 0;
}

std::optional<PlaylistItemRecord> BgmPlayoutController::boundItem() const
{
    const quint64 id = boundItemId();
    if (!id || !playlistModel)
        return std::nullopt;
    return playlistModel->item(id);
}

quint64 BgmPlayoutController::boundItemId() const
{
    return playback.boundSource() ? playback.boundSource()->itemId : 0;
}

void BgmPlayoutController::play()
{
    if (stopFailed) {
        showBgmWarning(trId("program.bgm.stop_failed"), QString());
        return;
    }
    if (shutDown || !controlsVisible || !dualDeckPlayer || !playlistModel)
        return;
    if (!isBgmActive()) {
        skippedItemIds.clear();
        const quint64 start = pickStartItem();
        if (start != 0 && loadItem(start, PendingPlay))
            return;
        showBgmWarning(trId("program.bgm.no_playable_item"), QString());
        return;
    }
    const BgmPlaybackState state = dualDeckPlayer->bgm().state();
    if (state == BgmPlaybackState::Preparing) {
        pendingStart = PendingPlay;
        return;
    }
    cancelFaderFade();
    bool ramp = true;
    if (state == BgmPlaybackState::Playing && transportAnimation.state() != QAbstractAnimation::Running && transportGain >= 0.999) {
        cancelTransportFade();
        ramp = false;
    } else {
        cancelTransportFade();
        if (state != BgmPlaybackState::Playing)
            setTransportGain(0.0);
    }
    const PlayAttempt attempt = tryPlay();
    if (attempt.played) {
        // The item's ramp stood still with the pause; its fade did not.
        if (itemFadeAnimation.state() == QAbstractAnimation::Running)
            applyItemAudio();
        if (freshlyLoaded) {
            const std::optional<PlaylistItemRecord> item = playlistModel->item(playlistModel->bgmItemId());
            if (item) {
                beginItemFadeIn(item->settings);
                freshlyLoaded = false;
            }
        }
        playback.markPlaying();
        if (programAudio)
            programAudio->setBgmActive(true);
        updatePresentation(PresentPlaying, QString());
        if (ramp)
            startTransportFade(1.0, TransportNone);
        return;
    }
    if (attempt.noticeShown)
        return;
    showBgmWarning(trId("program.bgm.play_failed"), dualDeckPlayer->bgm().lastError());
}

BgmPlayoutController::PlayAttempt BgmPlayoutController::tryPlay()
{
    PlayAttempt attempt;
    if (!dualDeckPlayer)
        return attempt;
    BgmPlayRefusal refusal = BgmPlayRefusal::Other;
    if (dualDeckPlayer->playBgm(&refusal)) {
        attempt.played = true;
        return attempt;
    }
    if (refusal == BgmPlayRefusal::AudioOutputChanging || refusal == BgmPlayRefusal::AudioOutputUnavailable) {
        attempt.noticeShown = true;
        if (userInfo)
            userInfo->showSystemWarning(TranslatableText(refusal == BgmPlayRefusal::AudioOutputChanging
                                                             ? "program.bgm.audio_output_changing"
                                                             : "program.bgm.audio_output_unavailable"),
                                        QString());
    }
    return attempt;
}

void BgmPlayoutController::pause()
{
    if (stopFailed || !isBgmActive() || !dualDeckPlayer)
        return;
    const BgmPlaybackState state = dualDeckPlayer->bgm().state();
    if (state == BgmPlaybackState::Preparing) {
        pendingStart = PendingCuePaused;
        return;
    }
    cancelFaderFade();
    if (state == BgmPlaybackState::Playing) {
        if (programAudio)
            programAudio->setBgmActive(true);
        startTransportFade(0.0, TransportPause);
        return;
    }
    if (dualDeckPlayer->pauseBgm()) {
        cancelTransportFade();
        setTransportGain(0.0);
        if (programAudio)
            programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
    }
}

void BgmPlayoutController::stop()
{
    cancelFaderFade();
    cancelTransportFade();
    itemFadeAnimation.stop();
    itemFadeGain = 1.0;
    seekSettlePolls = 0;
    if (shutDown || !dualDeckPlayer || dualDeckPlayer->bgm().state() != BgmPlaybackState::Playing || transportGain <= 0.0001) {
        finishStop();
        return;
    }
    startTransportFade(0.0, TransportStop);
}

void BgmPlayoutController::finishStop()
{
    cancelTransportFade();
    if (dualDeckPlayer) {
        setTransportGain(0.0);
        const BgmPlaybackState state = dualDeckPlayer->bgm().state();
        const bool unload = stopFailed || state == BgmPlaybackState::Preparing || state == BgmPlaybackState::Failed;
        const bool stopped = unload ? dualDeckPlayer->bgm().unload() : dualDeckPlayer->stopBgm();
        if (!stopped) {
            stopFailed = true;
            pendingStart = PendingNone;
            const QString text = trId("program.bgm.stop_failed");
            updatePresentation(PresentError, text);
            showBgmWarning(text, dualDeckPlayer->bgm().lastError());
            return;
        }
    }
    freshlyLoaded = false;
    stopFailed = false;
    pendingStart = PendingNone;
    skippedItemIds.clear();
    playback.markCued();
    if (playlistModel)
        playlistModel->clearBgmItem();
    if (programAudio)
        programAudio->setBgmActive(false);
    updatePresentation(PresentStopped, QString());
    if (hideAfterStop && programPanel) {
        hideAfterStop = false;
        programPanel->setBgmFaderModeAvailable(false);
    }
    playlistNumber = 0;
}

void BgmPlayoutController::startTransportFade(double target, BgmTransportAction action)
{
    pendingTransportAction = action;
    restartAnimation(transportAnimation, transportGain, std::clamp(target, 0.0, 1.0), kTransportRampMs);
    if (dualDeckPlayer)
        dualDeckPlayer->programAudioOutput().rampBgmTransportGain(transportGain,
                                                                  transportAnimation.endValue().toDouble(),
                                                                  kTransportRampMs);
}

void BgmPlayoutController::cancelTransportFade()
{
    const bool running = transportAnimation.state() == QAbstractAnimation::Running;
    transportAnimation.stop();
    pendingTransportAction = TransportNone;
    if (running)
        setTransportGain(transportGain);
}

void BgmPlayoutController::setTransportGain(double gain)
{
    transportGain = std::clamp(gain, 0.0, 1.0);
    if (dualDeckPlayer)
        dualDeckPlayer->programAudioOutput().setBgmTransportGain(transportGain);
}

void BgmPlayoutController::transportFadeFinished()
{
    const BgmTransportAction action = pendingTransportAction;
    pendingTransportAction = TransportNone;
    if (action == TransportPause) {
        const bool paused = dualDeckPlayer && dualDeckPlayer->pauseBgm();
        updatePresentation(paused ? PresentPaused : PresentPlaying, QString());
        if (!paused)
            startTransportFade(1.0, TransportNone);
    } else if (action == TransportStop) {
        finishStop();
    }
}

bool BgmPlayoutController::canFade(bool controlsRequired) const
{
    if (stopFailed || !isBgmActive() || !dualDeckPlayer)
        return false;
    if (controlsRequired && (shutDown || !controlsVisible))
        return false;
    const BgmPlaybackState state = dualDeckPlayer->bgm().state();
    return state == BgmPlaybackState::Playing || state == BgmPlaybackState::Paused;
}

const char* BgmPlayoutController::fadeRefusal(bool controlsRequired, bool faderRequired) const
{
    if (shutDown)
        return nullptr;
    // The controls hidden for good, not only waiting for the stop to go.
    const bool controlsHidden = !controlsVisible && !hideAfterStop;
    if ((controlsRequired && !controlsVisible) || (faderRequired && controlsHidden))
        return "program.bgm.fade_needs_controls";
    if (faderRequired && (!programPanel || !programPanel->isBgmFaderModeActive()))
        return "program.bgm.fade_needs_bgm_fader";
    if (stopFailed)
        return "program.bgm.stop_failed";
    if (!canFade(controlsRequired))
        return "program.bgm.fade_not_playing";
    return nullptr;
}

bool BgmPlayoutController::admitFade(bool controlsRequired, bool faderRequired)
{
    const bool admitted = (!faderRequired || (programPanel && programPanel->isBgmFaderModeActive()))
                          && canFade(controlsRequired);
    if (!admitted) {
        // The dispatcher only logs the refusal: the operator who asked is told why.
        if (const char* reason = fadeRefusal(controlsRequired, faderRequired))
            showBgmWarning(trId(reason), QString());
    }
    return admitted;
}

void BgmPlayoutController::fadeIn(qlonglong durationMs)
{
    if (!canFade(true))
        return;
    foldTransportGainIntoFader();
    startFaderFade(1.0, durationMs);
}

void BgmPlayoutController::fadeOut(qlonglong durationMs)
{
    if (!canFade(false))
        return;
    foldTransportGainIntoFader();
    startFaderFade(0.0, durationMs);
}

void BgmPlayoutController::foldTransportGainIntoFader()
{
    if (transportAnimation.state() != QAbstractAnimation::Running && transportGain >= 0.999)
        return;
    cancelTransportFade();
    faderVolume = std::clamp(faderVolume * transportGain, 0.0, 2.0);
    if (programPanel)
        programPanel->setBgmVolume(faderVolume);
    if (dualDeckPlayer)
        dualDeckPlayer->programAudioOutput().setBgmVolume(faderVolume);
    setTransportGain(1.0);
}

void BgmPlayoutController::startFaderFade(double target, qint64 durationMs)
{
    const double end = std::clamp(target, 0.0, 1.0);
    if (programPanel)
        programPanel->setBgmFadeState(end <= 0.0001 ? FadeOut : FadeIn, isFadedOut());
    restartAnimation(faderAnimation, faderVolume, end, int(clampFadeMs(durationMs)));
    if (dualDeckPlayer)
        dualDeckPlayer->programAudioOutput().rampBgmVolume(faderVolume, end, faderAnimation.duration());
}

void BgmPlayoutController::cancelFaderFade()
{
    const bool running = faderAnimation.state() == QAbstractAnimation::Running;
    faderAnimation.stop();
    if (running && dualDeckPlayer)
        dualDeckPlayer->programAudioOutput().setBgmVolume(faderVolume);
    if (programPanel)
        programPanel->setBgmFadeState(FadeNone, isFadedOut());
}

void BgmPlayoutController::applyItemAudio()
{
    if (!dualDeckPlayer || !playlistModel)
        return;
    const std::optional<PlaylistItemRecord> item = boundItem();
    if (!item)
        return;
    const PlaylistItemSettings& s = item->settings;
    const double nominal = tenthsDbToGain(s.nominalVolumeTenthsDb);
    if (itemFadeAnimation.state() == QAbstractAnimation::Running)
        dualDeckPlayer->bgm().rampItemVolume(nominal * itemFadeGain, nominal * itemFadeAnimation.endValue().toDouble(),
                                             itemFadeAnimation.duration() - itemFadeAnimation.currentTime());
    else
        dualDeckPlayer->bgm().setItemVolume(nominal * itemFadeGain);
    dualDeckPlayer->bgm().setItemDelayFrames(s.nominalAudioDelayFrames);
    dualDeckPlayer->bgm().setItemEq(s.nominalEqLowTenthsDb / 10.0, s.nominalEqMidTenthsDb / 10.0,
                                    s.nominalEqHighTenthsDb / 10.0);
}

void BgmPlayoutController::resetItemFade()
{
    itemFadeAnimation.stop();
    itemFadeOutStarted = false;
    itemFadeGain = 1.0;
    applyItemAudio();
}

void BgmPlayoutController::beginItemFadeIn(const PlaylistItemSettings& settings)
{
    itemFadeAnimation.stop();
    itemFadeOutStarted = false;
    if (!settings.fadeIn.enabled) {
        itemFadeGain = 1.0;
        applyItemAudio();
        return;
    }
    itemFadeGain = 0.0;
    restartAnimation(itemFadeAnimation, 0.0, 1.0, int(clampFadeMs(settings.fadeIn.durationMs)));
    applyItemAudio();
}

void BgmPlayoutController::updateItemFadeOut(qint64 positionMs, qint64 endMs)
{
    if (itemFadeOutStarted || !playlistModel)
        return;
    const std::optional<PlaylistItemRecord> item = boundItem();
    if (!item || !item->settings.fadeOut.enabled || positionMs < 0 || endMs < positionMs)
        return;
    const qint64 remaining = endMs - positionMs;
    if (remaining > clampFadeMs(item->settings.fadeOut.durationMs))
        return;
    itemFadeOutStarted = true;
    itemFadeAnimation.stop();
    restartAnimation(itemFadeAnimation, itemFadeGain, 0.0, int(std::max<qint64>(remaining, 1)));
    applyItemAudio();
}

void BgmPlayoutController::updatePresentation(int state, const QString& detail)
{
    if (!programPanel || !playlistModel)
        return;
    QString playlistLabel;
    QString itemLabel;
    QString shownDetail = detail;
    if (const std::optional<PlaylistItemRecord> item = boundItem()) {
        playlistLabel = playlistModel->playlistName(item->playlistNumber);
        if (playlistLabel.isEmpty())
            playlistLabel = trId("playlist.default_name").arg(item->playlistNumber);
        itemLabel = item->displayName.isEmpty() ? QFileInfo(item->filePath).fileName() : item->displayName;
        if (shownDetail.isEmpty())
            shownDetail = item->filePath;
    }
    programPanel->setBgmPresentation(state, playlistLabel, itemLabel, shownDetail, isFadedOut());
}

void BgmPlayoutController::showBgmWarning(const QString& text, const QString& detail)
{
    if (userInfo)
        userInfo->showWarningText(QStringLiteral("BGM"), text, detail);
}

void BgmPlayoutController::setControlsVisible(bool visible)
{
    controlsVisible = visible;
    if (!programPanel)
        return;
    if (visible) {
        hideAfterStop = false;
        programPanel->setBgmFaderModeAvailable(true);
        return;
    }
    if (isBgmActive()) {
        if (!hideAfterStop) {
            hideAfterStop = true;
            showBgmWarning(trId("program.bgm.hide_after_stop"), QString());
        }
        return;
    }
    programPanel->setBgmFaderModeAvailable(false);
}

void BgmPlayoutController::updateSignalIndicator()
{
    if (!dualDeckPlayer || !programPanel)
        return;
    const AudioMeterReading reading = dualDeckPlayer->programAudioLevels().bgmInputMeter();
    const qint64 now = signalClock.elapsed();
    signalHold.observe(now, reading.leftDb, reading.rightDb, reading.clipped);
    programPanel->setBgmSignalState(signalHold.active(now), signalHold.clipped(now));
}

void BgmPlayoutController::shutdown()
{
    shutDown = true;
    faderAnimation.stop();
    itemFadeAnimation.stop();
    transportAnimation.stop();
    pendingStart = PendingNone;
    pendingTransportAction = TransportNone;
}

} // namespace kelmar
