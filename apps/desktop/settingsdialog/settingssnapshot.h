#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

class QSettings;

namespace kelmar {

// The managed part of the settings file as one JSON object: one member per key of the key table
// and per UVC mapping key. A snapshot never carries switcher passwords.
//
// A stored value that fails its rule is captured as its default (objects lose only their faulty
// parts) and logged, so one hand-edited value cannot block every later save and export.
QJsonObject captureSettingsSnapshot(QSettings& settings);
// False names in refused (when given) the first key and the value it refuses: "time/fontSize" = "huge".
bool validateSettingsSnapshot(const QJsonObject& snapshot, QString* refused = nullptr);
bool validateTestPatternEntries(const QJsonValue& entries);
// Replaces the managed keys by the snapshot; restores the previous keys when the final write fails.
// An incoming switcher profile without a password keeps the password stored for that profile.
bool applySettingsSnapshot(QSettings& settings, const QJsonObject& snapshot);
bool exportSettingsFile(QSettings& settings, const QString& filePath);
// False names in refused (when given) what the file holds that cannot be restored: a key and its
// value, or that it is no settings file of this program; empty when reading or writing failed.
bool importSettingsFile(QSettings& settings, const QString& filePath, QString* refused = nullptr);

inline constexpr char SettingsExportFormat[] = "kelmar-settings";
inline constexpr int SettingsExportVersion = 1;
inline constexpr qint64 SettingsImportMaxBytes = 4 * 1024 * 1024;

// The apply with its final synchronisation done by the caller's function, so a test can make the
// file system refuse exactly that write.
bool applySettingsSnapshotWithFinalSync(QSettings& settings, const QJsonObject& snapshot,
                                        const std::function<void(QSettings&)>& finalSync);

} // namespace kelmar
