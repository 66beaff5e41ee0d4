#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// The add-on package: a strict subset of ZIP holding a manifest, a README, the payload below
// "payload/<add-on directory>/" and licence documents below "licenses/".
namespace kelmar::addons {

inline constexpr qint64 kMaxPackageBytes = 314572800;
inline constexpr qint64 kMaxEntryBytes = 419430400;
inline constexpr int kMaxPackageEntries = 1000;
inline constexpr qint64 kMaxLicenseBytes = 1048576;
inline constexpr int kMaxAgreements = 16;

// Where an entry's data lie in its package file.
struct AddonPackageEntry {
    qint64 dataOffset = -1;
    qint64 compressedSize = 0;
    qint64 size = 0;
    quint16 method = 0;
    quint32 crc = 0;
};

// A payload file's contents are not held (a package may be 300 MiB): it is read from the package
// again when it is installed, through readAddonPackageFile. The README and the licence documents
// are held.
struct AddonPackageFile {
    QString path;
    QByteArray contents;
    QString sha256;
    AddonPackageEntry location;
};

struct AddonPackage {
    QJsonObject manifest;
    QString sha256;
    // Installation-relative paths (without "payload/"), ascending.
    QList<AddonPackageFile> payload;
    QByteArray readme;
    // In the manifest's declaration order.
    QList<AddonPackageFile> agreements;
    // The undeclared licence documents, ascending.
    QList<AddonPackageFile> licenses;
};

// Reads the package piece by piece with bounded memory; a file cut short or changed while it is
// read is refused ("The add-on package changed while it was read.").
bool readAddonPackage(const QString& packagePath, AddonPackage* out, QString* error);
// The same checks on a package already in memory; the contents read are copied out of data.
bool readAddonPackageData(const QByteArray& data, AddonPackage* out, QString* error);
// One file of a package read before, from the package file again, piece by piece into sink; false
// with a message when it is no longer the file that was checked (size, CRC or digest) or when the
// sink refuses a piece (the sink then gives the message).
bool readAddonPackageFile(const QString& packagePath, const AddonPackageFile& file,
                          const std::function<bool(const char*, qint64)>& sink, QString* error);
// The same into destination, written atomically: nothing is left there unless the whole file is.
bool writeAddonPackageFile(const QString& packagePath, const AddonPackageFile& file, const QString& destination,
                           QString* error);
// Whether no object of JSON text repeats a key, escaped spellings included.
bool jsonHasUniqueKeys(const QByteArray& json);
bool inflateRawDeflate(const QByteArray& compressed, qint64 expectedSize, QByteArray* output);
bool isValidUtf8Text(const QByteArray& bytes);

} // namespace kelmar::addons
