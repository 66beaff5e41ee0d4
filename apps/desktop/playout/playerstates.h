#pragma once

#include <QtGlobal>

namespace kelmar {

// The states and refusal reasons the player hands its owner, each numbered here only.

// The preparation of a deck; the standby deck's is what DualDeckPlayer::state reports.
enum class DeckStatus : qint32 { Idle = 0, Preparing = 1, Ready = 2, Failed = 3 };

// One layer of the downstream key.
enum class DskLayerState : quint32 { Idle = 0, Preparing = 1, Ready = 2, OnAir = 3, Failed = 4 };

// What the DSK layers report once: the shown item reached its end, the cued or the shown layer failed.
enum class DskEvent : qint32 { NoEvent = 0, EndOfStream = 1, StandbyFailed = 2, DisplayedFailed = 3 };

// What the BGM player reports once: its item reached its end, or it failed.
enum class BgmEvent : qint32 { NoEvent = 0, EndOfStream = 1, Error = 2 };

// What the ON AIR program reports once: its file reached its end, or its playback failed.
enum class ProgramEvent : qint32 { NoEvent = 0, EndOfStream = 1, Error = 2 };

// The BGM player's state.
enum class BgmPlaybackState : qint32 {
    Empty = 0,
    Preparing = 1,
    Ready = 2,
    Playing = 3,
    Paused = 4,
    StoppedAtIn = 5,
    Failed = 6,
};

// Why DualDeckPlayer::playBgm did not play.
enum class BgmPlayRefusal : qint32 {
    NoRefusal = 0,
    AudioOutputChanging = 1,    // the PROGRAM audio output has a device change pending
    AudioOutputUnavailable = 2, // the PROGRAM audio output is not available
    Other = 3,
};

// Why DualDeckPlayer::takeStandby did not take: it knows no cause but a general refusal.
enum class TakeRefusal : qint32 { NoRefusal = 0, Other = 3 };

} // namespace kelmar
