/*
 * Builds and checks the JSON that ties an add-on to what the user agreed to and what was
 * installed. The consent builder and the consent check both take their agreement list from
 * addonConsentAgreements, so the two sides are compared in the same shape. An installed add-on
 * gets a larger record holding its manifest, digests, documents and consent, and
 * hasValidAddonRecord reads such a record back from disk. A hand-installed add-on has a plain file
 * list instead, which validateManualAddonFiles holds against the files its id may own. Failed
 * builds and lookups give an empty object, so callers test for emptiness.
 */
#include "addon-manager/lib/addonrecords.h"

#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace kelmar::addons {

QJsonArray addonConsentAgreements(const AddonPackage& package)
{
    // The order of package.agreements is kept, and the check in isValidAddonConsentRecord depends
    // on it because JSON arrays are equal only when their order matches too.
    QJsonArray agreements;
    for (const AddonPackageFile& document : package.agreements)
        agreements.append(QJsonObject{{QStringLiteral("path"), document.path}, {QStringLiteral("sha256"), document.sha256}});
    return agreements;
}

QJsonObject buildAddonConsentRecord(const AddonPackage& package)
{
    // A missing or non-numeric formatVersion becomes -1 and is refused like any other version than
    // 2.
    if (package.manifest.value(QStringLiteral("formatVersion")).toInt(-1) != 2 || package.agreements.isEmpty())
        return {};
    return {{QStringLiteral("id"), package.manifest.value(QStringLiteral("id"))},
            {QStringLiteral("version"), package.manifest.value(QStringLiteral("version"))},
            {QStringLiteral("packageSha256"), package.sha256},
            {QStringLiteral("agreements"), addonConsentAgreements(package)},
            {QStringLiteral("acceptedAtUtc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

bool isValidAddonConsentRecord(const AddonPackage& package, const QJsonObject& consent)
{
    // The same condition as in buildAddonConsentRecord: where no consent can be built, none can be
    // valid.
    if (package.manifest.value(QStringLiteral("formatVersion")).toInt(-1) != 2 || package.agreements.isEmpty())
        return false;
    // Each of the five expected keys is tested below and fails when absent, so a size of exactly
    // five also rules out extra keys.
    if (consent.size() != 5)
        return false;
    const QJsonValue id = consent.value(QStringLiteral("id"));
    const QJsonValue version = consent.value(QStringLiteral("version"));
    if (!id.isString() || id.toString() != package.manifest.value(QStringLiteral("id")).toString()
        || !version.isString() || version.toString() != package.manifest.value(QStringLiteral("version")).toString())
        return false;
    const QJsonValue digest = consent.value(QStringLiteral("packageSha256"));
    if (!digest.isString() || digest.toString() != package.sha256)
        return false;
    // A missing or non-array value turns into an empty array, which cannot match because the
    // package has at least one agreement here.
    if (consent.value(QStringLiteral("agreements")).toArray() != addonConsentAgreements(package))
        return false;
    const QJsonValue accepted = consent.value(QStringLiteral("acceptedAtUtc"));
    const QString text = accepted.toString();
    if (!accepted.isString() || text.isEmpty())
        return false;
    // A time without a zone, or with another offset than zero, is not a UTC moment.
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return false;
    // A text ending in Z parses to Qt::UTC and passes. One ending in +02:00 has an offset of 7200
    // seconds and fails below, and one without a suffix is local time and fails as well.
    if (moment.timeSpec() == Qt::UTC)
        return true;
    return moment.timeSpec() == Qt::OffsetFromUTC && moment.offsetFromUtc() == 0;
}

QJsonObject hasValidAddonRecord(const QString& root, const QString& id)
{
    // The id is held against the known list before a file path is formed from it.
    if (!knownAddonIds().contains(id))
        return {};
    QJsonObject record;
    if (!readJsonObjectFile(addonRecordFilePath(root, id), &record))
        return {};
    // The stored root must equal the resolved one, so a record found under a moved or copied
    // installation does not count. The empty test matters: a record without a root would otherwise
    // equal an unresolvable path.
    const QString canonicalRoot = canonicalPath(root);
    if (canonicalRoot.isEmpty() || record.value(QStringLiteral("root")).toString() != canonicalRoot)
        return {};
    if (record.value(QStringLiteral("manifest")).toObject().value(QStringLiteral("id")).toString() != id)
        return {};
    return record;
}

bool validateManualAddonFiles(const QString& id, const QJsonArray& files, QString* error)
{
    if (files.isEmpty())
        return setErrorText(error, QStringLiteral("No manual add-on files were selected."));
    // An unknown id owns no files, so every entry is then refused in the loop.
    const QStringList owned = addonOwnedFiles(id);
    QSet<QString> seen;
    for (const QJsonValue& value : files) {
        const QJsonObject entry = value.toObject();
        const QJsonValue path = entry.value(QStringLiteral("path"));
        const QJsonValue digest = entry.value(QStringLiteral("sha256"));
        // An entry has exactly a path and a digest, the path belongs to this id, and no path comes
        // twice. One bad entry refuses the whole list.
        if (!value.isObject() || entry.size() != 2 || !path.isString() || !owned.contains(path.toString())
            || !digest.isString() || !isSha256Hex(digest.toString()) || seen.contains(path.toString()))
            return setErrorText(error, QStringLiteral("Invalid manual add-on file list."));
        seen.insert(path.toString());
    }
    // Other owned files may be left out of the list, but the add-on's own file must be in it.
    if (!seen.contains(addonInstallPath(id)))
        return setErrorText(error, QStringLiteral("The manually installed add-on is missing."));
    return true;
}

// Stores root exactly as passed. hasValidAddonRecord compares it with the canonical path, so the
// caller has to pass the canonical form for the record to be found again.
QJsonObject buildAddonRecord(const QString& root, const AddonPackage& package, const QJsonValue& consent)
{
    QJsonArray files;
    for (const AddonPackageFile& file : package.payload)
        files.append(QJsonObject{{QStringLiteral("path"), file.path}, {QStringLiteral("sha256"), file.sha256}});
    // The document bytes go in as Base64, since JSON text cannot carry arbitrary bytes. Agreements
    // keep their digest beside the contents, while notices carry the contents alone.
    QJsonArray agreements;
    for (const AddonPackageFile& document : package.agreements)
        agreements.append(QJsonObject{{QStringLiteral("path"), document.path},
                                      {QStringLiteral("sha256"), document.sha256},
                                      {QStringLiteral("contentsBase64"), QString::fromLatin1(document.contents.toBase64())}});
    QJsonArray notices;
    for (const AddonPackageFile& document : package.licenses)
        notices.append(QJsonObject{{QStringLiteral("path"), document.path},
                                   {QStringLiteral("contentsBase64"), QString::fromLatin1(document.contents.toBase64())}});
    return {{QStringLiteral("root"), root},
            {QStringLiteral("manifest"), package.manifest},
            {QStringLiteral("sha256"), package.sha256},
            {QStringLiteral("files"), files},
            {QStringLiteral("readme"), QString::fromUtf8(package.readme)},
            {QStringLiteral("agreements"), agreements},
            {QStringLiteral("consent"), consent},
            {QStringLiteral("notices"), notices}};
}

} // namespace kelmar::addons
