#pragma once

#include <QString>
#include <QStringList>

// The product profile keeps a release distribution and development builds apart on one machine,
// and names the one settings file every component opens.

namespace kelmar {

// The marker beside the executable, or for an installed program in its data folder.
bool isReleaseDistribution(const QString& folder);
QString productProfileName(const QString& folder);
QString currentProductProfileName();
QString userIniPath(const QString& baseFolder, const QString& executableFolder, bool portable);
void configurePortableMode();
QString settingsFilePath();

inline constexpr char kDistributionMarkerFile[] = "kelmar-distribution.txt";
inline constexpr char kReleaseProfileName[] = "KELMAR3";
inline constexpr char kDevelopmentProfileName[] = "KELMAR3-Dev";
inline constexpr char kSettingsFileProperty[] = "kelmar.settingsFile";
inline constexpr char kPortableModeProperty[] = "kelmar.portableMode";
// Why the settings file of this run was not used, with its path; unset when it was.
inline constexpr char kSettingsFileRefusedProperty[] = "kelmar.settingsFileRefused";
// Larger settings files are refused, as an import of that size would be.
inline constexpr qint64 kSettingsFileMaxBytes = 4 * 1024 * 1024;

// Why the settings file at path cannot be read safely (not a regular file, or larger than the
// limit); empty when it can, or when there is no file yet.
QString settingsFileRefusal(const QString& path);

// The executable's folder; without an application object, the folder of /proc/self/exe.
QString executableFolder();

// Portable mode from the raw arguments and the entries beside the executable; never for an
// installed program, whose folder is the system's.
bool decidePortableMode(const QStringList& arguments, const QString& executableFolder);

} // namespace kelmar
