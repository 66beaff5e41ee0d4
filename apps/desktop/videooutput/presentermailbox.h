#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kelmar {

// The presentation timestamps of the deck frames drawn into one program frame, by deck layer.
struct BaseTimestamps {
    std::int64_t deck[2] = {-1, -1};
    bool operator==(const BaseTimestamps& o) const { return deck[0] == o.deck[0] && deck[1] == o.deck[1]; }
    bool operator!=(const BaseTimestamps& o) const { return !(*this == o); }
    bool none() const { return deck[0] == -1 && deck[1] == -1; }
};

// Eight frame slots between the renderer and the presenter. Each slot carries a key like a keyed
// mutex: released with 0 it is free for the producer, with 1 it holds a published frame. Every
// acquisition is a single try, so neither side ever waits for the other; the frame itself (a
// reference the owner keeps in the slot) and the GL fence of its drawing are the owner's.
class PresenterMailbox {
public:
    static constexpr int kSlotCount = 8;
    enum PublishResult { Published = 0, AllSlotsBusy = 1, Failed = 2 };

    struct Slot {
        std::atomic<int> state{0}; // 0 or 1: released with that key; kHeld: acquired by one side
        std::atomic<std::uint64_t> sequence{0};
        BaseTimestamps base;
        void* frame = nullptr;      // the published frame, while the slot holds one
        void* writeFence = nullptr; // the producer's drawing of the last frame handed over here
    };

    // A slot taken by one side: its index (-1: none) and the key it was released with.
    struct Claim {
        int index = -1;
        int key = 0;
        explicit operator bool() const { return index >= 0; }
    };
    // The producer's road in two steps, so a slot can be claimed where the frame is drawn and filled
    // where it leaves: claim a free slot (else the oldest unconsumed one), then hand it over or give
    // it back with the key of the claim (a producer that emptied the slot clears the key first).
    Claim claimForPublish();
    void completePublish(const Claim& claim, const BaseTimestamps& base);
    void abandonPublish(const Claim& claim);
    // After a publish: frees every other slot still holding an unconsumed, so older, frame, which
    // drop(index, Slot&) lets go of. Only the newest frame is ever shown, so a presenter that falls
    // behind keeps one frame waiting, not eight. The number freed.
    template <typename Drop>
    int retireOlder(const Claim& published, Drop&& drop);

    // The presenter's road in two steps: every published slot is held, the newest one newer than
    // the last consumed is named (index -1: a mailbox miss) until releaseTaken frees them all.
    struct Taken {
        int index = -1;
        bool held[kSlotCount] = {};
    };
    Taken takeNewest(BaseTimestamps* base = nullptr);
    void releaseTaken(const Taken& taken);

    // Producer: fill(slot index, Slot&) puts the frame in; false from it fails the publish.
    template <typename Fill>
    PublishResult publish(const BaseTimestamps& base, Fill&& fill);

    // Presenter: for the newest published frame newer than the last one consumed, take(index, Slot&)
    // takes it; every published slot is freed. True for a new frame, false for a mailbox miss.
    template <typename Take>
    bool consume(Take&& take, BaseTimestamps* base = nullptr);

    std::uint64_t publishedFrames() const { return m_published.load(); }
    std::uint64_t lastConsumedSequence() const { return m_lastConsumed; }
    int writeCursor() const { return m_writeCursor; }
    Slot& slot(int index) { return m_slots[std::size_t(index)]; }

    static constexpr int kHeld = 2;

private:
    static bool acquire(Slot& s, int key)
    {
        int expected = key;
        return s.state.compare_exchange_strong(expected, kHeld, std::memory_order_acq_rel);
    }
    static void release(Slot& s, int key) { s.state.store(key, std::memory_order_release); }

    std::array<Slot, kSlotCount> m_slots;
    int m_writeCursor = 0;                     // producer only
    std::atomic<std::uint64_t> m_published{0};
    std::uint64_t m_lastConsumed = 0;          // presenter only
};

inline PresenterMailbox::Claim PresenterMailbox::claimForPublish()
{
    for (int key = 0; key <= 1; ++key) {
        for (int i = 0; i < kSlotCount; ++i) {
            const int index = (m_writeCursor + i) % kSlotCount;
            if (acquire(m_slots[std::size_t(index)], key))
                return {index, key};
        }
    }
    return {};
}

inline void PresenterMailbox::completePublish(const Claim& claim, const BaseTimestamps& base)
{
    Slot& s = m_slots[std::size_t(claim.index)];
    const std::uint64_t sequence = m_published.fetch_add(1) + 1;
    s.base = base;
    s.sequence.store(sequence, std::memory_order_release);
    release(s, 1);
    m_writeCursor = (claim.index + 1) % kSlotCount;
}

inline void PresenterMailbox::abandonPublish(const Claim& claim)
{
    release(m_slots[std::size_t(claim.index)], claim.key);
}

inline PresenterMailbox::Taken PresenterMailbox::takeNewest(BaseTimestamps* base)
{
    Taken taken;
    std::uint64_t bestSequence = m_lastConsumed;
    for (int index = 0; index < kSlotCount; ++index) {
        Slot& s = m_slots[std::size_t(index)];
        if (!acquire(s, 1))
            continue;
        taken.held[index] = true;
        const std::uint64_t sequence = s.sequence.load(std::memory_order_acquire);
        if (sequence > bestSequence) {
            taken.index = index;
            bestSequence = sequence;
        }
    }
    if (taken.index >= 0) {
        m_lastConsumed = bestSequence;
        if (base)
            *base = m_slots[std::size_t(taken.index)].base;
    }
    return taken;
}

inline void PresenterMailbox::releaseTaken(const Taken& taken)
{
    for (int index = 0; index < kSlotCount; ++index) {
        if (taken.held[index])
            release(m_slots[std::size_t(index)], 0);
    }
}

template <typename Drop>
int PresenterMailbox::retireOlder(const Claim& published, Drop&& drop)
{
    int freed = 0;
    for (int index = 0; index < kSlotCount; ++index) {
        Slot& s = m_slots[std::size_t(index)];
        if (index == published.index || !acquire(s, 1))
            continue;
        drop(index, s);
        release(s, 0);
        ++freed;
    }
    return freed;
}

template <typename Fill>
PresenterMailbox::PublishResult PresenterMailbox::publish(const BaseTimestamps& base, Fill&& fill)
{
    const Claim claim = claimForPublish();
    if (!claim)
        return AllSlotsBusy;
    if (!fill(claim.index, m_slots[std::size_t(claim.index)])) {
        abandonPublish(claim);
        return Failed;
    }
    completePublish(claim, base);
    return Published;
}

template <typename Take>
bool PresenterMailbox::consume(Take&& take, BaseTimestamps* base)
{
    const Taken taken = takeNewest(base);
    if (taken.index >= 0)
        take(taken.index, m_slots[std::size_t(taken.index)]);
    releaseTaken(taken);
    return taken.index >= 0;
}

} // namespace kelmar
