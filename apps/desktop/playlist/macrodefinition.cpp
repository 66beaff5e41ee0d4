/*
 * Turns macros into a JSON array and back, and supplies the identity and equality rules of the
 * macro structs. Reading has two stages: readMacroDocument checks the JSON type of each field
 * while it fills the structs, then validateMacros checks the finished list for ids, ranges and
 * operations. A failure in either stage rejects the whole document with nullopt, so a caller never
 * gets part of a list. Writing does no checks of its own and emits the members that the reader
 * requires.
 */
#include "playlist/macrodefinition.h"

#include "playlist/macrovalidation.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/uuidtext.h"

#include <QUuid>

#include <cmath>
#include <iterator>

namespace kelmar {

namespace {
// Indexed by the numeric value of MacroStepType, so the order must match the enum. These spellings
// are also the stored JSON form.
constexpr const char *kStepTypeNames[] = {"cue",          "take",           "waitUntil",
                                          "delay",        "itemSettings",   "runtimeSetting",
                                          "transport",    "manualWait",     "note"};

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool sameInstant(const QDateTime &a, const QDateTime &b)
{
    // Two invalid times count as equal, and an invalid one never equals a valid one. Valid times
    // compare as moments, so 12:00+02:00 equals 10:00Z.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a == b;
}

// Only texts with an explicit zone count: a bare local time would move with the machine's zone.
std::optional<QDateTime> parseScheduledAt(const QJsonValue &value)
{
    // Null is the stored form of an unscheduled step and succeeds with an invalid QDateTime;
    // nullopt is reserved for malformed input.
    if (value.isNull())
        return QDateTime();
    // A missing member is undefined rather than null, so it fails here.
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return parsed;
}
} // namespace

// Each new step gets its own random id. A copy keeps the id of its source, and validateMacros
// rejects the two in one list.
MacroStep::MacroStep() : id(newId()) {}

MacroDefinition::MacroDefinition() : id(newId()) {}

bool operator==(const MacroStep &a, const MacroStep &b)
{
    return a.id == b.id && a.enabled == b.enabled && a.type == b.type && a.itemId == b.itemId
        && a.documentId == b.documentId && a.label == b.label
        && sameInstant(a.scheduledAt, b.scheduledAt) && a.durationMs == b.durationMs
        && a.requireReady == b.requireReady && a.crossfade == b.crossfade
        && a.crossfadeDurationMs == b.crossfadeDurationMs && a.settingsPatch == b.settingsPatch
        && a.operation == b.operation && a.value == b.value;
}

QString macroStepTypeName(MacroStepType type)
{
    const auto index = static_cast<qint32>(type);
    // A cast can produce a value outside the enum. The empty name returned for it is what
    // validateMacros uses to detect an unknown step type.
    if (index < 0 || index >= qint32(std::size(kStepTypeNames)))
        return {};
    return QString::fromLatin1(kStepTypeNames[index]);
}

bool parseMacroStepType(const QString &text, MacroStepType *type)
{
    // Tries the names of values 0 to 8 in turn, so a new step type needs this bound raised as well
    // as a table entry. The match is case-sensitive, and *type is left alone when nothing matches.
    for (qint32 i = 0; i <= 8; ++i) {
        if (text == macroStepTypeName(static_cast<MacroStepType>(i))) {
            if (type)
                *type = static_cast<MacroStepType>(i);
            return true;
        }
    }
    return false;
}

QString macroDateTimeToJson(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    // The offset in force at that moment goes into the text, so a time in a named zone keeps its
    // instant but loses the zone.
    const int offset = dateTime.offsetFromUtc();
    const QDateTime atOffset = dateTime.toOffsetFromUtc(offset);
    const QString local = atOffset.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (offset == 0)
        return local + QLatin1Char('Z');
    // The sign is written separately so that the divisions work on a positive number: an offset of
    // -12600 seconds gives 210 minutes and the suffix "-03:30".
    const int minutes = std::abs(offset) / 60;
    return local + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QList<MacroDefinition>> readMacroDocument(const QJsonValue &value, QString *error)
{
    // Only an absent member means no macros; a JSON null fails the array check below.
    if (value.isUndefined()) {
        if (error)
            error->clear();
        return QList<MacroDefinition>();
    }
    if (!value.isArray()) {
        setPlaylistError(error, QStringLiteral("macros must be an array."));
        return std::nullopt;
    }
    QList<MacroDefinition> macros;
    const QJsonArray array = value.toArray();
    macros.reserve(array.size());
    for (const QJsonValue &element : array) {
        // toObject() gives an empty object for any other kind of value, so the lookups can run
        // first and isObject() in the condition decides.
        const QJsonObject object = element.toObject();
        const QJsonValue version = object.value(QStringLiteral("version"));
        // The version is stored per macro. Anything but the number 1 in a single macro rejects the
        // entire document.
        if (!element.isObject() || !version.isDouble() || version.toDouble() != 1.0
            || !object.value(QStringLiteral("id")).isString()
            || !object.value(QStringLiteral("name")).isString()
            || !object.value(QStringLiteral("steps")).isArray()) {
            setPlaylistError(error, QStringLiteral("Invalid or unsupported macro document format."));
            return std::nullopt;
        }
        MacroDefinition macro;
        macro.id = normalizedUuidText(object.value(QStringLiteral("id")).toString());
        macro.name = object.value(QStringLiteral("name")).toString();
        const QJsonArray steps = object.value(QStringLiteral("steps")).toArray();
        macro.steps.reserve(steps.size());
        for (const QJsonValue &stepValue : steps) {
            // The step is appended only at the end of the loop body, so size() + 1 is its
            // one-based position.
            const QString invalid = QStringLiteral("Invalid macro step %1 in %2.")
                                        .arg(QString::number(macro.steps.size() + 1), macro.name);
            const QJsonObject s = stepValue.toObject();
            const auto isString = [&s](const char *key) {
                return s.value(QLatin1String(key)).isString();
            };
            const auto isBool = [&s](const char *key) {
                return s.value(QLatin1String(key)).isBool();
            };
            MacroStep step;
            // The type name is parsed last, so step.type is filled as part of the condition once
            // the other tested members have the right JSON types.
            if (!stepValue.isObject() || !isString("id") || !isString("type")
                || !isString("documentId") || !isString("label") || !isString("operation")
                || !isBool("enabled") || !isBool("requireReady") || !isBool("crossfade")
                || !s.value(QStringLiteral("settingsPatch")).isObject()
                || !s.value(QStringLiteral("value")).isDouble()
                || !parseMacroStepType(s.value(QStringLiteral("type")).toString(), &step.type)) {
                setPlaylistError(error, invalid);
                return std::nullopt;
            }
            step.id = normalizedUuidText(s.value(QStringLiteral("id")).toString());
            step.documentId = normalizedUuidText(s.value(QStringLiteral("documentId")).toString());
            step.label = s.value(QStringLiteral("label")).toString();
            step.operation = s.value(QStringLiteral("operation")).toString();
            step.enabled = s.value(QStringLiteral("enabled")).toBool();
            step.requireReady = s.value(QStringLiteral("requireReady")).toBool();
            step.crossfade = s.value(QStringLiteral("crossfade")).toBool();
            step.value = s.value(QStringLiteral("value")).toDouble();
            step.settingsPatch = s.value(QStringLiteral("settingsPatch")).toObject();
            // The helpers receive the field name and the error pointer themselves, so the general
            // message is not set here.
            if (!readIdString(s.value(QStringLiteral("itemId")), &step.itemId,
                              QStringLiteral("itemId"), error, true)
                || !readBoundedInteger(s.value(QStringLiteral("durationMs")), 0, 604800000,
                                       &step.durationMs, QStringLiteral("durationMs"), error)
                || !readBoundedInteger(s.value(QStringLiteral("crossfadeDurationMs")), 100, 60000,
                                       &step.crossfadeDurationMs,
                                       QStringLiteral("crossfadeDurationMs"), error))
                return std::nullopt;
            const auto scheduled = parseScheduledAt(s.value(QStringLiteral("scheduledAt")));
            if (!scheduled) {
                setPlaylistError(error, invalid);
                return std::nullopt;
            }
            step.scheduledAt = *scheduled;
            macro.steps.append(std::move(step));
        }
        macros.append(std::move(macro));
    }
    // Ids can clash between macros, so this check needs the complete list.
    if (!validateMacros(macros, error))
        return std::nullopt;
    return macros;
}

QJsonArray writeMacroDocument(const QList<MacroDefinition> &macros)
{
    QJsonArray array;
    for (const MacroDefinition &macro : macros) {
        QJsonArray steps;
        for (const MacroStep &step : macro.steps) {
            QJsonObject s;
            s.insert(QStringLiteral("id"), step.id);
            s.insert(QStringLiteral("enabled"), step.enabled);
            s.insert(QStringLiteral("type"), macroStepTypeName(step.type));
            // Written as a decimal string because a double cannot hold each 64-bit id:
            // 9007199254740993 would turn into 9007199254740992.
            s.insert(QStringLiteral("itemId"), QString::number(step.itemId));
            s.insert(QStringLiteral("documentId"), step.documentId);
            s.insert(QStringLiteral("label"), step.label);
            // Null is what parseScheduledAt reads back as unscheduled; the empty text of an
            // invalid time would be rejected.
            s.insert(QStringLiteral("scheduledAt"),
                     step.scheduledAt.isValid() ? QJsonValue(macroDateTimeToJson(step.scheduledAt))
                                                : QJsonValue(QJsonValue::Null));
            s.insert(QStringLiteral("durationMs"), step.durationMs);
            s.insert(QStringLiteral("requireReady"), step.requireReady);
            s.insert(QStringLiteral("crossfade"), step.crossfade);
            s.insert(QStringLiteral("crossfadeDurationMs"), step.crossfadeDurationMs);
            s.insert(QStringLiteral("settingsPatch"), step.settingsPatch);
            s.insert(QStringLiteral("operation"), step.operation);
            s.insert(QStringLiteral("value"), step.value);
            steps.append(s);
        }
        array.append(QJsonObject{{QStringLiteral("version"), 1},
                                 {QStringLiteral("id"), macro.id},
                                 {QStringLiteral("name"), macro.name},
                                 {QStringLiteral("steps"), steps}});
    }
    return array;
}

} // namespace kelmar
