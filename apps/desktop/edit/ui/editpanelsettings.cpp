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

namespace {

// Blocks a set of widgets' signals and gives each its former state back.
class SignalBlocker {
public:
    explicit SignalBlocker(std::initializer_list<QObject*> objects)
    {
        for (QObject* object : objects)
            m_saved.emplace_back(object, object->blockSignals(true));
    }
    ~SignalBlocker()
    {
        for (const auto& [object, wasBlocked] : m_saved)
            object->blockSignals(wasBlocked);
    }
    SignalBlocker(const SignalBlocker&) = delete;
    SignalBlocker& operator=(const SignalBlocker&) = delete;

private:
    std::vector<std::pair<QObject*, bool>> m_saved;
};

bool endModeIs(const PlaylistItemSettings& s, PlaylistEndMode mode) { return s.endMode == mode; }

// What a destination's combo row shows of its item.
bool showsSameGotoTargets(const QList<PlaylistItemRecord>& a, const QList<PlaylistItemRecord>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const PlaylistItemRecord& x, const PlaylistItemRecord& y) {
                          return x.id == y.id && x.number == y.number && x.playlistNumber == y.playlistNumber
                                 && x.displayName == y.displayName;
                      });
}

} // namespace

void EditPanel::setItemSettings(const std::optional<PlaylistItemSettings>& settings, bool pointsEditable,
                                bool settingsEditable, const QList<PlaylistItemRecord>& gotoCandidates,
                                const QSet<quint64>& offlineItemIds, bool liveInput)
{
    d->settings = settings;
    // A refresh with the same destinations keeps the combo's rows: rebuilding them costs per item.
    d->gotoTargetsShown = d->gotoTargetsShown && offlineItemIds == d->offlineItemIds
                          && showsSameGotoTargets(gotoCandidates, d->gotoCandidates);
    d->gotoCandidates = gotoCandidates;
    d->offlineItemIds = offlineItemIds;
    const PlaylistItemSettings s = settings.value_or(PlaylistItemSettings{});

    // Checked states follow clicks, not toggles, so showing them requests nothing.
    for (int i = 0; i < 2; ++i)
        d->startModeButtons[i]->setChecked(playlistEnumValue(s.startMode) == i);
    for (int i = 0; i < 5; ++i)
        d->endModeButtons[i]->setChecked(playlistEnumValue(s.endMode) == i);

    {
        SignalBlocker blocked{d->fades[FadeIn].checkBox,    d->fades[FadeOut].checkBox, d->fades[EndCrossfade].checkBox,
                              d->fades[FadeIn].spinBox,     d->fades[FadeOut].spinBox,  d->fades[EndCrossfade].spinBox,
                              d->repeatCount,               d->repeatEndMode,           d->fader};
        const PlaylistFadeSettings* fadeSettings[3] = {&s.fadeIn, &s.fadeOut, &s.endCrossfade};
        for (int i = 0; i < 3; ++i) {
            d->fades[i].checkBox->setChecked(fadeSettings[i]->enabled);
            d->fades[i].spinBox->setValue(fadeSettings[i]->durationMs / 1000.0);
        }
        d->repeatCount->setValue(s.repeatCount);
        populateEndActions(playlistEnumValue(s.repeatEndMode));
        d->fader->setValue(s.nominalVolumeTenthsDb);
        {
            SignalBlocker delayBlocked{d->delaySpin};
            d->delaySpin->setValue(s.nominalAudioDelayFrames);
        }

        d->nominalEq[0] = s.nominalEqLowTenthsDb;
        d->nominalEq[1] = s.nominalEqMidTenthsDb;
        d->nominalEq[2] = s.nominalEqHighTenthsDb;
        updateEqButtonState(d->eqButton, d->nominalEq, "edit.eq.title");
        if (d->eqEditor)
            d->eqEditor->setBandValues({d->nominalEq[0], d->nominalEq[1], d->nominalEq[2]});
        populateGotoTargets(s.gotoTargetItemId);

        const bool editable = settingsEditable && !liveInput;
        const bool crossfadeAllowed = editable && (endModeIs(s, PlaylistEndMode::Repeat) ||
                                                   endModeIs(s, PlaylistEndMode::Next) ||
                                                   endModeIs(s, PlaylistEndMode::Goto));
        const bool gotoAllowed = editable && (endModeIs(s, PlaylistEndMode::Goto) ||
                                              (endModeIs(s, PlaylistEndMode::Repeat) &&
                                               s.repeatEndMode == PlaylistRepeatEndMode::Goto));
        const bool repeatAllowed = editable && endModeIs(s, PlaylistEndMode::Repeat);
        for (QWidget* w : {static_cast<QWidget*>(d->setIn), static_cast<QWidget*>(d->setOut),
                           static_cast<QWidget*>(d->inTime), static_cast<QWidget*>(d->outTime)})
            w->setEnabled(pointsEditable);
        for (QPushButton* button : d->startModeButtons)
            button->setEnabled(editable);
        for (QPushButton* button : d->endModeButtons)
            button->setEnabled(editable);
        // A live input keeps its fade in: the only start action it has.
        d->fades[FadeIn].checkBox->setEnabled(settingsEditable);
        d->fades[FadeIn].stepper.container->setEnabled(settingsEditable && s.fadeIn.enabled);
        d->fades[FadeOut].checkBox->setEnabled(editable);
        d->fades[FadeOut].stepper.container->setEnabled(editable && s.fadeOut.enabled);
        d->fades[EndCrossfade].checkBox->setEnabled(crossfadeAllowed);
        d->fades[EndCrossfade].stepper.container->setEnabled(crossfadeAllowed && s.endCrossfade.enabled);
        d->gotoLabel->setEnabled(gotoAllowed);
        d->gotoCombo->setEnabled(gotoAllowed);
        for (QWidget* w : {static_cast<QWidget*>(d->repeatOptionLabel), static_cast<QWidget*>(d->repeatCountLabel),
                           d->repeatStepper.container, static_cast<QWidget*>(d->repeatEndModeLabel),
                           static_cast<QWidget*>(d->repeatEndMode)})
            w->setEnabled(repeatAllowed);
        d->fader->setEnabled(settingsEditable);
        d->eqButton->setEnabled(settingsEditable);
        d->delaySpin->setEnabled(editable);

        d->settingsEditable = settingsEditable;
        if (d->eqEditor) {
            d->eqEditor->setEnabled(settingsEditable);
            if (!settings)
                d->eqEditor->hide();
        }
        if (settings)
            d->seekBar->setMarkers(s.inPointMs, s.outPointMs);
        else
            d->seekBar->clearMarkers();
        refreshPointTexts();
        refreshPointIndicators();
    }
}

