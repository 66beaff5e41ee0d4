#pragma once

#include "audio/vstscan.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kelmar {

// The process-wide plug-in service of the three effect channels 0 EDIT, 1 ITEM and 2 MASTER. Each
// plug-in in use runs in its own host program ("audio-addons/kelmar-vst3-addon" beside the
// program), reached through a shared block; a new choice is checked while the old one keeps
// processing, and whatever fails, the audio passes through unprocessed.
class VstService : public QObject {
    Q_OBJECT
public:
    // The process-wide service, made on first use; the application object is its parent.
    static VstService* instance();

    // Whether "audio-addons/kelmar-vst3-addon" beside the executable exists; looked at once.
    static bool hostAvailable();
    static bool pluginsEnabled();
    // Processes interleaved stereo in place through the channel's plug-in (any thread); on any
    // problem the samples stay as they came.
    static void processBlock(int channel, float* samples, unsigned frames);

    ~VstService() override;

    // Reads the settings again and brings the channels in line; starts nothing.
    void reloadSettings();
    // Stores the choice; enabling fails without the host program. True when it was stored.
    bool setPluginsEnabled(bool enabled);

    void applyPlugin(int channel, const QString& path, const QString& classId);
    void activateChannel(int channel);
    void setBypassed(int channel, bool bypassed);
    bool isBypassed(int channel) const;
    bool isActive(int channel) const;
    bool isApplying(int channel) const;
    QString stateKey(int channel) const;
    QString message(int channel) const;
    QString applyError(int channel) const;
    QString selectedPath(int channel) const;
    QString selectedClassId(int channel) const;
    quint32 pluginLatency(int channel) const;
    void requestEditor(int channel, quint64 owner, int x, int y);
    void shutdown();

    void startScan();
    void cancelScan();
    bool isScanning() const;
    bool scanStarted() const;
    VstScanProgress scanProgress() const;
    QJsonArray catalog() const;

    // The millisecond clock of the start and heartbeat timers; tests put their own in.
    void setClock(std::function<qint64()> nowMs);
    // The host process of a channel's active or pending plug-in (0 without); tests end it.
    qint64 hostProcessId(int channel, bool pending) const;

signals:
    void changed();
    void catalogChanged();
    void scanProgressChanged();
    void failure(const QString& channel, const QString& reason);
    void applicationFailed(const QString& channel, const QString& reason);

private:
    VstService();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "EDIT", "ITEM" or "MASTER".
QString vstChannelName(int channel);

} // namespace kelmar
