/*
 * Declares the link between the audio panel and the engine, with the state the meter ticks keep
 * between calls.
 */
#pragma once

#include "audio/programaudiolevels.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>

namespace kelmar {

class ProgramAudioEngine;
class ProgramAudioPanel;

// Joins the ON AIR panel's audio controls to the engine and runs the ON AIR meters every 8 ms.
class ProgramAudioController : public QObject {
public:
    ProgramAudioController(ProgramAudioEngine* player, ProgramAudioPanel* panel, QObject* parent = nullptr);

    void setProgramActive(bool active);
    void setBgmActive(bool active);
    void stopMeters();
    void updateMuteIndicator();

    bool isMeterTimerRunning() const { return m_meterTimer.isActive(); }
    void meterTick();

    static constexpr int kMeterIntervalMs = 8;
    static constexpr qint64 kActivityHoldMs = 250;
    static constexpr qint64 kClipHoldMs = 500;

private:
    bool evaluateInputSignal(const AudioMeterReading& reading);
    void ensureTimer();

    // Not owned, and not cleared if the engine is destroyed, so the engine must outlive its use
    // here.
    ProgramAudioEngine* m_player;
    // Becomes null when the panel is destroyed; meterTick then stops the timer.
    QPointer<ProgramAudioPanel> m_panel;
    QTimer m_meterTimer;
    QElapsedTimer m_signalClock;
    // End of the hold in milliseconds of m_signalClock; 0 means none.
    qint64 m_activityUntilMs = 0;
    qint64 m_clipUntilMs = 0;
    // In order: deck input, deck item, program, background.
    std::array<AudioMeterReading, 4> m_previous{};
    bool m_havePrevious = false;
    bool m_inputSignalLit = false;
    // Last answer of the panel's item meter; true keeps updates coming.
    bool m_itemMeterBusy = false;
    bool m_masterMeterBusy = false;
    bool m_signalStateKnown = false;
    bool m_shownClipping = false;
    bool m_shownActive = false;
    bool m_masterMuted = false;
    bool m_programActive = false;
    bool m_bgmActive = false;
};

} // namespace kelmar
