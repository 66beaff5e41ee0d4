/*
 * Interface for setting delay, equalizer, volume, mute and BGM metering on playout audio and for
 * fetching its meter readings. Delays are counted in frames, equalizer gains in decibels and
 * volumes as linear factors, so callers convert first.
 */
#pragma once

#include "audio/programaudiolevels.h"

namespace kelmar {

// What the program audio controller drives of the dual-deck playout engine.
class ProgramAudioEngine {
public:
    virtual ~ProgramAudioEngine() = default;
    virtual void setOnAirItemDelayFrames(int frames) = 0;
    virtual void setMasterDelayFrames(int frames) = 0;
    virtual void setOnAirItemEq(double lowDb, double midDb, double highDb) = 0;
    virtual void setMasterEq(double lowDb, double midDb, double highDb) = 0;
    virtual void setMasterVolume(double linearGain) = 0;
    virtual void setMasterMuted(bool muted) = 0;
    virtual void setItemVolume(double linearGain) = 0;
    virtual void setBgmMetering(bool on) = 0;
    virtual TimedMeters takeTimedMeters() = 0;
};

} // namespace kelmar
