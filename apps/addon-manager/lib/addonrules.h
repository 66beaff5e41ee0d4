#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The four add-ons the manager knows, the rules every id, path, digest and version taken from
// outside data must pass, and the file helpers every change of the manager goes through.
namespace kelmar::addons {

QStringList knownAddonIds();
QString addonContractTag(const QString& id);
// Relative to the installation folder, "/" separated; empty for an unknown id.
QString addonInstallPath(const QString& id);
// The first segment of the install path; empty for an unknown id.
QString addonDirectory(const QString& id);
// What a hand-installed add-on is taken to consist of: the install path first.
QStringList addonOwnedFiles(const QString& id);

bool isSafeAddonRelativePath(const QString& path);
bool isSha256Hex(const QString& text);
bool isPlainVersion(const QString& text);
// -1, 0 or 1; texts without exactly three parts compare equal.
int compareAddonVersions(const QString& a, const QString& b);

QString sha256Hex(const QByteArray& bytes);
// Hashed as a stream; empty when the file cannot be read.
QString fileSha256Hex(const QString& path);
bool fileMatchesSha256(const QString& path, const QString& digest);

// The absolute path with every link resolved; empty when nothing exists there.
QString canonicalPath(const QString& path);
// Where the add-on files of the installation at root lie: beside its helper programs when the user
// can write there, else in the user's own add-on folder (made on first use).
QString addonFilesFolder(const QString& root);
// Whether relativePath may be written or removed below the add-on files of the installation root.
bool checkAddonDestination(const QString& root, const QString& relativePath, QString* error);
bool isInAddonDirectory(const QString& id, const QString& relativePath);
// Replaces the file as one step (or leaves it as it was); creates its folders.
bool writeFileAtomically(const QString& path, const QByteArray& contents, QString* error);
bool readJsonObjectFile(const QString& path, QJsonObject* out);
// Whether anything, a dangling link included, stands at path.
bool pathEntryExists(const QString& path);
// Whether path itself (not followed) is a symbolic link.
bool isSymbolicLink(const QString& path);

// Stores text in *error when given; always false, so a failing function ends with it.
bool setErrorText(QString* error, const QString& text);

} // namespace kelmar::addons
