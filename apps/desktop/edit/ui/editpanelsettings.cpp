// The EDIT panel's display of the loaded item's settings, with the enabling rules, the GOTO and
// after-repeat lists and the nominal equaliser.
#include "audio/vstservice.h"
#include "edit/ui/editpanel.h"
#include "edit/ui/editpanel_p.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/panelrules.h"
#include "panelkit/vstbutton.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/rangemarkerslider.h"
#include "runtime/uilanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>

#include <algorithm>
#include <vector>

namespace kelmar {

namespace {

// Blocks a set of widgets' signals and gives each its former state back.
class SignalBlocker {
public:
    // blockSignals returns the former state, which is kept for the destructor. Blockers can
    // therefore nest: an inner one saves "blocked" and restores "blocked", leaving the outer one
    // in force.
    explicit SignalBlocker(std::initializer_list<QObject*> objects)
    {
        for (QObject* object : objects)
            m_saved.emplace_back(object, object->blockSignals(true));
    }
    // The pointers are not owned, so the objects must outlive the blocker.
    ~SignalBlocker()
    {
        for (const auto& [object, wasBlocked] : m_saved)
            object->blockSignals(wasBlocked);
    }
    // A copy would restore the same states a second time, possibly after someone else had changed
    // them.
    SignalBlocker(const SignalBlocker&) = delete;
    SignalBlocker& operator=(const SignalBlocker&) = delete;

private:
    std::vector<std::pair<QObject*, bool>> m_saved;
};

bool endModeIs(const PlaylistItemSettings& s, PlaylistEndMode mode) { return s.endMode == mode; }

// What a destination's combo row shows of its item.
bool showsSameGotoTargets(const QList<PlaylistItemRecord>& a, const QList<PlaylistItemRecord>& b)
{
    // The four-iterator form also compares lengths, so an added or removed item counts as a
    // difference, and so does a changed order. The id is compared as well because each row carries
    // it as its data.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const PlaylistItemRecord& x, const PlaylistItemRecord& y) {
                          return x.id == y.id && x.number == y.number && x.playlistNumber == y.playlistNumber
                                 && x.displayName == y.displayName;
                      });
}

} // namespace

