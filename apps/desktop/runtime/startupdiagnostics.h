#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QSettings;

// STARTUP records: which executable runs, where its settings come from, every stored setting and
// every loaded module, so a log file alone tells what ran.

namespace kelmar {
inline constexpr char kStartupPhaseBeforeSettings[] = "before-settings-initialization";
inline constexpr char kStartupPhaseControllerReady[] = "controller-ready";

// Takes the secrets out of the stored switcher profiles before they are logged: the switcher
// library's rule, handed in by the program. Without one those profiles are masked whole.
using SwitcherProfilesLogFilter = std::function<QJsonObject(QJsonObject profiles)>;
void setSwitcherProfilesLogFilter(SwitcherProfilesLogFilter filter);

// The JSON value a stored setting is logged with, after masking.
QJsonObject settingsReadRecord(const QSettings& settings, const QString& key);
void logStartupDiagnostics(const QString& phase);
void logStartupPhase(const QString& phase, QJsonObject object);

} // namespace kelmar
