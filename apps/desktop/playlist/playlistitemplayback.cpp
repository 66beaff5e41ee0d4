/*
 * Follows one bound item through cue, play and end, and tells the player what comes after each
 * pass. setItem binds the item and resets the count, start moves it from Cued to Playing, and
 * onEndReached counts the pass and either keeps playing or stops. The mark calls set the state
 * directly without asking the model. Path, in point and out point stay as they were at binding.
 */
#include "playlist/playlistitemplayback.h"

#include "playlist/playlistmodel.h"

namespace kelmar {

namespace {
// The pass counter stays at this value instead of growing without end while an item repeats
// forever.
constexpr qint32 kMaxRepeatCounter = 9999;

PlaylistEndMode endModeForRepeatEnd(PlaylistRepeatEndMode mode)
{
    switch (mode) {
    case PlaylistRepeatEndMode::Stop:
        return PlaylistEndMode::Stop;
    case PlaylistRepeatEndMode::Next:
        return PlaylistEndMode::Next;
    case PlaylistRepeatEndMode::Goto:
        return PlaylistEndMode::Goto;
    default:
        return PlaylistEndMode::Pause;
    }
}
} // namespace

PlaylistItemPlayback::PlaylistItemPlayback(PlaylistModel *model) : m_model(model) {}

std::optional<PlaylistItemRecord> PlaylistItemPlayback::currentItem() const
{
    if (!m_boundSource || !m_model)
        return std::nullopt;
    return m_model->item(m_boundSource->itemId);
}

qint32 PlaylistItemPlayback::displayedRepeatCount() const
{
    if (!m_boundSource)
        return 0;
    // While playing, the pass under way is counted: the first one shows 1 with the counter still
    // at 0. Once stopped or ended, the counter is shown as it stands.
    switch (m_state) {
    case State::Playing:
        return std::min(m_repeatCounter + 1, kMaxRepeatCounter);
    case State::Stopped:
    case State::Ended:
        return m_repeatCounter;
    default:
        return 0;
    }
}

std::optional<PlaylistEndMode> PlaylistItemPlayback::endAction() const
{
    if (m_state != State::Playing)
        return std::nullopt;
    const auto item = currentItem();
    if (!item)
        return std::nullopt;
    const PlaylistItemSettings &s = item->settings;
    if (s.endMode != PlaylistEndMode::Repeat)
        return s.endMode;
    // A repeatCount of 0 repeats without limit. With 3, counters 0 and 1 give Repeat and counter 2
    // gives the repeat end mode, so the item plays three times in all.
    if (s.repeatCount != 0 && m_repeatCounter + 1 >= s.repeatCount)
        return endModeForRepeatEnd(s.repeatEndMode);
    return PlaylistEndMode::Repeat;
}

bool PlaylistItemPlayback::setItem(quint64 itemId)
{
    const auto item = (m_model && itemId != 0) ? m_model->item(itemId) : std::nullopt;
    if (!item || item->filePath.isEmpty()) {
        m_boundSource.reset();
        m_state = State::Invalid;
        return false;
    }
    m_boundSource = BoundSource{itemId, item->filePath, item->settings.inPointMs,
                                item->settings.outPointMs};
    m_repeatCounter = 0;
    m_state = State::Cued;
    return true;
}

std::optional<PlaylistStartMode> PlaylistItemPlayback::start()
{
    if (m_state != State::Cued)
        return std::nullopt;
    const auto item = currentItem();
    if (!item) {
        m_state = State::Invalid;
        return std::nullopt;
    }
    m_state = State::Playing;
    return item->settings.startMode;
}

std::optional<PlaylistEndMode> PlaylistItemPlayback::onEndReached()
{
    if (m_state != State::Playing)
        return std::nullopt;
    const auto item = currentItem();
    if (!item) {
        m_state = State::Invalid;
        return std::nullopt;
    }
    // Has to be decided before the counter moves, because endAction already adds the pass under
    // way. Counting first would end an item with repeatCount 3 after two passes.
    const auto action = endAction();
    if (item->settings.endMode == PlaylistEndMode::Repeat && m_repeatCounter < kMaxRepeatCounter)
        ++m_repeatCounter;
    // Next and Goto stop this item too; carrying out the jump is left to the caller.
    m_state = action == PlaylistEndMode::Repeat ? State::Playing : State::Stopped;
    return action;
}

bool PlaylistItemPlayback::canMark() const
{
    return m_boundSource && m_state != State::Idle && m_state != State::Invalid;
}

bool PlaylistItemPlayback::markCued()
{
    if (!canMark())
        return false;
    m_state = State::Cued;
    return true;
}

bool PlaylistItemPlayback::markPlaying()
{
    if (!canMark())
        return false;
    // Playing again after a finished sequence counts its passes anew.
    if (m_state == State::Stopped)
        m_repeatCounter = 0;
    m_state = State::Playing;
    return true;
}

bool PlaylistItemPlayback::markStopped()
{
    if (!canMark())
        return false;
    m_state = State::Stopped;
    return true;
}

void PlaylistItemPlayback::markEnded()
{
    // Does not ask canMark as the other mark calls do, so a bound item can become Ended even from
    // Invalid.
    if (m_boundSource)
        m_state = State::Ended;
}

void PlaylistItemPlayback::invalidate()
{
    // The binding and the counter are kept, but markCued, markPlaying and markStopped are refused
    // while the state is Invalid.
    m_state = State::Invalid;
}

void PlaylistItemPlayback::clear()
{
    m_boundSource.reset();
    m_repeatCounter = 0;
    m_state = State::Idle;
}

} // namespace kelmar