// Shows an item in one pass: the values first, then what may be edited, then the markers and point
// displays. Value signals are blocked meanwhile, so that showing stored settings does not come
// back as requests to change them.
void EditPanel::setItemSettings(const std::optional<PlaylistItemSettings>& settings, bool pointsEditable,
                                bool settingsEditable, const QList<PlaylistItemRecord>& gotoCandidates,
                                const QSet<quint64>& offlineItemIds, bool liveInput)
{
    d->settings = settings;
    d->gotoTarget.setCandidates(gotoCandidates, offlineItemIds);
    // Without an item the controls show default settings, while d->settings stays empty; the
    // markers and the equaliser editor below test the optional itself.
    const PlaylistItemSettings s = settings.value_or(PlaylistItemSettings{});
    d->modes.showModes(s.startMode, s.endMode);

    {
        const std::array<EditFadeControl, 3>& fades = d->modes.fades;
        // populateEndModes blocks the end mode combo again inside this scope, which is harmless
        // because the inner blocker restores the blocked state.
        SignalBlocker blocked{fades[FadeIn].checkBox, fades[FadeOut].checkBox, fades[EndCrossfade].checkBox,
                              fades[FadeIn].spinBox,  fades[FadeOut].spinBox,  fades[EndCrossfade].spinBox,
                              d->repeat.count,        d->repeat.endMode,       d->nominal.fader};
        const PlaylistFadeSettings* fadeSettings[3] = {&s.fadeIn, &s.fadeOut, &s.endCrossfade};
        for (int i = 0; i < 3; ++i) {
            fades[i].checkBox->setChecked(fadeSettings[i]->enabled);
            // Settings hold milliseconds and the spin box shows seconds: 1500 becomes 1.5.
            // Dividing by 1000.0 keeps the fraction.
            fades[i].spinBox->setValue(fadeSettings[i]->durationMs / 1000.0);
        }
        d->repeat.count->setValue(s.repeatCount);
        d->repeat.populateEndModes(playlistEnumValue(s.repeatEndMode));
        d->nominal.fader->setValue(s.nominalVolumeTenthsDb);
        {
            // The delay spin box is not in the outer list, so it gets a blocker of its own.
            SignalBlocker delayBlocked{d->nominal.delaySpin};
            d->nominal.delaySpin->setValue(s.nominalAudioDelayFrames);
        }

        d->nominal.showEq(s.nominalEqLowTenthsDb, s.nominalEqMidTenthsDb, s.nominalEqHighTenthsDb);
        // This relies on setCandidates having run above: it decides whether the existing rows can
        // be kept or must be rebuilt.
        d->gotoTarget.populate(s.gotoTargetItemId);

        // A live input locks everything tied to editable, but the fader, the equaliser and the
        // fade in depend on settingsEditable alone and stay usable.
        const bool editable = settingsEditable && !liveInput;
        // A crossfade needs something to fade into, so only the end modes that continue with
        // playback allow it.
        const bool crossfadeAllowed = editable && (endModeIs(s, PlaylistEndMode::Repeat) ||
                                                   endModeIs(s, PlaylistEndMode::Next) ||
                                                   endModeIs(s, PlaylistEndMode::Goto));
        // A destination matters when the end mode is GOTO, or when it is Repeat and the action
        // after the last repeat is GOTO. With Repeat followed by Next, the row stays disabled.
        const bool gotoAllowed = editable && (endModeIs(s, PlaylistEndMode::Goto) ||
                                              (endModeIs(s, PlaylistEndMode::Repeat) &&
                                               s.repeatEndMode == PlaylistRepeatEndMode::Goto));
        const bool repeatAllowed = editable && endModeIs(s, PlaylistEndMode::Repeat);
        d->points.setEnabled(pointsEditable);
        for (QPushButton* button : d->modes.startButtons)
            button->setEnabled(editable);
        for (QPushButton* button : d->modes.endButtons)
            button->setEnabled(editable);
        // A live input keeps its fade in: the only start action it has.
        fades[FadeIn].checkBox->setEnabled(settingsEditable);
        // The duration can be edited only while its fade is switched on; the other two fades
        // follow the same rule.
        fades[FadeIn].stepper.container->setEnabled(settingsEditable && s.fadeIn.enabled);
        fades[FadeOut].checkBox->setEnabled(editable);
        fades[FadeOut].stepper.container->setEnabled(editable && s.fadeOut.enabled);
        fades[EndCrossfade].checkBox->setEnabled(crossfadeAllowed);
        fades[EndCrossfade].stepper.container->setEnabled(crossfadeAllowed && s.endCrossfade.enabled);
        d->gotoTarget.setEnabled(gotoAllowed);
        d->repeat.setEnabled(repeatAllowed);
        d->nominal.fader->setEnabled(settingsEditable);
        d->nominal.eqButton->setEnabled(settingsEditable);
        d->nominal.delaySpin->setEnabled(editable);

        // The stored flag is read later by the OpenNominalEq guard and by the equaliser editor's
        // callback.
        d->settingsEditable = settingsEditable;
        if (d->nominal.eqEditor) {
            // The editor stays open across item changes and is only disabled when the settings are
            // locked. With no item loaded it is hidden.
            d->nominal.eqEditor->setEnabled(settingsEditable);
            if (!settings)
                d->nominal.eqEditor->hide();
        }
        if (settings)
            d->seekBar->setMarkers(s.inPointMs, s.outPointMs);
        else
            d->seekBar->clearMarkers();
        refreshPointTexts();
        refreshPointIndicators();
    }
}

void EditPanel::setItemMediaOffline(quint64 itemId, bool offline) { d->gotoTarget.setItemOffline(itemId, offline); }

int EditPanel::nominalVolumeTenthsDb() const { return d->nominal.fader->value(); }

