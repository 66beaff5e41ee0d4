/*
 * Reads and switches the debug level of Qt's default logging category, which itself holds the
 * state.
 */
#include "operations/operationlog.h"

#include <QLoggingCategory>

namespace kelmar {

bool operationDebugRecordsEnabled()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

void setOperationDebugRecordsEnabled(bool on)
{
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, on);
}

} // namespace kelmar