void EditPanel::setItemMediaOffline(quint64 itemId, bool offline)
{
    if (offline)
        d->offlineItemIds.insert(itemId);
    else
        d->offlineItemIds.remove(itemId);
    SignalBlocker blocked{d->gotoCombo};
    for (qsizetype p = 0; p < d->gotoCandidates.size(); ++p) {
        if (d->gotoCandidates.at(p).id == itemId) {
            updateGotoTargetItem(int(p) + 1, d->gotoCandidates.at(p));
            return;
        }
    }
}

int EditPanel::nominalVolumeTenthsDb() const { return d->fader->value(); }

void EditPanel::populateGotoTargets(quint64 currentTargetId)
{
    SignalBlocker blocked{d->gotoCombo};
    if (d->gotoTargetsShown) {
        int current = 0;
        for (qsizetype p = 0; p < d->gotoCandidates.size() && current == 0; ++p) {
            if (d->gotoCandidates.at(p).id == currentTargetId)
                current = int(p) + 1;
        }
        d->gotoCombo->setCurrentIndex(current);
        return;
    }
    d->gotoCombo->clear();
    d->gotoCombo->addItem(kelmar::trId("edit.goto_target.placeholder"), QVariant::fromValue<qulonglong>(0));
    int current = 0;
    for (const PlaylistItemRecord& record : d->gotoCandidates) {
        d->gotoCombo->addItem(QString(), QVariant::fromValue<qulonglong>(record.id));
        const int index = d->gotoCombo->count() - 1;
        updateGotoTargetItem(index, record);
        if (record.id == currentTargetId && current == 0)
            current = index;
    }
    d->gotoCombo->setCurrentIndex(current);
    d->gotoTargetsShown = true;
}

void EditPanel::updateGotoTargetItem(int comboIndex, const PlaylistItemRecord& record)
{
    const bool offline = d->offlineItemIds.contains(record.id);
    QString text = kelmar::fillPlaceholders(
        kelmar::trId("edit.goto_target.item"),
        {QString::number(record.playlistNumber), QStringLiteral("%1").arg(record.number, 3, 10, QLatin1Char('0')),
         record.displayName});
    if (offline)
        text += QStringLiteral(" [MEDIA OFFLINE]");
    d->gotoCombo->setItemText(comboIndex, text);
    if (auto* model = qobject_cast<QStandardItemModel*>(d->gotoCombo->model())) {
        if (QStandardItem* item = model->item(comboIndex)) {
            item->setEnabled(!offline);
            item->setSelectable(!offline);
        }
    }
}

void EditPanel::chooseGotoTarget(int comboIndex)
{
    if (comboIndex < 0)
        return;
    const quint64 id = d->gotoCombo->itemData(comboIndex).toULongLong();
    if (d->offlineItemIds.contains(id)) {
        // An offline destination cannot be chosen: back to the stored one, without a request.
        const quint64 stored = d->settings ? d->settings->gotoTargetItemId : 0;
        SignalBlocker blocked{d->gotoCombo};
        d->gotoCombo->setCurrentIndex(std::max(0, d->gotoCombo->findData(QVariant::fromValue<qulonglong>(stored))));
        return;
    }
    emit gotoTargetRequested(id);
}

void EditPanel::populateEndActions(int currentRepeatEndMode)
{
    static constexpr std::pair<const char*, int> kEntries[] = {
        {"common.stop", 0}, {"common.pause", 1}, {"common.next", 2}, {"common.goto", 3}};
    SignalBlocker blocked{d->repeatEndMode};
    d->repeatEndMode->clear();
    for (const auto& [key, value] : kEntries)
        d->repeatEndMode->addItem(kelmar::trId(key), value);
    const int index = d->repeatEndMode->findData(currentRepeatEndMode);
    d->repeatEndMode->setCurrentIndex(index >= 0 ? index : d->repeatEndMode->findData(1));
}

void EditPanel::openNominalEq()
{
    if (openVstWindow(d->eqButton, 0))
        return;
    if (!d->eqEditor) {
        d->eqEditor = new kelmar::EqualizerEditor(this, QStringLiteral("editNominalEq"), "edit.eq.title",
                                                  [this](kelmar::EqualizerEditor::Bands bands) {
                                                      if (d->settingsEditable)
                                                          emit nominalEqRequested(bands[0], bands[1], bands[2]);
                                                  });
    }
    d->eqEditor->setBandValues({d->nominalEq[0], d->nominalEq[1], d->nominalEq[2]});
    d->eqEditor->showEditor();
}

void EditPanel::followVstService()
{
    if (kelmar::VstService::pluginsEnabled() && d->eqEditor)
        d->eqEditor->hide();
    updateEqButtonState(d->eqButton, d->nominalEq, "edit.eq.title");
}