// A button's position in its array is the enum value it stands for, so the arrays must keep the
// enum's order: an end mode of value 2 checks the third end button.
void EditModeButtons::showModes(PlaylistStartMode startMode, PlaylistEndMode endMode)
{
    for (int i = 0; i < 2; ++i)
        startButtons[i]->setChecked(playlistEnumValue(startMode) == i);
    for (int i = 0; i < 5; ++i)
        endButtons[i]->setChecked(playlistEnumValue(endMode) == i);
}

void EditGotoTarget::setEnabled(bool enabled)
{
    label->setEnabled(enabled);
    combo->setEnabled(enabled);
}

void EditGotoTarget::setCandidates(const QList<PlaylistItemRecord>& items, const QSet<quint64>& offline)
{
    // A refresh with the same destinations keeps the combo's rows: rebuilding them costs per item.
    rowsShown = rowsShown && offline == offlineItemIds && showsSameGotoTargets(items, candidates);
    candidates = items;
    offlineItemIds = offline;
}

// Updates the offline set and the affected row together, so the kept rows still match the set and
// the next setCandidates with the same data need not rebuild them. An id that is not a candidate
// changes only the set.
void EditGotoTarget::setItemOffline(quint64 itemId, bool offline)
{
    if (offline)
        offlineItemIds.insert(itemId);
    else
        offlineItemIds.remove(itemId);
    SignalBlocker blocked{combo};
    for (qsizetype p = 0; p < candidates.size(); ++p) {
        if (candidates.at(p).id == itemId) {
            // Row 0 is the placeholder, so the candidate at position p sits in row p + 1.
            updateRow(int(p) + 1, candidates.at(p));
            return;
        }
    }
}

// Selects the current destination, rebuilding the rows only when rowsShown is false. If the id
// matches no candidate, the placeholder in row 0 is selected.
void EditGotoTarget::populate(quint64 currentTargetId)
{
    SignalBlocker blocked{combo};
    if (rowsShown) {
        int current = 0;
        // The loop stops at the first match, because a match always makes current at least 1: a
        // candidate at position 2 selects row 3.
        for (qsizetype p = 0; p < candidates.size() && current == 0; ++p) {
            if (candidates.at(p).id == currentTargetId)
                current = int(p) + 1;
        }
        combo->setCurrentIndex(current);
        return;
    }
    combo->clear();
    // The placeholder carries id 0, so choosing it requests destination 0.
    combo->addItem(kelmar::trId("edit.goto_target.placeholder"), QVariant::fromValue<qulonglong>(0));
    int current = 0;
    for (const PlaylistItemRecord& record : candidates) {
        // The row is added without text because updateRow fills in both its text and its enabled
        // state, the same way as for a later offline change.
        combo->addItem(QString(), QVariant::fromValue<qulonglong>(record.id));
        const int index = combo->count() - 1;
        updateRow(index, record);
        if (record.id == currentTargetId && current == 0)
            current = index;
    }
    combo->setCurrentIndex(current);
    rowsShown = true;
}

void EditGotoTarget::updateRow(int comboIndex, const PlaylistItemRecord& record)
{
    const bool offline = offlineItemIds.contains(record.id);
    // The item number is padded to three digits, so 7 is shown as 007; longer numbers are not cut.
    QString text = kelmar::fillPlaceholders(
        kelmar::trId("edit.goto_target.item"),
        {QString::number(record.playlistNumber), QStringLiteral("%1").arg(record.number, 3, 10, QLatin1Char('0')),
         record.displayName});
    if (offline)
        text += QStringLiteral(" [MEDIA OFFLINE]");
    combo->setItemText(comboIndex, text);
    // A combo box uses a QStandardItemModel by default. With another model the row would keep its
    // offline text but stay selectable, and chooseGotoTarget would still turn the choice down.
    if (auto* model = qobject_cast<QStandardItemModel*>(combo->model())) {
        if (QStandardItem* item = model->item(comboIndex)) {
            item->setEnabled(!offline);
            item->setSelectable(!offline);
        }
    }
}

