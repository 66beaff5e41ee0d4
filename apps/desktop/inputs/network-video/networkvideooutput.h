#pragma once

#include "inputs/network-video/networkvideoruntime.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelmar {

// One program-output sender thread as the runtime worker made it.
struct SenderWorker {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    quint64 generation = 0;
    quint32 slotIndex = 0;
    quint32 roleMask = 0;
    NetworkVideoSettings settings;
};

// The slot masks of the three sender workers: composite; fill and key; alpha.
inline constexpr std::array<quint32, 3> kNetworkVideoSlotMasks{1u, 6u, 8u};

bool isNetworkVideoSenderCurrent(const SenderWorker& worker);

// The source name a kind is published under (kind 0 composite, 1 fill, 2 key, 3 alpha).
QString networkVideoOutputName(const NetworkVideoSettings& settings, int kind);

// A taken frame's BGRA pixels for one kind; empty when its source picture is missing.
QByteArray convertNetworkVideoOutputFrame(const NetworkVideoSenderQueue& frame, int kind, bool premultiplied);

// Compositor thread: stores the frame for the senders; never blocks.
void postNetworkVideoFrame(QByteArray composite, QByteArray fill, int width, int height, quint64 token,
                           qint64 timestamp);
// Stores the text only when the runtime mutex is free at once.
void reportNetworkVideoOutputError(const QString& message);

void failNetworkVideoOutput(const SenderWorker& worker, const QString& message);
// Thread body of one sender worker; sets `finished` last.
void runNetworkVideoOutputWorker(std::shared_ptr<SenderWorker> worker);

} // namespace kelmar
