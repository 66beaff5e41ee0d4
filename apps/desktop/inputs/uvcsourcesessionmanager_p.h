#pragma once

// The session manager's private tables and records, shared by its three source files: the
// manager's operations, the shared capture pipeline and the session lifecycle.

#include "inputs/uvcsourcesessionmanager.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelmar {

// Hands branch images from a streaming thread to the GUI thread; at most one delivery queued.
struct UvcThumbnailMailbox {
    std::mutex mutex;
    QImage image;
    bool pending = false;

    // True when the caller must queue a delivery (none was pending).
    bool post(const QImage& next);
    QImage take();
    QImage latest();
};

struct UvcSourceSessionManager::Impl {
    // One pipeline per live input; its elements are released only once its NULL state is confirmed.
    struct Session {
        QPointer<UvcSourceSessionManager> owner;
        QString devicePath;
        GstElement* pipeline = nullptr;
        GstElement* source = nullptr;
        std::shared_ptr<void> networkVideoReceiver;
        std::shared_ptr<void> deckLinkReceiver;
        GstElement* programValves[2] = {nullptr, nullptr};
        GstElement* programSinks[2] = {nullptr, nullptr};
        GstElement* thumbnailSink = nullptr;
        GstElement* editValve = nullptr;
        GstElement* editSink = nullptr;
        GstBus* bus = nullptr;
        std::shared_ptr<UvcThumbnailMailbox> thumbnailMailbox = std::make_shared<UvcThumbnailMailbox>();
        std::shared_ptr<UvcThumbnailMailbox> editMailbox = std::make_shared<UvcThumbnailMailbox>();
        std::mutex mutex;
        std::condition_variable callbacksIdle;
        quint32 activeCallbacks = 0;
        bool accepting = false;
        quint64 errorSerial = 0;
        QString errorText;
        std::atomic<qint64> lastFrameAtMs{0};
        qint64 createdAtMs = 0;
        // The camera element and its device property, taken when the record is made.
        QByteArray cameraFactory;
        QByteArray cameraDeviceProperty;
    };

    // A session being opened on its input worker.
    struct Startup {
        std::shared_ptr<Session> session;
        std::mutex mutex;
        std::atomic<bool> finished{false};
        bool opened = false;
        bool cancelled = false;
        bool abandoned = false;
    };

    // A session being stopped on its retirement worker.
    struct Retirement {
        std::atomic<bool> finished{false};
        bool stopped = false;
        bool reported = false;
    };

    explicit Impl(UvcSourceSessionManager* owner, bool uhdProgram);

    // The manager's operations (uvcsourcesessionmanager.cpp).
    bool ensureSource(const QString& devicePath, QString* error, int priority);
    bool acquireHardware(const QString& devicePath, int priority);
    QString hardwareKey(const QString& devicePath) const;
    bool isOnAir(const QString& devicePath) const;
    int priorityOf(const QString& devicePath) const;
    bool isSuspended(const QString& devicePath) const;
    void releaseUnusedSessions();
    void updateProgramValves(const QString& devicePath);
    void updateEditValve(const QString& devicePath);
    void deliverBranchFrame(const QString& devicePath, const std::shared_ptr<UvcThumbnailMailbox>& mailbox, bool isEdit);
    // The GUI-side end of a queued delivery.
    static void deliver(UvcSourceSessionManager* manager, const QString& devicePath,
                        const std::shared_ptr<UvcThumbnailMailbox>& mailbox, bool isEdit)
    {
        manager->d->deliverBranchFrame(devicePath, mailbox, isEdit);
    }

    // The lifecycle (capturesessionlifecycle.cpp).
    void pollSessions();
    void retireSession(const std::shared_ptr<Session>& session);
    void transferPendingStartups();
    bool isShutdownComplete();

    UvcSourceSessionManager* owner;
    QTimer pollTimer;
    QHash<QString, std::shared_ptr<Session>> sessions;
    QHash<int, QString> onAirDecks;
    QHash<int, QString> pendingOnAirDecks;
    QHash<QString, QString> hardwareOwners;
    QString editPreviewPath;
    QSet<QString> playlistSources;
    QSet<QString> referencedSources;
    QSet<QString> presentDevices;
    QSet<QString> availableSources;
    QSet<QString> unavailableSources;
    QHash<QString, qint64> retryAt;
    QHash<QString, std::shared_ptr<Startup>> startups;
    bool devicesKnown = false;
    GstContext* d3d11Context = nullptr;
    quint64 nextSessionNumber = 1;
    int programWidth;
    int programHeight;
    bool shuttingDown = false;
    qint64 shutdownStartedAt = 0;
    QHash<QString, std::shared_ptr<Retirement>> retirements;
    QByteArray cameraFactory;
    QByteArray cameraDeviceProperty;
};

using UvcSession = UvcSourceSessionManager::Impl::Session;
using UvcStartup = UvcSourceSessionManager::Impl::Startup;
using UvcRetirement = UvcSourceSessionManager::Impl::Retirement;

inline constexpr qint64 kUvcRetryWaitMs = 3000;
inline constexpr qint64 kUvcOpenTimeoutMs = 10000;
inline constexpr qint64 kUvcNoFrameWatchdogMs = 5000;
inline constexpr qint64 kUvcShutdownWaitMs = 3000;

// Monotonic milliseconds.
qint64 steadyNowMs();

// The shared capture pipeline (sharedcapturesession.cpp).
bool createSharedSession(UvcStartup& startup, const QString& name, int width, int height, GstContext* context);
GstFlowReturn onBranchSample(GstAppSink* sink, UvcSession* session, bool isPreroll, bool isEdit);
// A frame as an image that owns its pixels; null unless the sample is a mappable RGBA frame.
QImage captureSampleToImage(GstSample* sample);

// The workers and the stop (capturesessionlifecycle.cpp).
void runInputWorker(std::shared_ptr<UvcStartup> startup, GstContext* context, QString name, int width, int height);
void runRetirementWorker(std::shared_ptr<UvcSession> session, std::shared_ptr<UvcRetirement> retirement);
bool stopSession(const std::shared_ptr<UvcSession>& session);
bool confirmPipelineNull(GstElement* pipeline);
void retainUnsafeSession(std::shared_ptr<UvcSession> session);
QString takeBusErrorDetail(UvcSession& session);

} // namespace kelmar
