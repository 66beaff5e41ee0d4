#pragma once

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstContext GstContext;

namespace kelmar {

// What an ON AIR deck pulls from: the session's pipeline and the deck's program app sink, both
// owned by the session and valid while the deck is connected.
struct ProgramInput {
    GstElement* pipeline = nullptr;
    GstElement* appSink = nullptr;
};

// Opens every live video input (camera, NDI source, DeckLink input) once and shares it between
// the two ON AIR decks, the EDIT preview, the playlist's thumbnails and the availability probes.
// Opening and stopping run on worker threads; the GUI thread never waits on a device.
class UvcSourceSessionManager : public QObject {
    Q_OBJECT

public:
    explicit UvcSourceSessionManager(bool uhdProgram, QObject* parent = nullptr);
    ~UvcSourceSessionManager() override;

    bool ensureSource(const QString& devicePath, QString* error);
    bool connectToOnAir(int deck, const QString& devicePath, ProgramInput* out, QString* error);
    void releaseOnAirDeck(int deck);
    void setEditPreviewSource(const QString& devicePath);
    void setPlaylistSources(const QSet<QString>& paths);
    void setReferencedSources(const QSet<QString>& paths);
    void setPresentDevices(const QSet<QString>& paths);
    // The compositor's GL context ("gst.gl.app_context"), given to every new pipeline before its
    // first state change so the program branches upload onto the compositor's device.
    void setD3D11Context(GstContext* context);
    void reportSourceError(const QString& devicePath, const QString& detail);
    bool takeSourceError(const QString& devicePath, quint64 lastSerial, quint64* serial, QString* detail) const;

    bool isSourceAvailable(const QString& devicePath) const;
    bool isSourcePlaying(const QString& devicePath) const;
    bool isSourceSuspended(const QString& devicePath) const;
    bool isSourceUnavailable(const QString& devicePath) const;
    bool isCaptureWorkerActive(const QString& devicePath) const;
    QImage latestThumbnail(const QString& devicePath) const;
    QString conflictingHardwareSource(const QString& devicePath) const;

    void beginShutdown();
    void shutdown();
    bool isShutdownComplete();

    // The element a camera session captures from and its device property (v4l2src "device" by
    // default); tests put a test source in. Used by sessions opened afterwards.
    void setCameraSource(const QByteArray& factory, const QByteArray& deviceProperty);

    struct Impl;

signals:
    void thumbnailReady(QString devicePath, QImage image);
    void editPreviewReady(QString devicePath, QImage image);
    void sourceError(QString devicePath, QString detail);
    void sourceAvailabilityChanged(QString devicePath, bool available);
    void sourceSuspended(QString devicePath);

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
