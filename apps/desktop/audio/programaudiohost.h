#pragma once

#include "audio/programaudioengine.h"
#include "audio/programaudiolevels.h"
#include "audio/programaudiooutput.h"

#include <QString>

namespace kelmar {

// The engine's audio side: owns the PROGRAM output and its meter state, routes "level" messages to
// the meters, polls the PROGRAM bus and decides when a device switch may run.
class ProgramAudioHost : public ProgramAudioEngine {
public:
    ProgramAudioHost() = default;
    ~ProgramAudioHost() override;

    // Builds the output on the system clock, hands its level elements to the meters, then asks for
    // the first device switch.
    bool start(const QString& deviceId, const char* sinkFactory = nullptr, GstElement* bgmInputLevel = nullptr);
    // Bus poll and device switch; restartAllowed says whether ON AIR and BGM leave room for a restart.
    // Returns the newest error text the PROGRAM bus held (empty when none).
    QString poll(bool restartAllowed);
    bool shutdown();

    void setOnAirDeck(int deck, GstElement* deckPipeline, GstElement* deckInputLevel);
    int onAirDeck() const { return m_onAirDeck; }
    double itemVolume() const { return m_itemVolume; }

    ProgramAudioOutput& output() { return m_output; }
    ProgramAudioLevels& levels() { return m_levels; }

    static GstBusSyncReply busSyncHandler(GstBus* bus, GstMessage* message, gpointer user);

    void setOnAirItemDelayFrames(int frames) override;
    void setMasterDelayFrames(int frames) override;
    void setOnAirItemEq(double lowDb, double midDb, double highDb) override;
    void setMasterEq(double lowDb, double midDb, double highDb) override;
    void setMasterVolume(double linearGain) override;
    void setMasterMuted(bool muted) override;
    void setItemVolume(double linearGain) override;
    void setBgmMetering(bool on) override;
    TimedMeters takeTimedMeters() override;

private:
    QString pollBus();

    ProgramAudioLevels m_levels;
    ProgramAudioOutput m_output; // destroyed first: its streaming threads call into m_levels
    int m_onAirDeck = -1;
    GstElement* m_deckPipeline = nullptr;
    double m_itemVolume = 1.0;
    bool m_shutDown = false;
};

} // namespace kelmar
