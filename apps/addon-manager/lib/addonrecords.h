#pragma once

#include "addon-manager/lib/addonpackage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The consent to one exact package, the management record of an installed add-on and the file
// list that stands in for a record when a hand-installed add-on is removed.
namespace kelmar::addons {

QJsonArray addonConsentAgreements(const AddonPackage& package);
// Empty when the package carries no agreement documents.
QJsonObject buildAddonConsentRecord(const AddonPackage& package);
bool isValidAddonConsentRecord(const AddonPackage& package, const QJsonObject& consent);
// The record of id when it is valid for root; an empty object otherwise.
QJsonObject hasValidAddonRecord(const QString& root, const QString& id);
bool validateManualAddonFiles(const QString& id, const QJsonArray& files, QString* error);
// The record an install writes, from the job's root and consent and the package it installed.
QJsonObject buildAddonRecord(const QString& root, const AddonPackage& package, const QJsonValue& consent);

} // namespace kelmar::addons
