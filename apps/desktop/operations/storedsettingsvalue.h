#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QVariant>

namespace kelmar {

// A settings value stored as a map (the INI file gives a map or a hash) as a JSON object; any other
// value gives an empty object.
QJsonObject storedJsonObject(const QVariant& value);
// Logs the stored entries a load dropped, under the setting's name, and adds them to the caller's list.
void reportDroppedEntries(const char* setting, const QStringList& faults, QStringList* droppedFaults);

} // namespace kelmar
