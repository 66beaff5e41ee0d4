/*
 * Defines a macro as a named list of steps and declares its JSON conversion. MacroStep is one flat
 * record for all step types, and its fields take part in comparison and in the JSON form whatever
 * the type.
 */
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace kelmar {

// The numbers index the JSON name table, so both must change together.
enum class MacroStepType : qint32 {
    Cue = 0,
    Take = 1,
    WaitUntil = 2,
    Delay = 3,
    ItemSettings = 4,
    RuntimeSetting = 5,
    Transport = 6,
    ManualWait = 7,
    Note = 8,
};

struct MacroStep
{
    MacroStep();

    QString id;
    bool enabled = true;
    MacroStepType type = MacroStepType::Note;
    // 0 means no item; checkMacroTargets reports it on enabled steps that need a target.
    quint64 itemId = 0;
    QString documentId;
    QString label;
    // Invalid means unscheduled and is stored as null.
    QDateTime scheduledAt;
    qint64 durationMs = 1000;
    bool requireReady = false;
    bool crossfade = false;
    // Must lie within 100 to 60000 even when crossfade is false.
    qint64 crossfadeDurationMs = 1000;
    QJsonObject settingsPatch;
    QString operation;
    double value = 0;

    friend bool operator==(const MacroStep &a, const MacroStep &b);
    friend bool operator!=(const MacroStep &a, const MacroStep &b) { return !(a == b); }
};

struct MacroDefinition
{
    MacroDefinition();

    QString id;
    QString name;
    QList<MacroStep> steps;

    friend bool operator==(const MacroDefinition &a, const MacroDefinition &b)
    {
        return a.id == b.id && a.name == b.name && a.steps == b.steps;
    }
    friend bool operator!=(const MacroDefinition &a, const MacroDefinition &b) { return !(a == b); }
};

// The document's "macros" member; undefined (absent) reads as no macros.
std::optional<QList<MacroDefinition>> readMacroDocument(const QJsonValue &value, QString *error);
QJsonArray writeMacroDocument(const QList<MacroDefinition> &macros);

QString macroStepTypeName(MacroStepType type);
bool parseMacroStepType(const QString &text, MacroStepType *type);

// "scheduledAt" as written: ISO 8601 with milliseconds at the moment's own offset, Z for UTC.
QString macroDateTimeToJson(const QDateTime &dateTime);

} // namespace kelmar
