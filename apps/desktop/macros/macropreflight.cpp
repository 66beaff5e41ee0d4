/*
 * Judges macro steps against the playlist at two moments. Before a start, preflight walks the
 * enabled steps and collects the issues it finds, so the operator sees them together. Later,
 * resolveTarget judges one step and stops at its first failure, because the playlist may have
 * changed since. Both rely on scheduledTakeTime or the playlist model, and settings steps are
 * additionally tried out on a copy of the item's settings.
 */
#include "macros/macrorunner.h"

#include "playlist/macrovalidation.h"
#include "playlist/sourcekinds.h"

namespace kelmar {

// The checks that decide whether a macro may start and a step may be sent. They only read.

namespace {
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Returns false in every case, so a check can refuse with a single return statement. A null error
// is allowed and drops the message.
bool fails(QString *error, const char *message)
{
    if (error)
        *error = QString::fromUtf8(message);
    return false;
}

// Compares In and Out alone, so an item with locked points still accepts a patch that changes
// other settings.
bool pointsDiffer(const PlaylistItemSettings &a, const PlaylistItemSettings &b)
{
    return a.inPointMs != b.inPointMs || a.outPointMs != b.outPointMs;
}

// The position counts from 1 and includes disabled steps, so "#3" is the third step of the macro
// as it is listed.
QString numbered(qsizetype position, const QString &message)
{
    return QStringLiteral("#%1: %2").arg(QString::number(position), message);
}
} // namespace

// With checkSettings false the patch itself is not tried; preflight uses that to try it against
// projected settings instead. A missing model refuses steps of every type, even a delay.
bool MacroRunner::resolveTarget(const MacroStep &step, QString *error, bool checkSettings) const
{
    if (!m_model)
        return fails(error, "Playlist unavailable / プレイリストを利用できません");
    if (step.type != MacroStepType::Cue && step.type != MacroStepType::Take
        && step.type != MacroStepType::ItemSettings)
        return true;
    const QString documentId = m_model->documentId();
    // An empty id is refused even when the open document's id is empty too.
    if (step.documentId.isEmpty() || step.documentId != documentId)
        return fails(error, "Different playlist document / 別のプレイリスト文書を参照しています");
    const auto item = m_model->item(step.itemId);
    if (!item)
        return fails(error, "Missing target item / 対象項目がありません");
    if (m_model->isItemOffline(step.itemId) || m_model->isItemConverting(step.itemId))
        return fails(error, "Target is offline or importing / 対象がオフラインまたは読込中です");
    if (!sourceKind(*item).playsAsFile())
        return fails(error, "Unsupported source / この素材形式はマクロ未対応です");
    if (step.type != MacroStepType::ItemSettings) {
        const bool playable = item->mediaType == PlaylistMediaType::Video
            || item->mediaType == PlaylistMediaType::Audio
            || item->mediaType == PlaylistMediaType::StillImage;
        if (m_model->playlistMode(item->playlistNumber) != PlaylistMode::Standard || !playable)
            return fails(error, "Select a standard video, audio or still item / "
                                "通常の動画・音声・静止画を選択してください");
        return true;
    }
    // Tested before the checkSettings exit, so preflight reports a settings lock as well.
    if (m_model->isItemSettingsLocked(step.itemId))
        return fails(error, "Item settings are locked / 項目設定がロックされています");
    if (!checkSettings)
        return true;
    PlaylistItemSettings patched;
    if (!applyItemSettingsPatch(item->settings, step.settingsPatch, &patched, error))
        return false;
    if (m_model->arePointsLocked(step.itemId) && pointsDiffer(patched, item->settings))
        return fails(error, "In/Out are locked during playout / 送出中のIn/Outは変更できません");
    // A target of 0 means no GOTO is set and needs no lookup.
    if (patched.gotoTargetItemId != 0 && !m_model->item(patched.gotoTargetItemId))
        return fails(error, "GOTO target is missing / GOTO先がありません");
    if (!m_model->pointsFitMediaDuration(step.itemId, patched))
        return fails(error, "In/Out exceeds the known media duration / In/Outが素材尺を超えています");
    return true;
}

// Finds when a TAKE is due by walking back to the nearest enabled WaitUntil. An enabled TAKE on
// the way ends the search, because that wait belonged to it. With WaitUntil 10:00, TAKE A, TAKE B,
// both requiring readiness, A is due at 10:00 and B at its own scheduledAt. An invalid result
// means no time limit.
QDateTime MacroRunner::scheduledTakeTime(const QList<MacroStep> &steps, int index) const
{
    if (index < 0 || index >= steps.size() || !steps.at(index).requireReady)
        return {};
    for (int i = index - 1; i >= 0; --i) {
        const MacroStep &step = steps.at(i);
        if (!step.enabled)
            continue;
        if (step.type == MacroStepType::Take)
            break;
        if (step.type == MacroStepType::WaitUntil)
            return step.scheduledAt;
    }
    return steps.at(index).scheduledAt;
}

QStringList MacroRunner::preflight(const MacroDefinition &macro) const
{
    QStringList issues;
    QString error;
    if (!validateMacros({macro}, &error))
        issues << error;
    const QDateTime wallNow = now();
    // The settings each item will have after the item-settings steps seen so far.
    QHash<qulonglong, PlaylistItemSettings> projection;
    QDateTime previousWait;
    int enabledCount = 0;
    for (qsizetype i = 0; i < macro.steps.size(); ++i) {
        const MacroStep &step = macro.steps.at(i);
        if (!step.enabled)
            continue;
        const qsizetype position = i + 1;
        ++enabledCount;
        // Success here also proves that the model and the item exist, which the settings branch
        // below relies on when it dereferences both.
        if (!resolveTarget(step, &error, false)) {
            issues << numbered(position, error);
        } else if (step.type == MacroStepType::ItemSettings) {
            const auto found = projection.constFind(step.itemId);
            // Patches build on each other. If step 1 sets an item's In to 2000 and step 2 sets its
            // Out to 5000, step 2 is judged with In at 2000, not with the In stored now. A patch
            // that fails is not projected, so later steps build on the last accepted settings.
            const PlaylistItemSettings base =
                found != projection.constEnd() ? *found : m_model->item(step.itemId)->settings;
            PlaylistItemSettings patched;
            if (!applyItemSettingsPatch(base, step.settingsPatch, &patched, &error))
                issues << numbered(position, error);
            else if (m_model->arePointsLocked(step.itemId) && pointsDiffer(patched, base))
                issues << numbered(position, text("送出中のIn/Outは変更できません / In/Out are locked"));
            else if (patched.gotoTargetItemId != 0 && !m_model->item(patched.gotoTargetItemId))
                issues << numbered(position, text("GOTO先がありません / GOTO target missing"));
            else if (!m_model->pointsFitMediaDuration(step.itemId, patched))
                issues << numbered(position,
                                   text("In/Outが素材尺を超えています / In/Out exceeds the known media duration"));
            else
                projection.insert(step.itemId, patched);
        }
        if (step.type == MacroStepType::Take) {
            const QDateTime due = scheduledTakeTime(macro.steps, int(i));
            if (due.isValid() && due < wallNow)
                issues << numbered(position, text("送出時刻が過去です / TAKE time is in the past"));
        }
        if (step.type == MacroStepType::WaitUntil) {
            if (!step.scheduledAt.isValid() || step.scheduledAt < wallNow)
                issues << numbered(position, text("時刻が未設定または過去です / Scheduled time is invalid or past"));
            // An unset time is no earlier than anything: only two real times can run backwards.
            if (previousWait.isValid() && step.scheduledAt.isValid() && step.scheduledAt < previousWait)
                issues << numbered(position, text("予約時刻の順序が逆です / Schedule runs backwards"));
            previousWait = step.scheduledAt;
        }
    }
    // Without this a macro of disabled steps would start and complete without doing anything.
    if (enabledCount == 0)
        issues << text("有効なステップがありません / No enabled steps");
    return issues;
}

} // namespace kelmar
