#pragma once

#include "audio/scheduledvolume.h"
#include "playout/asyncfilepreparation.h"
#include "playout/asyncpipelinestop.h"
#include "playout/playerstates.h"

#include <QDeadlineTimer>
#include <QString>

#include <gst/gst.h>

#include <memory>
#include <optional>

namespace kelmar {

// The background music: one reused playbin playing an audio item from In to Out into the PROGRAM
// channel "bgm-audio". Loads and stops never block; advance() (which every state query runs)
// collects their outcome. Main thread only, but for ensureNullState on the owner's stop worker.
class BgmPlayback {
public:
    using State = BgmPlaybackState;
    static constexpr State Empty = State::Empty, Preparing = State::Preparing, Ready = State::Ready,
                           Playing = State::Playing, Paused = State::Paused, StoppedAtIn = State::StoppedAtIn,
                           Failed = State::Failed;
    static constexpr BgmEvent NoEvent = BgmEvent::NoEvent, EndOfStream = BgmEvent::EndOfStream,
                              Error = BgmEvent::Error;
    // What stop() did.
    enum StopResult { StopFailed = 0, NothingLoaded = 1, Stopped = 2 };

    BgmPlayback() = default;
    ~BgmPlayback();
    BgmPlayback(const BgmPlayback&) = delete;
    BgmPlayback& operator=(const BgmPlayback&) = delete;

    bool buildPipeline(GstBusSyncHandler handler, gpointer userData);
    bool load(const QString& path, qint64 inMs, qint64 outMs);
    bool unload();
    void advance();
    State state();
    bool play();
    bool pause();
    int stop();
    bool seek(qint64 positionMs);
    void pollBus();
    BgmEvent takeEvent(QString& message);
    qint64 durationMs();
    qint64 positionMs();
    void setItemVolume(double gain);
    // A ramp on the item's stream time from the samples now passing: it pauses with the item. A
    // set of the gain a ramp ends at lets it run out; a seek ends it.
    void rampItemVolume(double from, double to, int durationMs);
    void setItemEq(double lowDb, double midDb, double highDb);
    void setItemDelayFrames(int frames);

    State currentState() const { return m_state; } // without advancing
    QString lastError() const { return m_lastError; }
    bool mediaOffline() const { return m_mediaOffline; }
    GstElement* levelElement() const { return m_levelElement; }
    GstElement* playbin() const { return m_playbin; }
    bool hasAudio() const { return m_hasAudio; }

    void detachBusHandler();
    bool ensureNullState();

    // Test seam: the 10 s that bound the previous stop and the preparation together.
    void setPreparationTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }

private:
    bool usable() const { return m_playbin && !m_preparation && !m_pendingStop; }
    void beginStop();
    GstElement* audioSinkChild(const char* name) const;
    // Before a seek: a ramp on the stream time left behind would value the new samples again.
    void forgetItemRamp();

    std::shared_ptr<AsyncPipelineStop> m_pendingStop;
    std::shared_ptr<AsyncFilePreparation> m_preparation;
    std::optional<AsyncFilePreparation::Request> m_pendingRequest;
    QDeadlineTimer m_preparationDeadline;
    bool m_mediaOffline = false;
    GstElement* m_playbin = nullptr;
    GstElement* m_levelElement = nullptr;
    GstElement* m_volumeElement = nullptr;
    ScheduledVolume m_itemVolume;
    GstBus* m_bus = nullptr;
    State m_state = Empty;
    BgmEvent m_pendingEvent = NoEvent;
    QString m_lastError;
    QString m_eventMessage;
    qint64 m_inMs = 0;
    qint64 m_outMs = -1;
    bool m_hasAudio = false;
    bool m_nullConfirmed = false;
    int m_timeoutMs = 10000;
};

} // namespace kelmar
