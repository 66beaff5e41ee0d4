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
    // Below -95.9 dB counts as silence. Above that, -60 is -6 dB and gives 10^(-0.3), about 0.5,
    // and 0 gives 1.0.
    if (tenthsDb < -959)
        return 0.0;
    return std::pow(10.0, double(tenthsDb) / 200.0);
}

// The louder channel decides whether there is signal. Each observation can only move a hold
// further out; a quiet one changes nothing and lets the hold run down, so short gaps do not make
// the indicator flicker.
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
      m_dualDeckPlayer(player),
      m_programPanel(programPanel_),
      m_playlistPanel(playlistPanel_),
      m_playlistModel(playlistModel_),
      m_programAudio(programAudio_),
      m_userInfo(userInfo_),
      m_playback(playlistModel_)
{
    // Without a panel there is no dispatcher to bind on and nothing to show.
    if (m_programPanel)
        bindOperations();
    m_faderAnimation.setEasingCurve(QEasingCurve::Linear);
    m_itemFadeAnimation.setEasingCurve(QEasingCurve::Linear);
    m_transportAnimation.setEasingCurve(QEasingCurve::InOutSine);
    connectSignals();
    if (m_playlistModel)
        connect(m_playlistModel, &PlaylistModel::itemSettingsChanged, this,
                [this](qulonglong itemId, const PlaylistItemSettings&) {
                    // boundItemId() is 0 when nothing is bound, so an id of 0 must not count as a
                    // match.
                    if (itemId != 0 && itemId == boundItemId())
                        applyItemAudio();
                });
    // The fader starts where the panel stands, or at full gain without a panel, and is sent to the
    // output so that both agree from the start.
    m_faderVolume = m_programPanel ? std::clamp(m_programPanel->bgmVolume(), 0.0, 2.0) : 1.0;
    m_signalClock.start();
    if (m_dualDeckPlayer) {
        m_dualDeckPlayer->programAudioOutput().setBgmVolume(m_faderVolume);
        m_dualDeckPlayer->programAudioOutput().setBgmManualFadeGain(1.0);
        m_dualDeckPlayer->programAudioOutput().setBgmTransportGain(1.0);
    }
    updatePresentation(PresentStopped, QString());
    if (m_programPanel) {
        OnAirDisplayRequests requests;
        requests.bgmVolume = [this](double gain) {
            // The new gain is stored before the fade is cancelled, because cancelling a running
            // fade sends m_faderVolume to the output. In the other order the level of the old fade
            // would be sent first.
            m_faderVolume = std::clamp(gain, 0.0, 2.0);
            cancelFaderFade();
            if (m_dualDeckPlayer)
                m_dualDeckPlayer->programAudioOutput().setBgmVolume(m_faderVolume);
        };
        m_programPanel->connectRequests(this, requests);
    }
}

BgmPlayoutController::~BgmPlayoutController() = default;

// The panel's stop, play and pause requests go through the dispatcher rather than straight to the
// methods, so they take the same path as any other caller of these operations. Without a
// dispatcher neither the operations nor these requests are connected.
void BgmPlayoutController::bindOperations()
{
    ControllerOperations* operations = m_programPanel->operations();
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
    m_programPanel->connectRequests(this, requests);

    // Fade-in needs the BGM controls shown; fade-out works without them.
    struct FadeBinding {
        // One fade has two operations: action takes its duration from the caller, while configured
        // reads it from the panel when invoked and also needs the BGM fader mode to be active.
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
        // The handlers copy the binding, since the list it comes from is gone when the loop ends.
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
            if (m_programPanel)
                (this->*b.fade)((m_programPanel->*b.configuredMs)());
        });
    }
}

