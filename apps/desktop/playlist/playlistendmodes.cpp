/*
 * Answers two questions from an item's settings alone: whether an end crossfade can apply, and
 * whether its end mode leads to a GOTO target.
 */
#include "playlist/playlistendmodes.h"

namespace kelmar {

bool endModeAllowsCrossfade(const PlaylistItemSettings& settings)
{
    switch (settings.endMode) {
    case PlaylistEndMode::Repeat:
    case PlaylistEndMode::Next:
    case PlaylistEndMode::Goto:
        return true;
    default:
        return false;
    }
}

bool endModeUsesGotoTarget(const PlaylistItemSettings& settings)
{
    return settings.endMode == PlaylistEndMode::Goto
        || (settings.endMode == PlaylistEndMode::Repeat && settings.repeatEndMode == PlaylistRepeatEndMode::Goto);
}

} // namespace kelmar
