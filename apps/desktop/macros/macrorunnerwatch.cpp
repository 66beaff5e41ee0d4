/*
 * Decides which outside events halt a macro while it is active. rebuildReferenceSnapshot copies
 * the records of the items the enabled steps depend on, and the item checks look events up in that
 * copy. Manual playout actions, changed or replaced items and offline media end in interrupt,
 * whereas a model reset ends in fail. When isActive is false, the checks do nothing.
 */
#include "macros/macrorunner.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace kelmar {

// What the runner watches while a macro runs: the operator's own playout actions and the items the
// macro relies on.

namespace {
// Manual actions that take over what a running macro drives.
constexpr ControllerOperations::Action kInterveningActions[] = {
    ControllerOperations::TakeSelectedOnAir,   ControllerOperations::OffAir,
    ControllerOperations::ProgramPlay,         ControllerOperations::ProgramPause,
    ControllerOperations::ProgramTogglePlayback, ControllerOperations::ToggleFtb,
    ControllerOperations::ToggleDsk,           ControllerOperations::ProgramSeek,
    ControllerOperations::ProgramPlaybackRate, ControllerOperations::MasterMute,
    ControllerOperations::SetItemVolume,       ControllerOperations::SetMasterVolume,
    ControllerOperations::AdjustItemVolume,    ControllerOperations::AdjustMasterVolume,
    ControllerOperations::ResetItemVolume,     ControllerOperations::ResetMasterVolume,
    ControllerOperations::ItemFadeIn,          ControllerOperations::ItemFadeOut,
    ControllerOperations::MasterFadeIn,        ControllerOperations::MasterFadeOut,
    ControllerOperations::MacroCue,            ControllerOperations::MacroTake,
    ControllerOperations::MacroRuntimeSetting, ControllerOperations::MacroTransport,
};

bool targetsItem(MacroStepType type)
{
    return type == MacroStepType::Cue || type == MacroStepType::Take || type == MacroStepType::ItemSettings;
}

// The fields a macro relies on: the media and every playout setting, not the name, colour or place.
bool sameReference(const PlaylistItemRecord &a, const PlaylistItemRecord &b)
{
    return a.filePath == b.filePath && a.sourceType == b.sourceType && a.mediaType == b.mediaType
        && a.settings == b.settings;
}
} // namespace

// Starts from an empty map, so items of an earlier macro do not linger. Disabled steps add
// nothing, so a change to an item that only they use does not interrupt the macro.
void MacroRunner::rebuildReferenceSnapshot()
{
    m_referenceSnapshot.clear();
    if (!m_model)
        return;
    // Hands the stored record back so that the caller can follow its goto target. Id 0 and ids the
    // model does not know give an empty optional and leave the map alone.
    const auto keep = [this](quint64 itemId) {
        if (itemId == 0)
            return std::optional<PlaylistItemRecord>();
        auto record = m_model->item(itemId);
        if (record)
            m_referenceSnapshot.insert(itemId, *record);
        return record;
    };
    for (const MacroStep &step : std::as_const(m_macro.steps)) {
        if (!step.enabled || !targetsItem(step.type))
            continue;
        // Follows one level only: for item 5 with goto target 8, both 5 and 8 are stored, but not
        // the goto target of 8.
        if (const auto target = keep(step.itemId))
            keep(target->settings.gotoTargetItemId);
        // The patch may name a goto target that the item does not have yet. The id is read from a
        // decimal string; a JSON number is a double and is exact only up to 2^53.
        const QJsonValue patchTarget = step.settingsPatch.value(QStringLiteral("gotoTargetItemId"));
        if (patchTarget.isString()) {
            bool ok = false;
            const quint64 id = patchTarget.toString().toULongLong(&ok, 10);
            if (ok)
                keep(id);
        }
    }
}

bool MacroRunner::isReferenced(qulonglong itemId) const
{
    return isActive() && m_referenceSnapshot.contains(itemId);
}

void MacroRunner::checkManualIntervention(ControllerOperations::Action action, const QString &source)
{
    // The runner's own requests carry this source word. Without the test its own MacroTake would
    // match the list above and interrupt the macro. Requests with the editor's source word still
    // count as manual.
    if (!isActive() || m_state == Paused || source == QLatin1String(kOperationSource))
        return;
    if (std::find(std::begin(kInterveningActions), std::end(kInterveningActions), action)
        != std::end(kInterveningActions))
        interrupt(QString::fromUtf8("手動操作を優先して一時停止 / Paused for manual operation"));
}

void MacroRunner::checkReferencedItem(qulonglong itemId)
{
    if (m_suppressModelWatch || !isReferenced(itemId) || !m_model)
        return;
    // An item that is gone from the model comes back empty and counts as changed.
    const auto current = m_model->item(itemId);
    const auto copy = m_referenceSnapshot.constFind(itemId);
    if (!current || copy == m_referenceSnapshot.constEnd() || !sameReference(*current, *copy))
        interrupt(QString::fromUtf8("参照項目が変更されました。再開前に確認してください / Referenced item changed"));
}

void MacroRunner::checkReplacedItem(qulonglong itemId)
{
    // A replacement interrupts without any comparison of the records.
    if (!m_suppressModelWatch && isReferenced(itemId))
        interrupt(QString::fromUtf8("Referenced media was replaced / 参照素材が置換されました"));
}

void MacroRunner::checkMediaAvailability(qulonglong itemId, bool offline)
{
    // Also during the runner's own dispatch: media that goes missing is never the macro's doing.
    if (offline && isReferenced(itemId))
        interrupt(QString::fromUtf8("Referenced media is offline / 参照素材がオフラインです"));
}

void MacroRunner::checkModelReset()
{
    // After a reset the stored ids may no longer name the same items, so this does not look at the
    // snapshot or the suppress flag.
    if (isActive())
        fail(QString::fromUtf8("Playlist document changed / プレイリスト文書が変更されました"));
}

} // namespace kelmar