void BgmPlayoutController::connectSignals()
{
    // The animations keep the gains the controller and the panel show; the audio follows ramps laid
    // on its own timeline when each fade starts, so a late or bursty stream still fades smoothly.
    connect(&m_faderAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_faderVolume = std::clamp(value.toDouble(), 0.0, 2.0);
        if (m_programPanel)
            m_programPanel->setBgmVolume(m_faderVolume);
    });
    // Emitted only when the fade runs to its end, not when it is stopped, so cancelFaderFade() has
    // to set the level and clear the fade state itself.
    connect(&m_faderAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_dualDeckPlayer)
            m_dualDeckPlayer->programAudioOutput().setBgmVolume(m_faderVolume);
        if (m_programPanel)
            m_programPanel->setBgmFadeState(FadeNone, isFadedOut());
    });
    connect(&m_itemFadeAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_itemFadeGain = std::clamp(value.toDouble(), 0.0, 1.0); });
    // Ended or stopped: the item holds the gain reached.
    connect(&m_itemFadeAnimation, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        // Unlike finished, this also comes when the animation is stopped early, so a cut-off fade
        // does not leave its audio ramp running on.
        if (state == QAbstractAnimation::Stopped)
            applyItemAudio();
    });
    connect(&m_transportAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_transportGain = std::clamp(value.toDouble(), 0.0, 1.0); });
    // A cancelled fade does not get here, so a pause or stop that was waiting for it is not
    // carried out.
    connect(&m_transportAnimation, &QVariantAnimation::finished, this, [this] { transportFadeFinished(); });
}

bool BgmPlayoutController::isBgmActive() const
{
    // Goes by the playlist's BGM mark and not by the player's state, so a paused or still
    // preparing item counts as active.
    return m_playlistModel && m_playlistModel->bgmItemId() != 0;
}

std::optional<PlaylistItemRecord> BgmPlayoutController::boundItem() const
{
    const quint64 id = boundItemId();
    if (!id || !m_playlistModel)
        return std::nullopt;
    return m_playlistModel->item(id);
}

quint64 BgmPlayoutController::boundItemId() const
{
    // This is the item whose source is bound for playback, or 0 for none. It is asked separately
    // from the BGM mark in the playlist.
    return m_playback.boundSource() ? m_playback.boundSource()->itemId : 0;
}

// With no active item this only loads one and leaves the start to the pending action. With an item
// at hand it starts or resumes playback and raises the transport gain, unless the sound is already
// at full level. After a failed stop it only repeats the warning.
void BgmPlayoutController::play()
{
    if (m_stopFailed) {
        showBgmWarning(trId("program.bgm.stop_failed"), QString());
        return;
    }
    if (m_shutDown || !m_controlsVisible || !m_dualDeckPlayer || !m_playlistModel)
        return;
    if (!isBgmActive()) {
        // A new start forgets the items skipped in an earlier run, so they can be chosen again.
        m_skippedItemIds.clear();
        const quint64 start = pickStartItem();
        if (start != 0 && loadItem(start, PendingPlay))
            return;
        showBgmWarning(trId("program.bgm.no_playable_item"), QString());
        return;
    }
    const BgmPlaybackState state = m_dualDeckPlayer->bgm().state();
    if (state == BgmPlaybackState::Preparing) {
        // The last request made during preparation wins: play() and pause() overwrite each other
        // here.
        m_pendingStart = PendingPlay;
        return;
    }
    cancelFaderFade();
    bool ramp = true;
    // Already playing at full gain needs no ramp. If a pause or stop fade is under way, it is
    // dropped and the gain climbs from where it is, say 0.4. Anything not playing starts from 0,
    // so the sound comes in without a jump.
    if (state == BgmPlaybackState::Playing && m_transportAnimation.state() != QAbstractAnimation::Running && m_transportGain >= 0.999) {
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
        if (m_itemFadeAnimation.state() == QAbstractAnimation::Running)
            applyItemAudio();
        // The item's own fade-in belongs to its first start after loading. The flag is cleared
        // once it has begun, so resuming from a pause does not fade the item in again.
        if (m_freshlyLoaded) {
            const std::optional<PlaylistItemRecord> item = m_playlistModel->item(m_playlistModel->bgmItemId());
            if (item) {
                beginItemFadeIn(item->settings);
                m_freshlyLoaded = false;
            }
        }
        m_playback.markPlaying();
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        updatePresentation(PresentPlaying, QString());
        if (ramp)
            startTransportFade(1.0, TransportNone);
        return;
    }
    if (attempt.noticeShown)
        return;
    showBgmWarning(trId("program.bgm.play_failed"), m_dualDeckPlayer->bgm().lastError());
}

