#pragma once

#include "edit/editpflfeed.h"
#include "edit/editplayer.h"
#include "runtime/backgroundjob.h"

#include <QDeadlineTimer>

#include <gst/gst.h>

namespace kelmar {

class AsyncFilePreparation;
class AsyncPipelineStop;

struct EditPlayer::Impl {
    std::shared_ptr<AsyncPipelineStop> pendingStop;
    std::shared_ptr<AsyncFilePreparation> preparation;
    QString preparedPath;
    // A loaded stream whose parser only estimates its length is read to its end on a worker before
    // the player is ready; the job writes the length (-1 when none) before its done mark.
    std::shared_ptr<BackgroundJob> lengthMeasure;
    std::shared_ptr<qint64> measuredLength;
    QDeadlineTimer loadDeadline{QDeadlineTimer::Forever};
    bool mediaOffline = false;
    QString pendingPath;
    GstElement* playbin = nullptr;
    std::shared_ptr<EditPflFeed> feed;
    GstPad* pflProbePad = nullptr;
    gulong pflProbeId = 0;
    PflProbeState* pflProbeState = nullptr; // owned by the probe's destroy notification
    GstElement* videoSink = nullptr;
    GstElement* inputLevel = nullptr;
    GstElement* nominalVolume = nullptr;
    GstElement* outputLevel = nullptr;
    GstBus* bus = nullptr;
    GstPad* videoProbePad = nullptr;
    gulong videoProbeId = 0;
    ProgramOutputHost* videoHost = nullptr;
    guintptr windowHandle = 0;
    GstSegment videoSegment;
    GstClockTime lastVideoRunningTime = GST_CLOCK_TIME_NONE;
    LevelReading inputLevels;
    LevelReading outputLevels;
    Event event = Event::None;
    QString eventMessage;
    bool available = false;
    bool mediaLoaded = false;
    bool shutDown = false;
    bool probesDetached = false;
    bool releaseConfirmed = false;
    bool stuckStopReported = false;
    bool playing = false;
    // The state last asked of the pipeline, which it reaches in its own time.
    GstState requestedState = GST_STATE_NULL;
    qint64 cachedDuration = -1;
    bool fastPlayback = false;
    qint64 fastPlaybackStart = 0;
    // Where a pause from playing sought to: the position while that seek settles (-1 when none).
    qint64 pausedAt = -1;
    BackgroundJobs jobs; // last: ended before the state its deliveries touch

    // Graph (editplayer.cpp).
    void build(const QString& videoSinkFactory);
    GstElement* buildVideoBin(const QString& videoSinkFactory);
    GstElement* buildAudioBin();
    void handleLevelMessage(GstMessage* message);
    void detachProbes();
    void resetVideoGate();
    bool videoRate(int* num, int* den) const;
    void releaseGraph();

    // State machine (editplayertransport.cpp).
    bool available_() const { return available && !shutDown; }
    bool ready() const { return available_() && mediaLoaded && !pendingStop && !preparation && !lengthMeasure; }
    bool busy() const;
    bool requestState(GstState state);
    void post(Event kind, const QString& message);
    void markPflSource(bool active);
    void resetLevels();
    void beginUnload();
    bool stopCompletionCheck();
    void pumpPreparation();
    void startLengthMeasure();
    void finishLengthMeasure(const std::shared_ptr<qint64>& length);
    void handleBusMessage(GstMessage* message);
};

} // namespace kelmar
