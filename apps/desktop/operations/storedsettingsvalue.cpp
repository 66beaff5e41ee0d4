/*
 * Bridges QSettings values and JSON: storedJsonObject turns a stored map into an object for a
 * loader to check, and reportDroppedEntries passes on the faults such a check found.
 */
#include "operations/storedsettingsvalue.h"

#include <QDebug>

namespace kelmar {

QJsonObject storedJsonObject(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return QJsonObject::fromVariantMap(value.toMap());
    if (value.typeId() == QMetaType::QVariantHash)
        return QJsonObject::fromVariantHash(value.toHash());
    return {};
}

void reportDroppedEntries(const char* setting, const QStringList& faults, QStringList* droppedFaults)
{
    // An empty fault list returns before logging, so a clean load leaves no warning.
    if (faults.isEmpty())
        return;
    qWarning().noquote() << QStringLiteral("%1: stored entries ignored:").arg(QLatin1String(setting))
                         << faults.join(QStringLiteral("; "));
    if (droppedFaults)
        droppedFaults->append(faults);
}

} // namespace kelmar
