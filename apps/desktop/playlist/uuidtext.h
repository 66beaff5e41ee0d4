#pragma once

#include <QString>
#include <QUuid>

namespace kelmar {

// Document, macro and step ids: 8-4-4-4-12 hexadecimal digits, with or without surrounding braces.
// Returns the null UUID for anything else.
QUuid parseUuidText(const QString &text);
// The one spelling ids are kept in: lower case, no braces. Text that is no UUID stays as it is.
QString normalizedUuidText(const QString &text);
// True when both texts name the same non-null UUID, whatever their spelling.
bool sameUuid(const QString &a, const QString &b);

} // namespace kelmar
