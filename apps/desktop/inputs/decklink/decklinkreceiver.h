#pragma once

#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace kelmar {

// Subscribes a consumer's appsrc to the one capture of a DeckLink hardware channel: the first
// receiver of a channel starts it, the last one leaving stops it. Problems reach the consumer only
// as errors posted by its appsrc; the constructor never fails.
class DeckLinkReceiver {
public:
    DeckLinkReceiver(const QString& uri, GstElement* appsrc, bool audio);
    ~DeckLinkReceiver();
    DeckLinkReceiver(const DeckLinkReceiver&) = delete;
    DeckLinkReceiver& operator=(const DeckLinkReceiver&) = delete;

    // Its id in the capture (from 1), 0 without a capture.
    quint64 subscriberId() const;

    struct Subscription;

private:
    std::unique_ptr<Subscription> m_subscription;
};

} // namespace kelmar
