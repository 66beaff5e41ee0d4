#pragma once

#include "inputs/decklink/decklinkruntime.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace kelmar {

// The program output on DeckLink channels: kind 0 composite, 1 fill, 2 key (mask bit 1 << kind).
// Owned and driven by the runtime worker, one step per turn; every add-on call happens there.
class DeckLinkOutput {
public:
    explicit DeckLinkOutput(DeckLinkAddonLibrary* library);
    // Stops what runs, destroys the contexts and publishes that nothing runs any more.
    ~DeckLinkOutput();
    DeckLinkOutput(const DeckLinkOutput&) = delete;
    DeckLinkOutput& operator=(const DeckLinkOutput&) = delete;

    void step(const DeckLinkSettings& settings, const QList<DeckLinkChannelInfo>& channels, quint64 generation);

private:
    std::int32_t ensureChannelContext(int kind, DeckLinkError& error);
    void startChannel(int kind, qint64 now);
    void stopChannel(int kind);
    void failChannel(int kind, const QString& message, qint64 now);
    void applySettingsChange(const DeckLinkSettings& settings, quint64 generation, qint64 now);
    void startPair(qint64 now);
    void sendTaken(const DeckLinkSettings& settings, quint64 generation, qint64 now);
    void publish(quint64 generation);

    DeckLinkAddonLibrary* m_library;
    std::array<void*, 3> m_contexts{};
    std::array<bool, 3> m_running{};
    std::array<DeckLinkModeRecord, 3> m_modes{};
    std::array<DeckLinkOutputChannelStatus, 3> m_status;
    std::array<qint64, 3> m_retry{};
    std::array<QByteArray, 3> m_pictures; // kept for the next frame's pictures
    QString m_fillKeyMessage;
    bool m_fillKeySynchronized = false;
    // This turn's view.
    std::array<DeckLinkSourceAddress, 3> m_addresses{};
    std::array<QString, 3> m_errors;
    bool m_paired = false;
    std::optional<DeckLinkSettings> m_previous;
    quint64 m_previousGeneration = 0;
};

// A taken frame's BGRA picture for one kind at the mode's size; empty when its source is missing.
// `reuse`, the kind's picture of the frame before, is written over when it has the size.
QByteArray convertDeckLinkOutputFrame(const DeckLinkPendingFrame& frame, int kind, const DeckLinkModeRecord& mode,
                                      bool premultiplied, QByteArray reuse = {});

// Compositor thread: stores the frame in the mailbox when the token is current; never blocks.
void postDeckLinkFrame(QByteArray composite, QByteArray fill, int width, int height, quint64 token, qint64 timestamp);

} // namespace kelmar
