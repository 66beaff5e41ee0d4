/*
 * Checks macros at two levels. validateMacros tests what a list can prove by itself, such as
 * unique ids, ranges and readable patches, and stops at the first problem. checkMacroTargets
 * compares step targets with the id and items of one document and collects the problems it finds.
 * readItemSettingsPatch overlays a JSON patch on base settings; validateMacros uses it as a trial
 * run, while applyItemSettingsPatch also demands a consistent result. Nothing here keeps state
 * between calls.
 */
#include "playlist/macrovalidation.h"

#include "playlist/playlistitemsettingsjson.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/uuidtext.h"

#include <cmath>

namespace kelmar {

namespace {
QString stepPrefix(const MacroDefinition &macro, qsizetype position)
{
    // Both values go into a single arg() call, so a macro name that contains "%2" stays literal.
    return QStringLiteral("Macro %1, step %2: ").arg(macro.name, QString::number(position));
}

// Reads into 64 bits and narrows only after readBoundedInteger has accepted the value, so callers
// must pass limits that fit a qint32.
bool readPatchInt(const QJsonValue &value, qint64 min, qint64 max, qint32 *out, const QString &name,
                  QString *error)
{
    qint64 number = 0;
    if (!readBoundedInteger(value, min, max, &number, name, error))
        return false;
    *out = static_cast<qint32>(number);
    return true;
}

// Overlays only the members present: {"enabled": true} keeps the previous duration. After a
// failure *fade may be partly changed, which goes no further because readItemSettingsPatch passes
// in its local copy.
bool readPatchFade(const QString &key, const QJsonValue &value, PlaylistFadeSettings *fade,
                   QString *error)
{
    if (!value.isObject()) {
        setPlaylistError(error, key + QStringLiteral(" must be an object."));
        return false;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() == QLatin1String("enabled")) {
            if (!it.value().isBool()) {
                setPlaylistError(error, key + QStringLiteral(".enabled must be boolean."));
                return false;
            }
            fade->enabled = it.value().toBool();
        } else if (it.key() == QLatin1String("durationMs")) {
            if (!readBoundedInteger(it.value(), 100, 60000, &fade->durationMs,
                                    key + QStringLiteral(".durationMs"), error))
                return false;
        } else {
            setPlaylistError(error, QStringLiteral("Unknown setting %1.%2.").arg(key, it.key()));
            return false;
        }
    }
    return true;
}
} // namespace

// Looks at operation and value only; validateMacros tests the step type before it calls this.
bool validateRuntimeSetting(const MacroStep &step, QString *error)
{
    const QString &operation = step.operation;
    // The value is wrapped as JSON to pass through the same check as document numbers, with no
    // output because only the verdict is wanted. The range equals that of nominalVolumeTenthsDb in
    // an item patch.
    if (operation == QLatin1String("masterVolume") || operation == QLatin1String("itemVolume"))
        return readBoundedInteger(QJsonValue(step.value), -960, 60, nullptr, operation, error);
    if (operation == QLatin1String("mute")) {
        if (step.value != 0.0 && step.value != 1.0) {
            setPlaylistError(error, QStringLiteral("mute must be 0 or 1."));
            return false;
        }
        return true;
    }
    if (operation == QLatin1String("playbackRate")) {
        // Exact comparison works here because each of these rates is an exact binary fraction, so
        // a parsed 1.25 matches without a tolerance.
        static constexpr double rates[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};
        for (const double rate : rates)
            if (step.value == rate)
                return true;
        setPlaylistError(error, QStringLiteral("Unsupported playback rate."));
        return false;
    }
    setPlaylistError(error, QStringLiteral("Unknown runtime operation: %1.").arg(operation));
    return false;
}