// Tells the caller whether playback started and, if not, whether the operator already has an
// explanation, so that play() does not warn twice.
BgmPlayoutController::PlayAttempt BgmPlayoutController::tryPlay()
{
    PlayAttempt attempt;
    if (!m_dualDeckPlayer)
        return attempt;
    BgmPlayRefusal refusal = BgmPlayRefusal::Other;
    if (m_dualDeckPlayer->playBgm(&refusal)) {
        attempt.played = true;
        return attempt;
    }
    // These two refusals concern the audio output and not the item, so they get their own message.
    // noticeShown is set even when there is no message centre to show it.
    if (refusal == BgmPlayRefusal::AudioOutputChanging || refusal == BgmPlayRefusal::AudioOutputUnavailable) {
        attempt.noticeShown = true;
        if (m_userInfo)
            m_userInfo->showSystemWarning(TranslatableText(refusal == BgmPlayRefusal::AudioOutputChanging
                                                             ? "program.bgm.audio_output_changing"
                                                             : "program.bgm.audio_output_unavailable"),
                                        QString());
    }
    return attempt;
}

// A playing item is faded to silence first and paused by transportFadeFinished(). If it is not
// playing there is nothing to fade, and the player is paused at once.
void BgmPlayoutController::pause()
{
    if (m_stopFailed || !isBgmActive() || !m_dualDeckPlayer)
        return;
    const BgmPlaybackState state = m_dualDeckPlayer->bgm().state();
    if (state == BgmPlaybackState::Preparing) {
        m_pendingStart = PendingCuePaused;
        return;
    }
    cancelFaderFade();
    if (state == BgmPlaybackState::Playing) {
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        startTransportFade(0.0, TransportPause);
        return;
    }
    if (m_dualDeckPlayer->pauseBgm()) {
        cancelTransportFade();
        // Left at 0, so the level is already silent when play() resumes and ramps it up.
        setTransportGain(0.0);
        if (m_programAudio)
            m_programAudio->setBgmActive(true);
        updatePresentation(PresentPaused, QString());
    }
}

// Ends a fader fade and the item's fade in either case. The stop itself waits for a ramp to
// silence when the item can be heard; otherwise finishStop() runs directly.
void BgmPlayoutController::stop()
{
    cancelFaderFade();
    cancelTransportFade();
    m_itemFadeAnimation.stop();
    m_itemFadeGain = 1.0;
    m_seekSettlePolls = 0;
    // After shutdown, without playback, or with the gain practically at 0, a ramp would serve
    // nothing. Going straight on also lets a stop work after shutdown() has ended the animations.
    if (m_shutDown || !m_dualDeckPlayer || m_dualDeckPlayer->bgm().state() != BgmPlaybackState::Playing || m_transportGain <= 0.0001) {
        finishStop();
        return;
    }
    startTransportFade(0.0, TransportStop);
}

void BgmPlayoutController::finishStop()
{
    cancelTransportFade();
    if (m_dualDeckPlayer) {
        setTransportGain(0.0);
        const BgmPlaybackState state = m_dualDeckPlayer->bgm().state();
        // An item still preparing or failed is unloaded, and so is one whose last stop failed, so
        // a repeated stop takes a different route from the first.
        const bool unload = m_stopFailed || state == BgmPlaybackState::Preparing || state == BgmPlaybackState::Failed;
        const bool stopped = unload ? m_dualDeckPlayer->bgm().unload() : m_dualDeckPlayer->stopBgm();
        if (!stopped) {
            // The item stays marked as BGM and the flag blocks play, pause and fades until a later
            // stop succeeds. Returning here keeps the playlist from showing a stop that did not
            // happen.
            m_stopFailed = true;
            m_pendingStart = PendingNone;
            const QString text = trId("program.bgm.stop_failed");
            updatePresentation(PresentError, text);
            showBgmWarning(text, m_dualDeckPlayer->bgm().lastError());
            return;
        }
    }
    m_freshlyLoaded = false;
    m_stopFailed = false;
    m_pendingStart = PendingNone;
    m_skippedItemIds.clear();
    m_playback.markCued();
    if (m_playlistModel)
        m_playlistModel->clearBgmItem();
    if (m_programAudio)
        m_programAudio->setBgmActive(false);
    updatePresentation(PresentStopped, QString());
    // Carries out a hide that setControlsVisible() put off while the item was active.
    if (m_hideAfterStop && m_programPanel) {
        m_hideAfterStop = false;
        m_programPanel->setBgmFaderModeAvailable(false);
    }
    m_playlistNumber = 0;
}

