#pragma once

#include <QJsonObject>
#include <QString>

// The controller's side of installing and removing an add-on: the checks that can be made while
// it runs, the job file and the manager that applies the job once the controller has ended.
namespace kelmar::addons {

// Stages the package and queues its install. An empty expected id, version or digest is not
// compared. On false no job and no staged package of this call remain.
bool queueAddonInstall(const QString& installationFolder, const QString& packagePath, const QString& expectedId,
                       const QString& expectedVersion, const QString& expectedSha256, const QJsonObject& consent,
                       QString* error);

// Queues the removal of id: by its management record, or by the files found when it has none.
bool queueAddonUninstall(const QString& installationFolder, const QString& id, QString* error);

} // namespace kelmar::addons
