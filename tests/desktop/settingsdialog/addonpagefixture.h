#pragma once

// The add-ons page's peers in the tests: a loopback HTTPS server holding the catalogue and the
// packages at the page's paths, and an add-on installed by hand with its management record.

#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "settingsdialog/addonmanagementpage.h"
#include "support/loopbackhttpsserver.h"
#include "support/testenv.h"
#include "support/zipwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelmar::test {

class AddonHttpsServer : public LoopbackHttpsServer {
public:
    kelmar::AddonEndpoints endpoints() const
    {
        return {url("/kelmar/addon/download/catalog.json"), url("/kelmar/addon/download/")};
    }
    QString packageUrl(const QString& id, const QString& version) const
    {
        return url("/kelmar/addon/download/" + id + "-" + version + "-linux-x64.kelmaraddon").toString();
    }
};

inline QByteArray addonCatalogue(const QJsonArray& packages, const QJsonValue& formatVersion = 1)
{
    return QJsonDocument(QJsonObject{{"formatVersion", formatVersion}, {"packages", packages}}).toJson();
}

// Writes the package's payload below `root` and the record the manager would have written; false on
// any failure. The package file itself goes to `packagePath`.
inline bool installAddonWithRecord(const QString& root, const AddonPackageLayout& layout, const QString& packagePath)
{
    using namespace kelmar::addons;
    AddonPackage package;
    if (!layout.write(packagePath) || !readAddonPackage(packagePath, &package, nullptr))
        return false;
    for (const AddonPackageFile& file : package.payload) {
        if (!writeAddonPackageFile(packagePath, file, root + u'/' + file.path, nullptr))
            return false;
    }
    const QString id = layout.manifest.value("id").toString();
    return writeFileAtomically(::addonRecordFilePath(root, id),
                               QJsonDocument(buildAddonRecord(root, package, buildAddonConsentRecord(package))).toJson(),
                               nullptr);
}

} // namespace kelmar::test