// The animation tracks the gain for this controller while the output runs its own ramp with the
// same ends and length. The action is kept until the animation finishes; TransportNone means that
// nothing follows, as when the sound comes up.
void BgmPlayoutController::startTransportFade(double target, BgmTransportAction action)
{
    m_pendingTransportAction = action;
    restartAnimation(m_transportAnimation, m_transportGain, std::clamp(target, 0.0, 1.0), kTransportRampMs);
    if (m_dualDeckPlayer)
        m_dualDeckPlayer->programAudioOutput().rampBgmTransportGain(m_transportGain, m_transportAnimation.endValue().toDouble(),
                                             kTransportRampMs);
}

void BgmPlayoutController::cancelTransportFade()
{
    // Read before the stop, which changes the state. Only a running fade has a ramp to break off,
    // and setting the gain reached holds the output there.
    const bool running = m_transportAnimation.state() == QAbstractAnimation::Running;
    m_transportAnimation.stop();
    m_pendingTransportAction = TransportNone;
    if (running)
        setTransportGain(m_transportGain);
}

void BgmPlayoutController::setTransportGain(double gain)
{
    m_transportGain = std::clamp(gain, 0.0, 1.0);
    if (m_dualDeckPlayer)
        m_dualDeckPlayer->programAudioOutput().setBgmTransportGain(m_transportGain);
}

void BgmPlayoutController::transportFadeFinished()
{
    // Taken and cleared first, because a failed pause starts a new fade below that stores an
    // action of its own.
    const BgmTransportAction action = m_pendingTransportAction;
    m_pendingTransportAction = TransportNone;
    if (action == TransportPause) {
        const bool paused = m_dualDeckPlayer && m_dualDeckPlayer->pauseBgm();
        updatePresentation(paused ? PresentPaused : PresentPlaying, QString());
        // The item is still playing but now silent, so its sound is brought back up.
        if (!paused)
            startTransportFade(1.0, TransportNone);
    } else if (action == TransportStop) {
        finishStop();
    }
}

// A paused item can be faded too, which sets the level it will resume at. Only fades that need the
// controls are refused when these are hidden or after shutdown.
bool BgmPlayoutController::canFade(bool controlsRequired) const
{
    if (m_stopFailed || !isBgmActive() || !m_dualDeckPlayer)
        return false;
    if (controlsRequired && (m_shutDown || !m_controlsVisible))
        return false;
    const BgmPlaybackState state = m_dualDeckPlayer->bgm().state();
    return state == BgmPlaybackState::Playing || state == BgmPlaybackState::Paused;
}

// The first reason that applies is given, from missing controls to nothing playing. Null means
// there is nothing to tell, as after shutdown, and admitFade() then refuses silently.
const char* BgmPlayoutController::fadeRefusal(bool controlsRequired, bool faderRequired) const
{
    if (m_shutDown)
        return nullptr;
    // The controls hidden for good, not only waiting for the stop to go.
    const bool controlsHidden = !m_controlsVisible && !m_hideAfterStop;
    // A fade-out from the panel's setting is still possible while hidden controls wait for the
    // stop: m_hideAfterStop is set then, so controlsHidden is false and the check moves on to the
    // fader mode.
    if ((controlsRequired && !m_controlsVisible) || (faderRequired && controlsHidden))
        return "program.bgm.fade_needs_controls";
    if (faderRequired && (!m_programPanel || !m_programPanel->isBgmFaderModeActive()))
        return "program.bgm.fade_needs_bgm_fader";
    if (m_stopFailed)
        return "program.bgm.stop_failed";
    if (!canFade(controlsRequired))
        return "program.bgm.fade_not_playing";
    return nullptr;
}

bool BgmPlayoutController::admitFade(bool controlsRequired, bool faderRequired)
{
    // Decides first and looks for a reason only after a refusal, so the warning cannot affect
    // whether the fade is admitted.
    const bool admitted = (!faderRequired || (m_programPanel && m_programPanel->isBgmFaderModeActive()))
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
    // The target is full gain and not the fader's earlier position, so a fader standing at 1.5
    // comes down to 1.0.
    startFaderFade(1.0, durationMs);
}

void BgmPlayoutController::fadeOut(qlonglong durationMs)
{
    if (!canFade(false))
        return;
    foldTransportGainIntoFader();
    startFaderFade(0.0, durationMs);
}

