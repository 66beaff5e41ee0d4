#pragma once

#include <QJsonObject>
#include <QString>

class QSettings;

// STARTUP records: which executable runs, where its settings come from, every stored setting and
// every loaded module, so a log file alone tells what ran.

namespace kelmar {
inline constexpr char kStartupPhaseBeforeSettings[] = "before-settings-initialization";
inline constexpr char kStartupPhaseControllerReady[] = "controller-ready";

// The JSON value a stored setting is logged with, after masking.
QJsonObject settingsReadRecord(const QSettings& settings, const QString& key);
} // namespace kelmar

void logStartupDiagnostics(const QString& phase);
void logStartupPhase(const QString& phase, QJsonObject object);