void EditPanel::chooseGotoTarget(int comboIndex)
{
    // Qt reports -1 when the combo has no current row.
    if (comboIndex < 0)
        return;
    const quint64 id = d->gotoTarget.combo->itemData(comboIndex).toULongLong();
    if (d->gotoTarget.offlineItemIds.contains(id)) {
        // An offline destination cannot be chosen: back to the stored one, without a request.
        const quint64 stored = d->settings ? d->settings->gotoTargetItemId : 0;
        SignalBlocker blocked{d->gotoTarget.combo};
        QComboBox* combo = d->gotoTarget.combo;
        // findData gives -1 when the stored destination is no longer listed; max turns that into
        // row 0, the placeholder.
        combo->setCurrentIndex(std::max(0, combo->findData(QVariant::fromValue<qulonglong>(stored))));
        return;
    }
    emit gotoTargetRequested(id);
}

void EditRepeatOptions::setEnabled(bool enabled)
{
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget* w : {static_cast<QWidget*>(optionLabel), static_cast<QWidget*>(countLabel), stepper.container,
                       static_cast<QWidget*>(endModeLabel), static_cast<QWidget*>(endMode)})
        w->setEnabled(enabled);
}

// The rows are rebuilt on each call, so their labels follow the current language. Signals are
// blocked because clearing and refilling would otherwise report index changes.
void EditRepeatOptions::populateEndModes(int currentRepeatEndMode)
{
    static constexpr std::pair<const char*, int> kEntries[] = {
        {"common.stop", 0}, {"common.pause", 1}, {"common.next", 2}, {"common.goto", 3}};
    SignalBlocker blocked{endMode};
    endMode->clear();
    for (const auto& [key, value] : kEntries)
        endMode->addItem(kelmar::trId(key), value);
    // Selection goes by the stored value, not the row number. A value missing from the table falls
    // back to 1, the pause entry.
    const int index = endMode->findData(currentRepeatEndMode);
    endMode->setCurrentIndex(index >= 0 ? index : endMode->findData(1));
}

// The values are kept even while no editor exists, since the button's state and a later
// openNominalEq both read them.
void EditNominalStrip::showEq(int low, int mid, int high)
{
    eq[0] = low;
    eq[1] = mid;
    eq[2] = high;
    updateEqButtonState(eqButton, eq, "edit.eq.title");
    if (eqEditor)
        eqEditor->setBandValues({eq[0], eq[1], eq[2]});
}

void EditPanel::openNominalEq()
{
    // When this returns true the plugin window has taken the request, and the built-in editor is
    // left alone.
    if (openVstWindow(d->nominal.eqButton, 0))
        return;
    if (!d->nominal.eqEditor) {
        d->nominal.eqEditor = new kelmar::EqualizerEditor(this, QStringLiteral("editNominalEq"), "edit.eq.title",
                                                  [this](kelmar::EqualizerEditor::Bands bands) {
                                                      // The editor can outlive the state it was opened in,
                                                      // so the permission is checked again at each change
                                                      // rather than only at opening.
                                                      if (d->settingsEditable)
                                                          emit nominalEqRequested(bands[0], bands[1], bands[2]);
                                                  });
    }
    // A new editor has not seen earlier showEq calls, so it gets the kept values before it is
    // shown.
    d->nominal.eqEditor->setBandValues({d->nominal.eq[0], d->nominal.eq[1], d->nominal.eq[2]});
    d->nominal.eqEditor->showEditor();
}

// Once plugins are enabled the built-in editor gives way to them. The button is refreshed in
// either case, because its look is worked out again from the same band values.
void EditPanel::followVstService()
{
    if (kelmar::VstService::pluginsEnabled() && d->nominal.eqEditor)
        d->nominal.eqEditor->hide();
    updateEqButtonState(d->nominal.eqButton, d->nominal.eq, "edit.eq.title");
}

} // namespace kelmar
