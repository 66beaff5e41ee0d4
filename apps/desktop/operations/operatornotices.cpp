/*
 * Passes warnings on through one shared object: each post call emits its matching signal and
 * stores nothing, so a warning with no receiver connected is lost.
 */
#include "operations/operatornotices.h"

namespace kelmar {

OperatorNotices& OperatorNotices::instance()
{
    static OperatorNotices notices;
    return notices;
}

void OperatorNotices::postWarning(const QString& source, const TranslatableText& text, const QString& detail)
{
    emit warningPosted(source, text, detail);
}

void OperatorNotices::postWarningUntilClosed(const QString& source, const TranslatableText& text, const QString& detail)
{
    emit warningUntilClosedPosted(source, text, detail);
}

} // namespace kelmar
