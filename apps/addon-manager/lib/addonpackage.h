#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The add-on package: a strict subset of ZIP holding a manifest, a README, the payload below
// "payload/<add-on directory>/" and licence documents below "licenses/".
namespace kelmar::addons {

inline constexpr qint64 kMaxPackageBytes = 314572800;
inline constexpr qint64 kMaxEntryBytes = 419430400;
inline constexpr int kMaxPackageEntries = 1000;
inline constexpr qint64 kMaxLicenseBytes = 1048576;
inline constexpr int kMaxAgreements = 16;

struct AddonPackageFile {
    QString path;
    QByteArray contents;
    QString sha256;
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

bool readAddonPackage(const QString& packagePath, AddonPackage* out, QString* error);
// The same checks on a package already in memory; the contents read are copied out of data.
bool readAddonPackageData(const QByteArray& data, AddonPackage* out, QString* error);
// Whether no object of JSON text repeats a key, escaped spellings included.
bool jsonHasUniqueKeys(const QByteArray& json);
bool inflateRawDeflate(const QByteArray& compressed, qint64 expectedSize, QByteArray* output);
bool isValidUtf8Text(const QByteArray& bytes);

} // namespace kelmar::addons
