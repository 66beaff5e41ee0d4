#pragma once

#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace kelmar {

// Feeds one NDI source's video or audio into a consumer's appsrc until it is destroyed. Problems
// are posted as errors on the appsrc's bus; the constructor never fails.
class NetworkVideoReceiver {
public:
    NetworkVideoReceiver(const QString& uri, GstElement* appsrc, bool audio);
    ~NetworkVideoReceiver();
    NetworkVideoReceiver(const NetworkVideoReceiver&) = delete;
    NetworkVideoReceiver& operator=(const NetworkVideoReceiver&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