bool validateMacros(const QList<MacroDefinition> &macros, QString *error)
{
    // The limit itself is allowed: 1000 macros pass and 1001 fail. The step limit below counts per
    // macro, not over the list.
    if (macros.size() > 1000) {
        setPlaylistError(error, QStringLiteral("Too many macros."));
        return false;
    }
    // One set for macro and step ids alike, compared as UUIDs so that spellings cannot hide a twin.
    QSet<QUuid> ids;
    for (const MacroDefinition &macro : macros) {
        const QUuid macroId = parseUuidText(macro.id);
        if (macroId.isNull() || ids.contains(macroId)) {
            setPlaylistError(error, QStringLiteral("Macro ID is invalid or duplicated: %1.").arg(macro.id));
            return false;
        }
        // Recorded before the steps are visited, so a step cannot reuse the id of its own macro.
        ids.insert(macroId);
        if (macro.steps.size() > 10000) {
            setPlaylistError(error, QStringLiteral("Too many macro steps."));
            return false;
        }
        for (qsizetype i = 0; i < macro.steps.size(); ++i) {
            const MacroStep &step = macro.steps.at(i);
            const QUuid stepId = parseUuidText(step.id);
            QString problem;
            // The chain ends at the first problem, so a step yields one message. An empty document
            // id passes as unassigned, which checkMacroTargets reports for enabled steps that need
            // a target.
            if (stepId.isNull() || ids.contains(stepId)) {
                problem = QStringLiteral("Invalid or duplicate step ID.");
            } else if (macroStepTypeName(step.type).isEmpty()) {
                problem = QStringLiteral("Unknown step type.");
            } else if (!step.documentId.isEmpty() && parseUuidText(step.documentId).isNull()) {
                problem = QStringLiteral("Invalid document ID.");
            } else if (step.durationMs < 0 || step.durationMs > 604800000) {
                // 7 * 86400000 ms = 604800000 ms, with both ends allowed. readMacroDocument
                // applies the same range and has to change with it.
                problem = QStringLiteral("Delay must be between 0 and 7 days.");
            } else if (step.crossfadeDurationMs < 100 || step.crossfadeDurationMs > 60000) {
                problem = QStringLiteral("Invalid crossfade duration.");
            } else if (!std::isfinite(step.value)) {
                problem = QStringLiteral("Value must be finite.");
            } else if (step.type == MacroStepType::Transport
                       && step.operation != QLatin1String("play")
                       && step.operation != QLatin1String("pause")
                       && step.operation != QLatin1String("offAir")) {
                problem = QStringLiteral("Unknown transport operation.");
            } else if (step.type != MacroStepType::RuntimeSetting
                       || validateRuntimeSetting(step, &problem)) {
                // Every step's patch must apply, whatever its type uses.
                PlaylistItemSettings patched;
                // The return value and the patched settings are dropped, as problem carries the
                // verdict. Consistency is not tested because the real base is unknown here: an OUT
                // point of 500 may fit one item and lie before the IN point of another. A failed
                // runtime check never gets here, so its message is not cleared.
                readItemSettingsPatch(PlaylistItemSettings(), step.settingsPatch, &patched,
                                      &problem, false);
            }
            if (!problem.isEmpty()) {
                setPlaylistError(error, stepPrefix(macro, i + 1) + problem);
                return false;
            }
            // The set spans the whole list, so a duplicated macro needs fresh ids for its steps as
            // well as for itself.
            ids.insert(stepId);
        }
    }
    // Clears text left by an earlier call, so success comes with an empty error.
    if (error)
        error->clear();
    return true;
}

QStringList checkMacroTargets(const QList<MacroDefinition> &macros, const QString &documentId,
                              const QSet<quint64> &itemIds)
{
    QStringList problems;
    for (const MacroDefinition &macro : macros) {
        for (qsizetype i = 0; i < macro.steps.size(); ++i) {
            const MacroStep &step = macro.steps.at(i);
            // A disabled step may keep a stale target without being reported.
            if (!step.enabled)
                continue;
            const bool targeted = step.type == MacroStepType::Cue || step.type == MacroStepType::Take
                || step.type == MacroStepType::ItemSettings;
            const bool ours = sameUuid(step.documentId, documentId);
            // Item ids are looked up only when the document matches, since the same number in
            // another document may name an unrelated item.
            if (targeted) {
                if (!ours)
                    problems << stepPrefix(macro, i + 1)
                            + QStringLiteral("Target belongs to a different or unassigned document.");
                else if (step.itemId == 0 || !itemIds.contains(step.itemId))
                    problems << stepPrefix(macro, i + 1)
                            + QStringLiteral("Target item %1 is missing.").arg(step.itemId);
            }
            // Only a string names a GOTO target; null in the patch clears it and needs no lookup.
            // One step can give two messages: with a foreign document id and a string here, both
            // its own target and the GOTO target are reported.
            const QJsonValue gotoValue = step.settingsPatch.value(QStringLiteral("gotoTargetItemId"));
            if (step.type == MacroStepType::ItemSettings && gotoValue.isString()) {
                const auto target = parseDecimalId(gotoValue.toString());
                if (!ours || !target || !itemIds.contains(*target))
                    problems << stepPrefix(macro, i + 1)
                            + QStringLiteral("GOTO target is missing or belongs to another document.");
            }
        }
    }
    return problems;
}

