/*
 * Builds the JSON object of text around the operator monitor's picture from the settings, a list
 * of field values, a finished timer object, a cue and a title. Each field whose flag is on gets a
 * key, a translated label and a value cut to its limit. Timer, cue and title go in exactly as
 * given, so any cutting of the cue with operatorCueText has to come first.
 */
#include "videooutput/operatormonitorpresentation.h"

#include "runtime/uilanguage.h"

#include <QJsonArray>

namespace kelmar {

namespace {

// Index of "pages" in kOperatorMonitorFieldNames; it has to move with that entry if the order
// changes.
constexpr int kPagesField = 4;
const QString kNoValue = QString(QChar(0x2014));

} // namespace

QString cutTextAt(const QString& text, int maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    // With maxUnits 3 and "ab" plus one emoji (4 units), unit 2 is the high and unit 3 the low
    // surrogate, so "ab" is returned. Reading at(length) stays in range because the text is longer
    // than maxUnits here.
    int length = maxUnits;
    // A high surrogate as the last kept unit would stand alone: the pair goes whole or not at all.
    if (length > 0 && text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}

QString operatorCueText(const QString& text)
{
    // Trimming last also removes a space that the cut left at the end; leading spaces still count
    // toward the limit.
    return cutTextAt(text, kOperatorMonitorCueMaxLength).trimmed();
}

QJsonObject buildOperatorMonitorPresentation(const OperatorMonitorSettings& settings, const QStringList& values,
                                             const QJsonObject& timer, const QString& cue, const QString& title)
{
    QJsonArray fields;
    for (int index = 0; index < int(std::size(kOperatorMonitorFieldNames)); ++index) {
        if (!(settings.*operatorMonitorField(index)))
            continue;
        // Beside the countdown only the page count has room.
        if (settings.timerEnabled && index != kPagesField)
            continue;
        // A page count that is missing or empty drops its field. The other fields stay and show a
        // dash, but only when the list is too short: an empty string in the list is kept empty.
        QString value;
        if (index == kPagesField) {
            value = index < values.size() ? values.at(index) : QString();
            if (value.isEmpty())
                continue;
        } else {
            value = index < values.size() ? values.at(index) : kNoValue;
        }
        const QString name = QLatin1String(kOperatorMonitorFieldNames[index]);
        fields.append(QJsonObject{
            {QStringLiteral("key"), name},
            {QStringLiteral("label"), kelmar::trId(("operator_monitor." + name.toLatin1()).constData())},
            {QStringLiteral("value"), cutTextAt(value, kOperatorMonitorFieldMaxLength)},
        });
    }
    return QJsonObject{
        {QStringLiteral("title"), title},
        {QStringLiteral("screen"), settings.screen},
        {QStringLiteral("information"), settings.information},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("timer"), timer},
        {QStringLiteral("cue"), cue},
    };
}

} // namespace kelmar
