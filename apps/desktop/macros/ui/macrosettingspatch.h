#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kelmar {

// Members of an item-settings step's patch by key path: "a" names a member of the patch, "a.b"
// member b of the object in member a. An absent member reads as Undefined; JSON null is present.
QJsonValue settingsPatchValue(const QJsonObject &patch, const QString &keyPath);
// Undefined removes the member; an object left empty by a removal is removed with it.
void setSettingsPatchValue(QJsonObject &patch, const QString &keyPath, const QJsonValue &value);

} // namespace kelmar