// Moves what the transport fade has reached into the fader, so that one fade alone controls the
// level from here. A pause or stop waiting for the transport fade is dropped with it.
void BgmPlayoutController::foldTransportGainIntoFader()
{
    if (m_transportAnimation.state() != QAbstractAnimation::Running && m_transportGain >= 0.999)
        return;
    cancelTransportFade();
    // With the fader at 0.8 and the transport at 0.5, the fader becomes 0.4 and the transport goes
    // back to 1.0. After a pause the transport is at 0, so the fader drops to 0 and a fade-in
    // begins from silence.
    m_faderVolume = std::clamp(m_faderVolume * m_transportGain, 0.0, 2.0);
    if (m_programPanel)
        m_programPanel->setBgmVolume(m_faderVolume);
    if (m_dualDeckPlayer)
        m_dualDeckPlayer->programAudioOutput().setBgmVolume(m_faderVolume);
    // Raised only after the fader has been lowered; the other way round the sound could jump up
    // for a moment.
    setTransportGain(1.0);
}

void BgmPlayoutController::startFaderFade(double target, qint64 durationMs)
{
    const double end = std::clamp(target, 0.0, 1.0);
    if (m_programPanel)
        m_programPanel->setBgmFadeState(end <= 0.0001 ? FadeOut : FadeIn, isFadedOut());
    // Starts from the fader's present level, so a fade that replaces another continues without a
    // step. The output ramp below reads the length back from the animation, so both last equally
    // long.
    restartAnimation(m_faderAnimation, m_faderVolume, end, int(clampFadeMs(durationMs)));
    if (m_dualDeckPlayer)
        m_dualDeckPlayer->programAudioOutput().rampBgmVolume(m_faderVolume, end, m_faderAnimation.duration());
}

void BgmPlayoutController::cancelFaderFade()
{
    const bool running = m_faderAnimation.state() == QAbstractAnimation::Running;
    m_faderAnimation.stop();
    // Without a running fade the output already has this level. The panel's fade state is cleared
    // in either case.
    if (running && m_dualDeckPlayer)
        m_dualDeckPlayer->programAudioOutput().setBgmVolume(m_faderVolume);
    if (m_programPanel)
        m_programPanel->setBgmFadeState(FadeNone, isFadedOut());
}

// Sends the bound item's level, delay and equaliser to the player. It can be called at any time,
// even during an item fade, since it works from the gain reached so far. With nothing bound it
// does nothing.
void BgmPlayoutController::applyItemAudio()
{
    if (!m_dualDeckPlayer || !m_playlistModel)
        return;
    const std::optional<PlaylistItemRecord> item = boundItem();
    if (!item)
        return;
    const PlaylistItemSettings& s = item->settings;
    const double nominal = tenthsDbToGain(s.nominalVolumeTenthsDb);
    // During a fade the ramp is laid anew from the present gain over the time left: 1000 ms into a
    // 4000 ms fade, it lasts 3000 ms. A fixed level here would cut the fade off.
    if (m_itemFadeAnimation.state() == QAbstractAnimation::Running)
        m_dualDeckPlayer->bgm().rampItemVolume(nominal * m_itemFadeGain, nominal * m_itemFadeAnimation.endValue().toDouble(),
                                          m_itemFadeAnimation.duration() - m_itemFadeAnimation.currentTime());
    else
        m_dualDeckPlayer->bgm().setItemVolume(nominal * m_itemFadeGain);
    m_dualDeckPlayer->bgm().setItemDelayFrames(s.nominalAudioDelayFrames);
    // The settings hold tenths of a decibel, so 35 is sent as 3.5 dB.
    m_dualDeckPlayer->bgm().setItemEq(s.nominalEqLowTenthsDb / 10.0, s.nominalEqMidTenthsDb / 10.0,
                                 s.nominalEqHighTenthsDb / 10.0);
}

void BgmPlayoutController::resetItemFade()
{
    // Stopping a running fade already applies the gain it had reached; the call at the end
    // replaces that with full gain.
    m_itemFadeAnimation.stop();
    m_itemFadeOutStarted = false;
    m_itemFadeGain = 1.0;
    applyItemAudio();
}

void BgmPlayoutController::beginItemFadeIn(const PlaylistItemSettings& settings)
{
    m_itemFadeAnimation.stop();
    m_itemFadeOutStarted = false;
    if (!settings.fadeIn.enabled) {
        m_itemFadeGain = 1.0;
        applyItemAudio();
        return;
    }
    m_itemFadeGain = 0.0;
    // The animation has to be running before applyItemAudio() is called. Otherwise that would set
    // a fixed level of 0 instead of laying the ramp.
    restartAnimation(m_itemFadeAnimation, 0.0, 1.0, int(clampFadeMs(settings.fadeIn.durationMs)));
    applyItemAudio();
}

