#pragma once

#include "playlist/playlisttypes.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QImage;
class QObject;
class QWidget;
namespace kelmar {

class TranslatableText;

// The operator's requests on the EDIT display that the session itself serves; a handler left empty
// is not connected.
struct EditDisplayRequests {
    std::function<void(bool)> pfl;
};

// What the EDIT session shows on and reads from the EDIT panel. The panel implements it, so the
// session drives its displays without knowing the widget.
class EditDisplay {
public:
    virtual ~EditDisplay();

    // Connects the handlers for as long as receiver lives.
    virtual void connectRequests(QObject* receiver, const EditDisplayRequests& requests) = 0;

    // Media and time.
    virtual void setDuration(qint64 durationMs) = 0;
    virtual void setPosition(qint64 positionMs) = 0;
    virtual void resetMediaDisplay() = 0;
    virtual bool isSeekBarDown() const = 0;

    // The loaded item's settings; an empty optional shows that no item is loaded.
    virtual void setItemSettings(const std::optional<PlaylistItemSettings>& settings, bool pointsEditable,
                                 bool settingsEditable, const QList<PlaylistItemRecord>& gotoCandidates,
                                 const QSet<quint64>& offlineItemIds, bool liveInput) = 0;
    virtual void setItemMediaOffline(quint64 itemId, bool offline) = 0;

    // Status displays.
    virtual void setCurrentFile(const QString& name, const QString& toolTip) = 0;
    virtual void clearCurrentFile() = 0;
    // Where the EDIT player draws; null without one.
    virtual QWidget* videoSurface() const = 0;
    virtual void showVideoSurface() = 0;
    virtual void showLivePreviewImage(const QImage& image) = 0;
    virtual void setTransportEnabled(bool enabled) = 0;
    virtual void setPlaying(bool playing) = 0;
    virtual void setPflActive(bool active, bool available, const QString& statusText) = 0;
    virtual void setMeterLevels(double leftDb, double rightDb, bool clipping) = 0;
    virtual void resetMeter() = 0;
    virtual void setInputSignal(bool active, bool clipped) = 0;
    virtual void setPendingErrorDetail(const QString& detail) = 0;
    virtual void showStatusKey(const TranslatableText& text, bool error) = 0;
    virtual void setEditStatus(const QString& text, bool error) = 0;
};

} // namespace kelmar
