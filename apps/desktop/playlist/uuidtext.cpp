/*
 * Reads, normalises and compares ids written as UUID text. The strict parser comes first in each
 * case, and its null result marks text that is no id.
 */
#include "playlist/uuidtext.h"

namespace kelmar {

QUuid parseUuidText(const QString &text)
{
    QStringView view(text);
    // 36 characters plus two braces; a single brace gives 37 and is refused below.
    if (view.size() == 38) {
        if (view.front() != u'{' || view.back() != u'}')
            return {};
        view = view.mid(1, 36);
    }
    if (view.size() != 36)
        return {};
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = view[i].unicode();
        // The hyphen places of 8-4-4-4-12: 8, then 8+1+4 = 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return {};
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')
                     || (c >= u'A' && c <= u'F'))) {
            return {};
        }
    }
    return QUuid::fromString(view);
}

QString normalizedUuidText(const QString &text)
{
    const QUuid uuid = parseUuidText(text);
    return uuid.isNull() ? text : uuid.toString(QUuid::WithoutBraces);
}

bool sameUuid(const QString &a, const QString &b)
{
    const QUuid left = parseUuidText(a);
    // Two unreadable texts both parse to null and would compare equal without the first test.
    return !left.isNull() && left == parseUuidText(b);
}

} // namespace kelmar