// Expects to be given the position repeatedly and starts the fade once the time left is no longer
// than the fade. An unknown position or an end before it is ignored, and m_itemFadeOutStarted
// keeps later calls from starting it again.
void BgmPlayoutController::updateItemFadeOut(qint64 positionMs, qint64 endMs)
{
    if (m_itemFadeOutStarted || !m_playlistModel)
        return;
    const std::optional<PlaylistItemRecord> item = boundItem();
    if (!item || !item->settings.fadeOut.enabled || positionMs < 0 || endMs < positionMs)
        return;
    const qint64 remaining = endMs - positionMs;
    if (remaining > clampFadeMs(item->settings.fadeOut.durationMs))
        return;
    m_itemFadeOutStarted = true;
    m_itemFadeAnimation.stop();
    // The fade is cut to the time left so that it ends with the item: with the end at 180,000 ms
    // and a 5000 ms fade, a first call at 176,000 gives 4000 ms. At the very end it still lasts 1
    // ms. It starts from the gain reached, so an unfinished fade-in turns round without a jump.
    restartAnimation(m_itemFadeAnimation, m_itemFadeGain, 0.0, int(std::max<qint64>(remaining, 1)));
    applyItemAudio();
}

void BgmPlayoutController::updatePresentation(int state, const QString& detail)
{
    if (!m_programPanel || !m_playlistModel)
        return;
    QString playlistLabel;
    QString itemLabel;
    QString shownDetail = detail;
    // With an item bound, empty texts are filled in: a default name with the number for the
    // playlist, the file name for the item, and the file path for the detail.
    if (const std::optional<PlaylistItemRecord> item = boundItem()) {
        playlistLabel = m_playlistModel->playlistName(item->playlistNumber);
        if (playlistLabel.isEmpty())
            playlistLabel = trId("playlist.default_name").arg(item->playlistNumber);
        itemLabel = item->displayName.isEmpty() ? QFileInfo(item->filePath).fileName() : item->displayName;
        if (shownDetail.isEmpty())
            shownDetail = item->filePath;
    }
    m_programPanel->setBgmPresentation(state, playlistLabel, itemLabel, shownDetail, isFadedOut());
}

void BgmPlayoutController::showBgmWarning(const QString& text, const QString& detail)
{
    if (m_userInfo)
        m_userInfo->showWarningText(QStringLiteral("BGM"), text, detail);
}

// Showing takes effect at once. Hiding waits while an item is active, so that the fader mode stays
// available until finishStop(), though play() already refuses.
void BgmPlayoutController::setControlsVisible(bool visible)
{
    m_controlsVisible = visible;
    if (!m_programPanel)
        return;
    if (visible) {
        m_hideAfterStop = false;
        m_programPanel->setBgmFaderModeAvailable(true);
        return;
    }
    if (isBgmActive()) {
        // Warns only for the first request; repeated ones while waiting stay quiet.
        if (!m_hideAfterStop) {
            m_hideAfterStop = true;
            showBgmWarning(trId("program.bgm.hide_after_stop"), QString());
        }
        return;
    }
    m_programPanel->setBgmFaderModeAvailable(false);
}

void BgmPlayoutController::updateSignalIndicator()
{
    if (!m_dualDeckPlayer || !m_programPanel)
        return;
    const AudioMeterReading reading = m_dualDeckPlayer->programAudioLevels().bgmInputMeter();
    // One time is used for the new reading and for both questions, so they are judged at the same
    // moment.
    const qint64 now = m_signalClock.elapsed();
    m_signalHold.observe(now, reading.leftDb, reading.rightDb, reading.clipped);
    m_programPanel->setBgmSignalState(m_signalHold.active(now), m_signalHold.clipped(now));
}

// Ends the fades and forgets what was waiting for them, but does not stop the player. The flag
// comes first, so from here on play() does nothing and stop() finishes without a ramp.
void BgmPlayoutController::shutdown()
{
    m_shutDown = true;
    m_faderAnimation.stop();
    m_itemFadeAnimation.stop();
    m_transportAnimation.stop();
    m_pendingStart = PendingNone;
    m_pendingTransportAction = TransportNone;
}

} // namespace kelmar
