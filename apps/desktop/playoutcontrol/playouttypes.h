#pragma once

#include "playlist/playlisttypes.h"

#include <QString>

#include <optional>

namespace kelmar {

// Fade and crossfade durations as they are applied: 100 ms to 60 s.
qint64 clampFadeMs(qint64 ms);

// How long before its end an automatic continuation is prepared.
constexpr qint64 kPrepareAheadMs = 1000;

// What a deck is to be loaded with, built from a playlist item.
struct StandbySource {
    quint64 itemId = 0;
    QString path;        // file path or pseudo-URL
    QString displayName;
    int sourceType = 0;  // the item's: 0 file, 1 live input, 2 PowerPoint, 3 PDF
    QString audioInput;  // live audio device, network video or DeckLink address, mapped camera audio
    qint64 inMs = 0;
    std::optional<qint64> outMs;
    double rate = 1.0;

    friend bool operator==(const StandbySource&, const StandbySource&) = default;
};

// The automatic continuation prepared for the ON AIR item.
struct AutomaticPlan {
    std::optional<quint64> targetItemId;
    std::optional<PlaylistEndMode> endAction;
    std::optional<StandbySource> targetSource;
    bool planned = false; // made for the current end action
    bool armed = false;   // due: runs as soon as the target is ready
    bool held = false;    // paused while a REPEAT was due; waits for play

    void reset() { *this = AutomaticPlan(); }
};

// A simulated timeline for a source without one of its own (a still image with a display time).
class PlaybackCursor {
public:
    bool isValid() const { return m_end > 0; }
    void arm(qint64 start, std::optional<qint64> end, bool running);
    // True once, when this step reaches the end.
    bool advance(qint64 elapsedMs);
    qint64 position() const { return isValid() ? m_current : -1; }
    qint64 end() const { return m_end; }
    qint64 start() const { return m_start; }
    void seek(qint64 ms);
    void rewind(bool running = false);
    void finish();
    void startRunning();
    void stop() { m_running = false; }
    bool isRunning() const { return isValid() && m_running; }
    bool isAtEnd() const { return isValid() && m_current >= m_end; }
    void reset();

private:
    qint64 m_start = 0;
    qint64 m_end = -1;
    qint64 m_current = 0;
    bool m_running = false;
};

} // namespace kelmar
