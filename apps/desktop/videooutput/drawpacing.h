#pragma once

#include <chrono>

namespace kelmar {

// When the compositor's ticks look for a change and when a change found may be drawn. The ticks
// look 60 times a second; a wake (a layer frame, a setter) looks at once, but never sooner than
// kMinSpacing after the previous draw, so two decks in a crossfade, each bringing its own frames,
// never draw twice in a frame period. A cut is drawn as soon as the frames it shows are held,
// however soon after the previous draw, and the ticks go on from it.
class DrawPacing {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kTickRate = 60;
    static constexpr Clock::duration kTickInterval = std::chrono::nanoseconds(1000000000 / kTickRate);
    static constexpr Clock::duration kMinSpacing = kTickInterval * 3 / 4;

    explicit DrawPacing(Clock::time_point now) : m_next(now + kTickInterval), m_lastDraw(now - kMinSpacing) {}

    void wake() { m_wake = true; }
    void cut() { m_cut = m_wake = true; }
    bool cutPending() const { return m_cut; }

    struct Step {
        bool look = false; // look for a change now
        bool tick = false; // the look is a scheduled one
        bool cut = false;  // the look is the cut's
        Clock::time_point until; // without a look: sleep until then, or a wake
    };
    // cutShown: the frames the pending cut shows are held.
    Step next(Clock::time_point now, bool cutShown);
    // A look found a change and pushed a frame at `now`.
    void drawn(Clock::time_point now, bool cut);

private:
    Clock::time_point m_next;
    Clock::time_point m_lastDraw;
    bool m_wake = false;
    bool m_cut = false;
};

} // namespace kelmar
