#pragma once

#include "edit/levelreading.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;

namespace kelmar {
struct PlaylistItemSettings;

class AsyncPipelineStop;
class EditPflFeed;
struct PflProbeState;

namespace LiveEditAudio {

// The sound of a live input loaded into EDIT: its audio brought to 48 kHz float stereo, metered
// before and after the item's nominal equaliser and volume, written between the two into the PFL
// ring, and ended in a synchronised null sink. One tap serves every live item of a session.
class Tap {
public:
    explicit Tap(std::shared_ptr<EditPflFeed> feed);
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // The source is an audio device id, or a network video or DeckLink address whose
    // receiver hands the input's audio to the tap. An empty source runs nothing and succeeds.
    bool start(const QString& source, const PlaylistItemSettings& settings, QString* error = nullptr);
    // Drains the bus; an end of stream or error stops the tap and fills the error text.
    void poll(QString* error = nullptr);
    void stop();
    void applyNominalAudio(const PlaylistItemSettings& settings);
    // Every pipeline stop the tap started has finished.
    bool isStopped() const;
    bool isRunning() const { return m_pipeline != nullptr; }
    LevelReading inputLevel() const { return m_inputReading; }
    LevelReading outputLevel() const { return m_outputReading; }

private:
    std::shared_ptr<EditPflFeed> m_feed;
    std::shared_ptr<PflProbeState> m_state;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sourceElement = nullptr;
    GstElement* m_effectsElement = nullptr;
    GstElement* m_volumeElement = nullptr;
    GstElement* m_inputLevelElement = nullptr;
    GstElement* m_outputLevelElement = nullptr;
    GstBus* m_bus = nullptr;
    std::shared_ptr<void> m_networkVideoReceiver;
    std::shared_ptr<void> m_deckLinkReceiver;
    QList<std::shared_ptr<AsyncPipelineStop>> m_pendingStops;
    LevelReading m_inputReading;
    LevelReading m_outputReading;
    std::uint64_t m_inputReadingNs = 0;
    std::uint64_t m_outputReadingNs = 0;
};

} // namespace LiveEditAudio

// The linear gain of a nominal volume in tenths of a dB: 0 at -96.0 dB and below.
double gainFromTenthsDb(int tenthsDb);

} // namespace kelmar
