#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace kelmar {

// The media the Tools menu offers as test patterns, in menu order: "builtin:<file>" for an item of
// the bundled catalogue, or an absolute canonical path for an operator's file.

// "assets/testpatterns" below the application folder (the application property
// "kelmar.testPatternFolder" names another one).
QString testPatternAssetFolder();
// The stored list; the catalogue's items while nothing is stored (an empty stored list stays empty).
QStringList readTestPatternEntries(QSettings& settings);
QString resolveTestPatternEntry(const QString& entry);
// Stores the list and syncs; on failure the previous stored value is kept.
bool saveTestPatternEntries(QSettings& settings, const QStringList& entries);
// Whether a file name has one of the accepted media suffixes (compared lower-cased).
bool isTestPatternMediaFile(const QString& fileName);

namespace TestPatternCatalog {
// "builtin:" and each usable file name of "catalog.json", in catalogue order.
QStringList load();
}

} // namespace kelmar