// Keys absent from the patch keep their base value, and an unknown key fails the whole patch. *out
// is written only after complete success, so it may be null for a mere check and may point at the
// same object as base.
bool readItemSettingsPatch(const PlaylistItemSettings &base, const QJsonObject &patch,
                           PlaylistItemSettings *out, QString *error, bool checkConsistency)
{
    constexpr qint64 maxMs = PlaylistJsonLimits::MaxExactJsonInteger;
    PlaylistItemSettings s = base;
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == QLatin1String("inPointMs")) {
            if (!readBoundedInteger(value, 0, maxMs, &s.inPointMs, key, error))
                return false;
        } else if (key == QLatin1String("outPointMs")) {
            // Null removes the OUT point, whereas 0 sets one at position 0.
            if (value.isNull()) {
                s.outPointMs.reset();
            } else {
                qint64 outPoint = 0;
                if (!readBoundedInteger(value, 0, maxMs, &outPoint, key, error))
                    return false;
                s.outPointMs = outPoint;
            }
        } else if (key == QLatin1String("startMode")) {
            if (!value.isString() || !startModeFromJson(value.toString(), &s.startMode)) {
                setPlaylistError(error, QStringLiteral("startMode must be pause or play."));
                return false;
            }
        } else if (key == QLatin1String("endMode")) {
            if (!endModeFromJson(value.toString(), &s.endMode)) {
                setPlaylistError(error, QStringLiteral("Unsupported endMode."));
                return false;
            }
        } else if (key == QLatin1String("repeatEndMode")) {
            if (!repeatEndModeFromJson(value.toString(), &s.repeatEndMode)) {
                setPlaylistError(error, QStringLiteral("Unsupported repeatEndMode."));
                return false;
            }
        } else if (key == QLatin1String("repeatCount")) {
            // Null is the only way to store 0, because numbers must lie within 1 to 9999. With a
            // count of 0 the consistency check below ignores repeatEndMode.
            if (value.isNull())
                s.repeatCount = 0;
            else if (!readPatchInt(value, 1, 9999, &s.repeatCount, key, error))
                return false;
        } else if (key == QLatin1String("gotoTargetItemId")) {
            // Null becomes 0, which the consistency check treats as no target.
            if (value.isNull())
                s.gotoTargetItemId = 0;
            else if (!readIdString(value, &s.gotoTargetItemId, key, error, false))
                return false;
        } else if (key == QLatin1String("fadeIn")) {
            if (!readPatchFade(key, value, &s.fadeIn, error))
                return false;
        } else if (key == QLatin1String("fadeOut")) {
            if (!readPatchFade(key, value, &s.fadeOut, error))
                return false;
        } else if (key == QLatin1String("endCrossfade")) {
            if (!readPatchFade(key, value, &s.endCrossfade, error))
                return false;
        } else if (key == QLatin1String("nominalVolumeTenthsDb")) {
            // In tenths of a decibel, so the range is -96.0 dB to +6.0 dB; the equalizer limits of
            // 150 below are 15.0 dB either way.
            if (!readPatchInt(value, -960, 60, &s.nominalVolumeTenthsDb, key, error))
                return false;
        } else if (key == QLatin1String("nominalAudioDelayFrames")) {
            if (!readPatchInt(value, 0, 6, &s.nominalAudioDelayFrames, key, error))
                return false;
        } else if (key == QLatin1String("nominalEqLowTenthsDb")) {
            if (!readPatchInt(value, -150, 150, &s.nominalEqLowTenthsDb, key, error))
                return false;
        } else if (key == QLatin1String("nominalEqMidTenthsDb")) {
            if (!readPatchInt(value, -150, 150, &s.nominalEqMidTenthsDb, key, error))
                return false;
        } else if (key == QLatin1String("nominalEqHighTenthsDb")) {
            if (!readPatchInt(value, -150, 150, &s.nominalEqHighTenthsDb, key, error))
                return false;
        } else {
            setPlaylistError(error, QStringLiteral("Unknown item setting: %1.").arg(key));
            return false;
        }
    }
    // Runs on the merged settings after the loop, because the fields depend on each other. With a
    // base IN of 0 and no OUT, setting IN to 5000 or OUT to 4000 passes alone, but a patch with
    // both fails.
    if (checkConsistency) {
        // Equal points fail too; without an OUT point there is nothing to compare.
        if (s.outPointMs && *s.outPointMs <= s.inPointMs) {
            setPlaylistError(error, QStringLiteral("OUT must be after IN."));
            return false;
        }
        // A target is needed when the end mode is GOTO, or when a repeat with a nonzero count ends
        // in GOTO.
        const bool wantsGoto = s.endMode == PlaylistEndMode::Goto
            || (s.endMode == PlaylistEndMode::Repeat && s.repeatCount != 0
                && s.repeatEndMode == PlaylistRepeatEndMode::Goto);
        if (wantsGoto && s.gotoTargetItemId == 0) {
            setPlaylistError(error, QStringLiteral("GOTO requires a target item."));
            return false;
        }
    }
    if (out)
        *out = s;
    if (error)
        error->clear();
    return true;
}

bool applyItemSettingsPatch(const PlaylistItemSettings &base, const QJsonObject &patch,
                            PlaylistItemSettings *out, QString *error)
{
    // The merged settings are the purpose of this call, so a null output is an error here, unlike
    // in readItemSettingsPatch.
    if (!out) {
        setPlaylistError(error, QStringLiteral("No settings output was supplied."));
        return false;
    }
    return readItemSettingsPatch(base, patch, out, error, true);
}

} // namespace kelmar
