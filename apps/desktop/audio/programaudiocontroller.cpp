/*
 * Passes the panel's control changes to the engine and carries the engine's meter readings back to
 * the panel. Control signals go straight through lambdas, and the mute indicator is refreshed when
 * the master fader or mute moves. A single timer serves both the program and the background meters
 * and runs while either is active. Each tick compares new readings with the last ones to spare the
 * panel needless updates. Stopping clears that memory, so the next start redraws from scratch.
 */
#include "audio/programaudiocontroller.h"

#include "audio/programaudioengine.h"
#include "audio/programaudiopanel.h"

#include <algorithm>

namespace kelmar {

// Connects whatever is present: without a panel no control is wired, and without an engine the
// handlers skip their call.
ProgramAudioController::ProgramAudioController(ProgramAudioEngine* player, ProgramAudioPanel* panel, QObject* parent)
    : QObject(parent)
    , m_player(player)
    , m_panel(panel)
{
    if (panel) {
        connect(panel, &ProgramAudioPanel::itemDelayChanged, this, [this](int frames) {
            if (m_player)
                m_player->setOnAirItemDelayFrames(frames);
        });
        connect(panel, &ProgramAudioPanel::masterDelayChanged, this, [this](int frames) {
            if (m_player)
                m_player->setMasterDelayFrames(frames);
        });
        connect(panel, &ProgramAudioPanel::itemEqChanged, this, [this](double low, double mid, double high) {
            if (m_player)
                m_player->setOnAirItemEq(low, mid, high);
        });
        connect(panel, &ProgramAudioPanel::masterEqChanged, this, [this](double low, double mid, double high) {
            if (m_player)
                m_player->setMasterEq(low, mid, high);
        });
        // The indicator depends on the fader too, since a fader at its minimum counts as silent.
        connect(panel, &ProgramAudioPanel::masterVolumeChanged, this, [this](double gain) {
            if (m_player)
                m_player->setMasterVolume(gain);
            updateMuteIndicator();
        });
        connect(panel, &ProgramAudioPanel::itemVolumeChanged, this, [this](double gain) {
            if (m_player)
                m_player->setItemVolume(gain);
        });
        connect(panel, &ProgramAudioPanel::masterMuteChanged, this, [this](bool muted) {
            // Kept here as well because updateMuteIndicator reads it from the controller, not from
            // the engine.
            m_masterMuted = muted;
            if (m_player)
                m_player->setMasterMuted(muted);
            updateMuteIndicator();
        });
    }
    connect(&m_meterTimer, &QTimer::timeout, this, &ProgramAudioController::meterTick);
    // Qt's default coarse timers may shift a timeout to group it with others, which would make an
    // 8 ms beat uneven.
    m_meterTimer.setTimerType(Qt::PreciseTimer);
    m_meterTimer.setInterval(kMeterIntervalMs);

    // Brings a new engine in line with what the panel already shows, as the signals report only
    // later changes. Mute starts off, matching m_masterMuted.
    if (m_player && panel) {
        m_player->setItemVolume(panel->itemVolume());
        m_player->setMasterVolume(panel->masterVolume());
        const ProgramAudioPanel::EqGains eq = panel->masterEq();
        m_player->setMasterEq(eq.lowDb, eq.midDb, eq.highDb);
        m_player->setMasterMuted(false);
    }
    updateMuteIndicator();
    stopMeters();
}

// Stops the timer only when both users are inactive. A running timer is left alone, because
// starting it again would restart its interval.
void ProgramAudioController::ensureTimer()
{
    if (!m_programActive && !m_bgmActive)
        stopMeters();
    else if (!m_meterTimer.isActive())
        m_meterTimer.start();
}

void ProgramAudioController::setProgramActive(bool active)
{
    m_programActive = active;
    ensureTimer();
}

// Tells the engine first, so that background metering is switched on before the first tick asks
// for it.
void ProgramAudioController::setBgmActive(bool active)
{
    if (m_player)
        m_player->setBgmMetering(active);
    m_bgmActive = active;
    ensureTimer();
}

// Clears the readings, holds and busy flags along with the timer. With no previous reading and no
// known signal state, the first tick afterwards updates everything.
void ProgramAudioController::stopMeters()
{
    m_meterTimer.stop();
    m_previous.fill(AudioMeterReading{});
    m_activityUntilMs = m_clipUntilMs = 0;
    m_havePrevious = m_inputSignalLit = m_itemMeterBusy = m_masterMeterBusy = false;
    m_signalStateKnown = m_shownClipping = m_shownActive = false;
    if (m_panel)
        m_panel->resetAudioMeters();
}

void ProgramAudioController::updateMuteIndicator()
{
    // Passes two facts: whether mute itself is on, and whether the master is silent through mute
    // or through the fader.
    if (m_panel)
        m_panel->setMasterMuteState(m_masterMuted, m_masterMuted || m_panel->isMasterFaderAtMinimum());
}

// Takes one set of readings and updates what needs it. A meter is skipped only if a previous
// reading exists, the new one equals it and its last update returned false; true means it wants
// further calls even with an unchanged level.
void ProgramAudioController::meterTick()
{
    if (!m_panel) {
        m_meterTimer.stop();
        return;
    }
    if (!m_player)
        return;
    const TimedMeters m = m_player->takeTimedMeters();
    m_panel->setBgmMeterLevels(m.bgmPostFader.leftDb, m.bgmPostFader.rightDb, m.bgmPostFader.clipped);
    if (!(m_havePrevious && !m_inputSignalLit && m.deckInput == m_previous[0]))
        m_inputSignalLit = evaluateInputSignal(m.deckInput);
    if (!(m_havePrevious && !m_itemMeterBusy && m.deckItem == m_previous[1]))
        m_itemMeterBusy = m_panel->setItemMeterLevels(m.deckItem.leftDb, m.deckItem.rightDb, m.deckItem.clipped);
    if (!(m_havePrevious && !m_masterMeterBusy && m.program == m_previous[2]))
        m_masterMeterBusy = m_panel->setMasterMeterLevels(m.program.leftDb, m.program.rightDb, m.program.clipped);
    m_previous = {m.deckInput, m.deckItem, m.program, m.bgmPostFader};
    m_havePrevious = true;
}

// Works out the input's signal and clip lights with hold times, and tells the panel only when one
// of them changes. It returns true while either is lit, so that meterTick keeps calling until the
// holds run out.
bool ProgramAudioController::evaluateInputSignal(const AudioMeterReading& reading)
{
    if (!m_panel)
        return false;
    if (!m_signalClock.isValid())
        m_signalClock.start();
    const qint64 now = m_signalClock.elapsed();
    // The louder channel decides. A signal at 1000 ms holds the light until 1250 ms, and each
    // further one moves that end on.
    if (std::max(reading.leftDb, reading.rightDb) > -60.0)
        m_activityUntilMs = now + kActivityHoldMs;
    if (reading.clipped)
        m_clipUntilMs = now + kClipHoldMs;
    const bool clipping = now < m_clipUntilMs;
    const bool active = now < m_activityUntilMs;
    // The unknown state forces a first report even if both lights are off.
    if (!m_signalStateKnown || clipping != m_shownClipping || active != m_shownActive) {
        m_signalStateKnown = true;
        m_shownClipping = clipping;
        m_shownActive = active;
        m_panel->setItemInputSignalState(active, clipping);
    }
    return active || clipping;
}

} // namespace kelmar
