#pragma once

#include "edit/levelreading.h"
#include "runtime/leakonstuckstop.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace kelmar {

class EditPflFeed;
class ProgramOutputHost;

// The EDIT player: a private playbin whose picture goes to a 1280x720 preview gated to about 30 fps
// and whose sound runs through the item's nominal equaliser, delay and volume into a fake sink that
// only keeps the clock; the PFL copy is taken before the nominal volume into the PFL ring. Loading
// and stopping never block: a pipeline is reused or released only after its stop reached NULL.
class EditPlayer {
public:
    enum class Event { None = 0, EndOfStream = 1, FastPlaybackNotice = 2, Error = 3, MediaOffline = 4 };

    // The video sink factory is a seam (empty: glimagesink on X11, a fake sink elsewhere); the
    // preview needs a sink that keeps its last sample for frame capture. The picture is drawn into an
    // output window of the host; null for none.
    explicit EditPlayer(ProgramOutputHost* videoHost, const QString& videoSinkFactory = QString());
    ~EditPlayer();
    EditPlayer(const EditPlayer&) = delete;
    EditPlayer& operator=(const EditPlayer&) = delete;

    std::shared_ptr<EditPflFeed> pflFeed() const;
    void refreshVideoWindow();

    LevelReading inputLevels() const;
    LevelReading outputLevels() const;
    bool setNominalVolume(double gain);
    bool setNominalEqualizer(double lowDb, double midDb, double highDb);
    bool setNominalDelayFrames(int frames);
    qint64 frameDurationMs() const;
    qint64 steppedPositionMs(qint64 timeMs, int frames) const;
    std::function<QImage()> captureFrame() const;

    bool isAvailable() const;
    bool isReady() const;
    bool isBusy() const;
    bool isPlaying() const;
    bool isMediaOffline() const;
    bool load(const QString& path);
    bool unload();
    void poll();
    Event takeEvent(QString* message);
    bool play();
    bool pause();
    bool stop();
    bool seekFast(qint64 ms);
    bool seekAccurate(qint64 ms);
    bool startFastPlayback(double rate);
    bool stopFastPlayback(bool resume, bool atEnd, qint64* position);
    qint64 durationMs() const;
    qint64 positionMs() const;
    void shutdown();
    void confirmRelease();
    bool isStopFinished() const;

    struct Impl;

private:
    LeakOnStuckStop<Impl> d; // abandoned when its final stop never reached NULL
};

// The frame math of a video of rate num/den: one frame's duration in ms (33 without a rate), and the
// time of the frame n frames from t.
qint64 frameDurationMsForRate(int num, int den);
qint64 steppedPositionMsForRate(qint64 timeMs, int frames, int num, int den);

} // namespace kelmar
