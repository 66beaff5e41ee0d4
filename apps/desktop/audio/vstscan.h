#pragma once

// One scan of the installed plug-in bundles: the host program runs once per bundle in its scan
// mode on a worker thread, and its results make the catalogue.

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kelmar {

struct VstScanStatus {
    QJsonArray catalog;
    QString current;
    QString error;
    int scanned = 0;
    int total = 0;
    int failed = 0;
    bool discovering = true;
    bool finished = false;
    bool operator==(const VstScanStatus& other) const = default;
};

struct VstScanProgress {
    QString current;
    QString error;
    int scanned = 0;
    int total = 0;
    int failed = 0;
    bool discovering = true;
    bool canceled = false;
};

class VstScan {
public:
    // Files of at least this size are no result.
    static constexpr qint64 kResultLimit = 8388608;

    std::atomic<bool> cancel{false};

    // The scan itself, on the worker thread.
    void run(const QString& hostPath, QStringList folders, qint64 parentPid);
    VstScanStatus snapshot() const;

    // Ends the run (the worker calls it once run returns or fails); error set unless empty.
    void finish(const QString& error = QString());
    // Waits up to timeoutMs for finish; true once finished.
    bool waitFinished(int timeoutMs) const;

private:
    void setError(const QString& error);

    mutable std::mutex lock;
    mutable std::condition_variable finishedChanged;
    VstScanStatus status;
};

// The folders a scan walks: LV2_PATH when set, else the user's and the system's LV2 folders.
QStringList vstScanFolders();
// Whether a bundle lies inside one of the scan's folders (compared canonically), so a host is only
// ever started on an installed bundle.
bool vstBundleInScanFolders(const QString& bundlePath);
// Checks one scan.json and takes its usable entries, each given "path"; false when no result.
bool readVstScanResult(const QString& resultPath, const QString& bundlePath, QJsonArray* entries);

} // namespace kelmar
