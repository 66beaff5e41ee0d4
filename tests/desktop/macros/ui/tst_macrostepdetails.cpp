// The step details panel and the item settings patch rows of the macro editor.
#include "macroeditorrig.h"

#include "macros/ui/macrosettingspatch.h"
#include "runtime/uilanguage.h"
#include "support/languageswitchcheck.h"
#include "support/testenv.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

using namespace kelmar;

using macroeditorrig::EditorRig;

namespace {

// An editor showing one macro with the given steps, the first row current.
struct DetailsRig : EditorRig {
    // An empty list still creates the macro, but leaves no row to select. Tests use that form when
    // their steps need the rig's own item or document ids, which exist only once the rig is built;
    // they then fill the macro and select a row themselves.
    explicit DetailsRig(const QList<MacroStep> &steps)
    {
        MacroDefinition macro;
        macro.name = QStringLiteral("Show");
        macro.steps = steps;
        model->setMacros({macro});
        selectRow(0);
    }
    // Reads from the model and not from the widgets, so a check on it proves that an edit was
    // written. A row out of range gives a default step instead of failing.
    MacroStep stored(int row = 0) const { return storedSteps().value(row); }
    // Replaces the steps with one item-settings step on the first item, shown.
    void showSettingsStep()
    {
        // Changes a copy of the macro already in the model and hands it back, so the macro itself
        // stays the same one and only its steps are replaced.
        MacroDefinition macro = model->macros().value(0);
        MacroStep step;
        step.type = MacroStepType::ItemSettings;
        step.itemId = video;
        step.documentId = model->documentId();
        macro.steps = {step};
        model->setMacros({macro});
        selectRow(0);
    }
    QJsonObject patch() const { return stored().settingsPatch; }
    QWidget *body() const { return child<QWidget>("macroStepDetailsBody"); }
    // The key is the dotted path of the setting, such as "fadeIn.enabled", and is part of the
    // object name. The result is null when the panel shows no such row.
    QCheckBox *enable(const QString &key) const
    {
        return body()->findChild<QCheckBox *>(QStringLiteral("macroPatchEnable_") + key);
    }
    template <typename T>
    T *value(const QString &key) const
    {
        // Also null when the row exists but its editor is of another type. patchRows relies on
        // this to find out which kind of editor a key has.
        return body()->findChild<T *>(QStringLiteral("macroPatchValue_") + key);
    }
    // The spin boxes of the panel without an object name, in layout order.
    QList<QDoubleSpinBox *> plainSpinBoxes() const
    {
        QList<QDoubleSpinBox *> boxes;
        for (QDoubleSpinBox *box : body()->findChildren<QDoubleSpinBox *>())
            if (box->objectName().isEmpty())
                boxes << box;
        return boxes;
    }
};

// The defaults describe a step without a target: item 0 and an empty document id, which does not
// match the id of any rig's playlist.
MacroStep stepOf(MacroStepType type, quint64 itemId = 0, const QString &documentId = QString())
{
    MacroStep step;
    step.type = type;
    step.itemId = itemId;
    step.documentId = documentId;
    return step;
}

QStringList labelTexts(const QWidget *body)
{
    QStringList texts;
    for (const QLabel *label : body->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// QJsonObject keeps its keys sorted, so the compact text does not depend on the order in which
// values were written and can be compared as a whole.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Most checks come in pairs: an edit is made through a widget, then the stored step or its patch
// is compared. Widgets are looked up again after changes that rebuild the panel, because pointers
// taken before may be gone.
class MacroStepDetailsTest : public QObject
{
    Q_OBJECT

private slots:
    void patchKeyPaths();
    void noStep();
    void conversions_data();
    void conversions();
    void takeRows();
    void kindChanges();
    void operationChanges();
    void waitUntilShowsWithoutWriting();
    void targetRow();
    void emptyPatchShowsTheItem();
    void patchRows_data();
    void patchRows();
    void nestedFadeRows();
    void uncheckedRowsWriteNothing();
    void applyToItemNow();
    void readOnlyWhileRunning();
    void everyTextFollowsTheLanguage_data();
    void everyTextFollowsTheLanguage();
};

void MacroStepDetailsTest::patchKeyPaths()
{
    // One plain value, one nested object and one explicit null, which are the three forms the path
    // functions have to tell apart.
    QJsonObject patch{{"endMode", "next"}, {"fadeIn", QJsonObject{{"enabled", true}}}, {"outPointMs", QJsonValue()}};
    QCOMPARE(settingsPatchValue(patch, "endMode"), QJsonValue("next"));
    QCOMPARE(settingsPatchValue(patch, "fadeIn.enabled"), QJsonValue(true));
    QVERIFY(settingsPatchValue(patch, "fadeIn.durationMs").isUndefined());
    // "endMode" holds a string, so a path that leads through it finds nothing and gives undefined.
    QVERIFY(settingsPatchValue(patch, "endMode.x").isUndefined());
    // Null and undefined are different answers: null is a stored value, used for settings such as
    // an out point that is to be unset, while undefined means the patch does not touch the
    // setting.
    QVERIFY(settingsPatchValue(patch, "outPointMs").isNull());
    QVERIFY(settingsPatchValue(patch, "startMode").isUndefined());
    // Writing a nested value keeps its neighbours, so "enabled" is still there afterwards. Writing
    // undefined, as in the next call, removes the key.
    setSettingsPatchValue(patch, "fadeIn.durationMs", 1500);
    setSettingsPatchValue(patch, "endMode", QJsonValue(QJsonValue::Undefined));
    QCOMPARE(json(patch), QStringLiteral("{\"fadeIn\":{\"durationMs\":1500,\"enabled\":true},\"outPointMs\":null}"));
    setSettingsPatchValue(patch, "fadeIn.enabled", QJsonValue(QJsonValue::Undefined));
    // The path goes one level below a number. Removing there takes the number away too, and since
    // fadeIn is then empty it goes as well; the explicit null beside it stays.
    setSettingsPatchValue(patch, "fadeIn.durationMs.extra", QJsonValue(QJsonValue::Undefined));
    QCOMPARE(json(patch), QStringLiteral("{\"outPointMs\":null}"));
}

void MacroStepDetailsTest::noStep()
{
    // The plain rig is used because DetailsRig would add a macro. The panel must then hold the
    // title and the hint and no other label.
    EditorRig rig;
    QStringList texts = labelTexts(rig.child<QWidget>("macroStepDetailsBody"));
    QCOMPARE(texts, (QStringList{"Step details", "Add or select a step."}));
}

// The panel shows seconds and decibels, the step stores milliseconds and tenths of a decibel:
// 1.235 s becomes 1235 and -6.5 dB becomes -65.
void MacroStepDetailsTest::conversions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("shown");
    QTest::addColumn<double>("stored");
    // Needs rounding in the conversion: a product that comes out just below a whole number would
    // lose one millisecond if it were cut off.
    QTest::addRow("delay 1.235 s") << int(MacroStepType::Delay) << 1.235 << 1235.0;
    QTest::addRow("delay 0.001 s") << int(MacroStepType::Delay) << 0.001 << 1.0;
    // The long end of the range: 7 × 86400 s is 604800 s, stored as 604800000 ms.
    QTest::addRow("delay 7 days") << int(MacroStepType::Delay) << 604800.0 << 604800000.0;
    QTest::addRow("volume -6.5 dB") << int(MacroStepType::RuntimeSetting) << -6.5 << -65.0;
    QTest::addRow("volume 0 dB") << int(MacroStepType::RuntimeSetting) << 0.0 << 0.0;
    QTest::addRow("volume 6 dB") << int(MacroStepType::RuntimeSetting) << 6.0 << 60.0;
    QTest::addRow("crossfade 1.5 s") << int(MacroStepType::Take) << 1.5 << 1500.0;
}

void MacroStepDetailsTest::conversions()
{
    QFETCH(int, kind);
    QFETCH(double, shown);
    QFETCH(double, stored);
    MacroStep step = stepOf(static_cast<MacroStepType>(kind));
    step.operation = QStringLiteral("masterVolume");
    // Starts at -1.0 dB and not at 0, because a spin box sends no change signal when it is set to
    // the value it already has. The row for 0 dB would otherwise pass without writing anything.
    step.value = -10;
    // The duration box of a take step is disabled while the step is a cut, so the crossfade is
    // switched on beforehand. The other kinds do not use this field.
    step.crossfade = true;
    DetailsRig rig({step});
    // The delay box has an object name; the volume and crossfade boxes have none and are found as
    // the first unnamed spin box.
    QDoubleSpinBox *box = kind == int(MacroStepType::Delay) ? rig.body()->findChild<QDoubleSpinBox *>("macroStepDelaySeconds")
                                                            : rig.plainSpinBoxes().value(0);
    QVERIFY(box);
    box->setValue(shown);
    const MacroStep after = rig.stored();
    // Each kind stores its number in a different field. All are brought to double so that one
    // column of expected values serves them.
    const double actual = kind == int(MacroStepType::Delay) ? double(after.durationMs)
        : kind == int(MacroStepType::Take)                  ? double(after.crossfadeDurationMs)
                                                            : after.value;
    QCOMPARE(actual, stored);
}

void MacroStepDetailsTest::takeRows()
{
    DetailsRig rig({stepOf(MacroStepType::Take)});
    // The kind and target combos have object names, so the one left without a name is the choice
    // between cut and crossfade.
    QList<QComboBox *> combos;
    for (QComboBox *combo : rig.body()->findChildren<QComboBox *>())
        if (combo->objectName().isEmpty())
            combos << combo;
    QCOMPARE(combos.size(), 1);
    QCOMPARE(combos.at(0)->currentText(), QStringLiteral("CUT"));
    QDoubleSpinBox *duration = rig.plainSpinBoxes().value(0);
    QVERIFY(!duration->isEnabled());
    // One second is the default duration, shown even though the box is disabled for a cut.
    QCOMPARE(duration->value(), 1.0);
    // The duration box found above is used again after this change, so switching to a crossfade
    // must update the row in place and not rebuild it.
    combos.at(0)->setCurrentIndex(1);
    QVERIFY(rig.stored().crossfade);
    QVERIFY(duration->isEnabled());
    rig.body()->findChild<QCheckBox *>()->setChecked(true);
    QVERIFY(rig.stored().requireReady);
    QCOMPARE(rig.steps()->index(0, 4).data().toString(), QStringLiteral("Crossfade 1 s / ready required"));
}

void MacroStepDetailsTest::kindChanges()
{
    MacroStep delay = stepOf(MacroStepType::Delay);
    delay.durationMs = 2500;
    // A delay does not use the crossfade flag. It is set to show that changing the kind leaves
    // fields of other kinds alone.
    delay.crossfade = true;
    DetailsRig rig({delay});
    auto *kind = rig.body()->findChild<QComboBox *>("macroStepTypeCombo");
    QCOMPARE(kind->count(), 9);
    // Taken before the change, so that the suggested time can be bounded from both sides without
    // knowing the exact moment at which it was set.
    const QDateTime before = QDateTime::currentDateTime();
    EditorRig::choose(kind, int(MacroStepType::WaitUntil));
    EditorRig::settle();
    MacroStep step = rig.stored();
    QCOMPARE(step.type, MacroStepType::WaitUntil);
    // The time suggested is one minute ahead. The lower bound is 59 s because the fraction of a
    // second may be dropped: 12:00:00.7 plus 60 s, cut to 12:01:00, is only 59.3 s later.
    QVERIFY(step.scheduledAt >= before.addSecs(59) && step.scheduledAt <= QDateTime::currentDateTime().addSecs(60));
    QVERIFY(rig.body()->findChild<QDateTimeEdit *>("macroStepScheduledAt"));

    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::Delay));
    EditorRig::settle();
    step = rig.stored();
    // The scheduled time is cleared on leaving the wait kind, while the duration entered before
    // and the unused crossfade flag come back unchanged.
    QVERIFY(!step.scheduledAt.isValid());
    QCOMPARE(step.durationMs, qint64(2500));
    QVERIFY(step.crossfade);

    // A target kind without a target takes the selected source item; one with a target keeps it.
    rig.child<QListWidget>("macroSourceItems")->setCurrentRow(1);
    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::Take));
    EditorRig::settle();
    step = rig.stored();
    QCOMPARE(step.itemId, rig.second);
    QCOMPARE(step.documentId, rig.model->documentId());
    // A different source item is current now. The step already has a target, so the change from
    // take to cue must not replace it.
    rig.child<QListWidget>("macroSourceItems")->setCurrentRow(2);
    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::Cue));
    EditorRig::settle();
    QCOMPARE(rig.stored().itemId, rig.second);
    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::Note));
    EditorRig::settle();
    // A note has no target, yet the id stays in the step, so switching back to a target kind would
    // find it again.
    QCOMPARE(rig.stored().itemId, rig.second);

    // Without a source item the target stays empty, with this document's id.
    MacroStep note = stepOf(MacroStepType::Note);
    DetailsRig empty({note});
    // The filter matches no item, which leaves the source list without one that could be taken as
    // the target.
    empty.child<QLineEdit>("macroSourceSearch")->setText(QStringLiteral("nothing matches"));
    EditorRig::choose(empty.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::Take));
    EditorRig::settle();
    QCOMPARE(empty.stored().itemId, quint64(0));
    QCOMPARE(empty.stored().documentId, empty.model->documentId());
    QCOMPARE(empty.body()->findChild<QComboBox *>("macroStepTargetCombo")->currentText(), QStringLiteral("No target"));
}

void MacroStepDetailsTest::operationChanges()
{
    MacroStep note = stepOf(MacroStepType::Note);
    // The left-over 5 would be half a decibel as a volume. Choosing the runtime setting kind must
    // replace it with the start value of its operation, 0 for the volume.
    note.value = 5;
    DetailsRig rig({note});
    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::RuntimeSetting));
    EditorRig::settle();
    QCOMPARE(rig.stored().operation, QStringLiteral("masterVolume"));
    QCOMPARE(rig.stored().value, 0.0);
    auto *operation = rig.body()->findChild<QComboBox *>("macroStepOperationCombo");
    QCOMPARE(operation->currentText(), QStringLiteral("MASTER volume"));
    // Each operation has its own start value, since the old number would mean something else: the
    // volume's 0 becomes the rate 1, and for mute the rate 1.5 goes back to 0.
    operation->setCurrentIndex(operation->findData(QStringLiteral("playbackRate")));
    EditorRig::settle();
    QCOMPARE(rig.stored().value, 1.0);
    // The rate choice is the unnamed combo of the panel, next to the named ones for kind and
    // operation.
    QComboBox *rates = nullptr;
    for (QComboBox *combo : rig.body()->findChildren<QComboBox *>())
        if (combo->objectName().isEmpty())
            rates = combo;
    QVERIFY(rates);
    QStringList texts;
    for (int i = 0; i < rates->count(); ++i)
        texts << rates->itemText(i);
    QCOMPARE(texts, (QStringList{"0.5×", "0.75×", "1×", "1.25×", "1.5×", "2×", "3×"}));
    QCOMPARE(rates->currentText(), QStringLiteral("1×"));
    // Counted from zero, entry 4 of the seven is 1.5×. The value is stored as the factor itself,
    // without the scaling used for volumes.
    rates->setCurrentIndex(4);
    QCOMPARE(rig.stored().value, 1.5);
    QCOMPARE(rig.steps()->index(0, 4).data().toString(), QStringLiteral("playbackRate = 1.5"));
    rig.body()->findChild<QComboBox *>("macroStepOperationCombo")->setCurrentIndex(2);
    EditorRig::settle();
    QCOMPARE(rig.stored().operation, QStringLiteral("mute"));
    QCOMPARE(rig.stored().value, 0.0);

    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTypeCombo"), int(MacroStepType::Transport));
    EditorRig::settle();
    operation = rig.body()->findChild<QComboBox *>("macroStepOperationCombo");
    QCOMPARE(operation->count(), 3);
    // The first transport operation is chosen on changing to this kind, so the mute left from
    // before does not remain as an operation that transport does not know.
    QCOMPARE(operation->currentText(), QStringLiteral("Play ON AIR"));
    operation->setCurrentIndex(2);
    QCOMPARE(rig.stored().operation, QStringLiteral("offAir"));

    // A stored rate outside the seven shows no entry.
    MacroStep odd = stepOf(MacroStepType::RuntimeSetting);
    odd.operation = QStringLiteral("playbackRate");
    odd.value = 1.1;
    DetailsRig other({odd});
    // Index -1 means that nothing is selected. Choosing the nearest entry instead would show 1×
    // for a step that really stores 1.1.
    for (QComboBox *combo : other.body()->findChildren<QComboBox *>())
        if (combo->objectName().isEmpty())
            QCOMPARE(combo->currentIndex(), -1);
}

void MacroStepDetailsTest::waitUntilShowsWithoutWriting()
{
    DetailsRig rig({stepOf(MacroStepType::WaitUntil)});
    auto *edit = rig.body()->findChild<QDateTimeEdit *>("macroStepScheduledAt");
    // A step without a time shows a suggestion one minute ahead. The two seconds of tolerance
    // cover the time between building the panel and this check.
    QVERIFY(qAbs(edit->dateTime().secsTo(QDateTime::currentDateTime().addSecs(60))) <= 2);
    // The suggestion is only displayed. If showing a step stored it, merely selecting a row would
    // change the macro.
    QVERIFY(!rig.stored().scheduledAt.isValid());
    QStringList texts = labelTexts(rig.body());
    QVERIFY(texts.contains(QStringLiteral("Time zone: ") + QString::fromUtf8(QTimeZone::systemTimeZoneId())));
    const QDateTime at = QDateTime::currentDateTime().addDays(1);
    edit->setDateTime(at);
    // Compared in whole seconds, because the editor need not keep the milliseconds of the time it
    // was given.
    QCOMPARE(rig.stored().scheduledAt.toSecsSinceEpoch(), at.toSecsSinceEpoch());

    // A stored time in another zone is shown as the same moment.
    MacroStep utc = stepOf(MacroStepType::WaitUntil);
    utc.scheduledAt = QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5), Qt::UTC);
    DetailsRig other({utc});
    // Seconds since the epoch do not depend on the zone, so the comparison holds wherever the test
    // runs, although the clock time displayed may differ from 03:04:05.
    QCOMPARE(other.body()->findChild<QDateTimeEdit *>("macroStepScheduledAt")->dateTime().toSecsSinceEpoch(),
             utc.scheduledAt.toSecsSinceEpoch());
}

void MacroStepDetailsTest::targetRow()
{
    // A second editor with its own playlist, needed further down for a document id that is real
    // but not that of the panel under test.
    EditorRig seed;
    DetailsRig rig({stepOf(MacroStepType::Cue, 0, QString()), stepOf(MacroStepType::Cue, 999, QString())});
    rig.selectRow(1);
    auto *target = rig.body()->findChild<QComboBox *>("macroStepTargetCombo");
    // The entry for no target, the four playlist items, and one extra entry for the stored id 999,
    // which no item has. Without that extra entry the combo could not show what the step refers
    // to.
    QCOMPARE(target->count(), 1 + 4 + 1);
    QCOMPARE(target->itemText(0), QStringLiteral("No target"));
    QCOMPARE(target->itemText(4), QStringLiteral("Playlist %1 / 1 / music.mp3").arg(rig.music));
    QCOMPARE(target->currentText(), QStringLiteral("Missing item: 999"));
    QStringList texts = labelTexts(rig.body());
    QVERIFY(texts.contains(QStringLiteral("This target belongs to another document. Select it again.")));
    // Choosing an item stores this document's id along with the item id, and that is what makes
    // the warning go away.
    EditorRig::choose(target, QVariant::fromValue<qulonglong>(rig.third));
    EditorRig::settle();
    QCOMPARE(rig.stored(1).itemId, rig.third);
    QCOMPARE(rig.stored(1).documentId, rig.model->documentId());
    texts = labelTexts(rig.body());
    QVERIFY(!texts.contains(QStringLiteral("This target belongs to another document. Select it again.")));
    EditorRig::choose(rig.body()->findChild<QComboBox *>("macroStepTargetCombo"), QVariant::fromValue<qulonglong>(0));
    EditorRig::settle();
    QCOMPARE(rig.stored(1).itemId, quint64(0));
    // Choosing no target clears the item but keeps this document's id, so the step does not turn
    // back into one of another document.
    QCOMPARE(rig.stored(1).documentId, rig.model->documentId());
    // A step of another document whose id is an item here shows that item with the warning.
    DetailsRig foreign({});
    MacroDefinition macro = foreign.model->macros().value(0);
    macro.steps = {stepOf(MacroStepType::Take, foreign.video, seed.model->documentId())};
    QVERIFY(foreign.model->setMacros({macro}));
    foreign.selectRow(0);
    // Item ids are only meaningful within their own document. The number matches an item here, so
    // its name is shown, and only the warning tells that the step was made for a different
    // playlist.
    QCOMPARE(foreign.body()->findChild<QComboBox *>("macroStepTargetCombo")->currentText(),
             QStringLiteral("Show / 1 / video.mp4"));
    texts = labelTexts(foreign.body());
    QVERIFY(texts.contains(QStringLiteral("This target belongs to another document. Select it again.")));
}

void MacroStepDetailsTest::emptyPatchShowsTheItem()
{
    DetailsRig rig({});
    // Values that differ from the defaults, so the checks below can tell the item's own settings
    // from the defaults the panel falls back to.
    PlaylistItemSettings settings;
    settings.startMode = PlaylistStartMode::Play;
    settings.endMode = PlaylistEndMode::Next;
    settings.fadeIn = {true, 2500};
    settings.repeatCount = 4;
    settings.outPointMs = 8000;
    settings.nominalVolumeTenthsDb = -35;
    QVERIFY(rig.model->setItemSettings(rig.video, settings));
    MacroDefinition macro = rig.model->macros().value(0);
    // The second step names an item that does not exist, for the case without a target at the end
    // of this test.
    macro.steps = {stepOf(MacroStepType::ItemSettings, rig.video, rig.model->documentId()),
                   stepOf(MacroStepType::ItemSettings, 12345, rig.model->documentId())};
    QVERIFY(rig.model->setMacros({macro}));
    rig.selectRow(0);
    const QStringList keys{"startMode", "fadeIn.enabled", "fadeIn.durationMs", "endMode", "fadeOut.enabled",
                           "fadeOut.durationMs", "endCrossfade.enabled", "endCrossfade.durationMs", "repeatCount",
                           "repeatEndMode", "gotoTargetItemId", "inPointMs", "outPointMs", "nominalVolumeTenthsDb",
                           "nominalAudioDelayFrames", "nominalEqLowTenthsDb", "nominalEqMidTenthsDb",
                           "nominalEqHighTenthsDb"};
    // With an empty patch every row is present, unticked and has its editor disabled. The lookup
    // comes first in each condition, so a missing row fails with its key instead of crashing.
    for (const QString &key : keys) {
        QVERIFY2(rig.enable(key) && !rig.enable(key)->isChecked(), qPrintable(key));
        QVERIFY2(rig.value<QWidget>(key) && !rig.value<QWidget>(key)->isEnabled(), qPrintable(key));
    }
    QCOMPARE(rig.value<QComboBox>("startMode")->currentText(), QStringLiteral("PLAY"));
    QCOMPARE(rig.value<QComboBox>("endMode")->currentText(), QStringLiteral("NEXT"));
    QCOMPARE(rig.value<QComboBox>("fadeIn.enabled")->currentText(), QStringLiteral("ON"));
    // The rows show the item's values in panel units: 2500 ms as 2.5 s, 8000 ms as 8.0 s and -35
    // tenths as -3.5 dB.
    QCOMPARE(rig.value<QDoubleSpinBox>("fadeIn.durationMs")->value(), 2.5);
    QCOMPARE(rig.value<QSpinBox>("repeatCount")->value(), 4);
    QCOMPARE(rig.value<QDoubleSpinBox>("outPointMs")->value(), 8.0);
    QCOMPARE(rig.value<QDoubleSpinBox>("nominalVolumeTenthsDb")->value(), -3.5);
    QCOMPARE(rig.value<QComboBox>("gotoTargetItemId")->currentText(), QStringLiteral("Unset"));
    QCOMPARE(rig.enable("inPointMs")->text(), QStringLiteral("In"));
    QCOMPARE(rig.value<QWidget>("nominalVolumeTenthsDb")->accessibleName(), QStringLiteral("Nominal volume"));
    QVERIFY(rig.body()->findChild<QPushButton *>("macroApplyItemSettingsButton")->isEnabled());

    // A missing target shows the defaults and cannot be applied.
    rig.selectRow(1);
    QCOMPARE(rig.value<QComboBox>("startMode")->currentText(), QStringLiteral("PAUSE"));
    // Out point and repeat count have a special text for their "no value" position, so the text is
    // compared here and not the number behind it.
    QCOMPARE(rig.value<QDoubleSpinBox>("outPointMs")->text(), QStringLiteral("Unset"));
    QCOMPARE(rig.value<QSpinBox>("repeatCount")->text(), QStringLiteral("Infinite"));
    QVERIFY(!rig.body()->findChild<QPushButton *>("macroApplyItemSettingsButton")->isEnabled());
}

// The third column is the patch after ticking the row, which takes over the value shown at that
// moment; the fourth is the patch after changing the editor. Unset and infinite are written as
// null, not as 0.
void MacroStepDetailsTest::patchRows_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("checkedPatch");
    QTest::addColumn<QString>("changedPatch");
    QTest::addRow("out unset then 12.345 s") << "outPointMs" << "12.345" << "{\"outPointMs\":null}"
                                            << "{\"outPointMs\":12345}";
    QTest::addRow("repeat infinite then 3") << "repeatCount" << "3" << "{\"repeatCount\":null}"
                                           << "{\"repeatCount\":3}";
    // The item id is known only once the rig exists, so "item" and "@" are filled in by the test.
    // In the patch the id is a string, not a number.
    QTest::addRow("goto unset then an item") << "gotoTargetItemId" << "item" << "{\"gotoTargetItemId\":null}"
                                            << "{\"gotoTargetItemId\":\"@\"}";
    QTest::addRow("nominal volume") << "nominalVolumeTenthsDb" << "-6.0" << "{\"nominalVolumeTenthsDb\":0}"
                                    << "{\"nominalVolumeTenthsDb\":-60}";
    QTest::addRow("eq high") << "nominalEqHighTenthsDb" << "1.5" << "{\"nominalEqHighTenthsDb\":0}"
                             << "{\"nominalEqHighTenthsDb\":15}";
    // Frames are stored as they are shown, unlike the rows in seconds or decibels.
    QTest::addRow("audio delay") << "nominalAudioDelayFrames" << "2" << "{\"nominalAudioDelayFrames\":0}"
                                 << "{\"nominalAudioDelayFrames\":2}";
    QTest::addRow("end mode") << "endMode" << "goto" << "{\"endMode\":\"pause\"}" << "{\"endMode\":\"goto\"}";
    QTest::addRow("in point") << "inPointMs" << "0.5" << "{\"inPointMs\":0}" << "{\"inPointMs\":500}";
}

void MacroStepDetailsTest::patchRows()
{
    QFETCH(QString, key);
    QFETCH(QString, action);
    QFETCH(QString, checkedPatch);
    QFETCH(QString, changedPatch);
    DetailsRig rig({});
    rig.showSettingsStep();
    rig.enable(key)->setChecked(true);
    QCOMPARE(json(rig.patch()), checkedPatch);
    QVERIFY(rig.value<QWidget>(key)->isEnabled());
    // The type of the editor found decides how the action is applied: as a decimal number, as a
    // whole number, or as the data of a combo entry.
    if (auto *spin = rig.value<QDoubleSpinBox>(key))
        spin->setValue(action.toDouble());
    else if (auto *count = rig.value<QSpinBox>(key))
        count->setValue(action.toInt());
    else if (action == QLatin1String("item"))
        rig.value<QComboBox>(key)->setCurrentIndex(rig.value<QComboBox>(key)->findData(QString::number(rig.second)));
    else
        rig.value<QComboBox>(key)->setCurrentIndex(rig.value<QComboBox>(key)->findData(action));
    // Only the row for the goto target contains the placeholder; the other expected patches pass
    // through unchanged.
    changedPatch.replace(QLatin1Char('@'), QString::number(rig.second));
    QCOMPARE(json(rig.patch()), changedPatch);
    // The summary counts the settings in the patch, which is one here whatever its value is.
    QCOMPARE(rig.steps()->index(0, 4).data().toString(), QStringLiteral("1 settings to change"));
    // A rebuild shows the patch value again.
    rig.child<QTableView>("macroStepTable")->selectionModel()->clear();
    // The selection was cleared just before, so selecting the row again builds the panel anew from
    // the stored patch rather than from widgets that still hold the value.
    rig.selectRow(0);
    QVERIFY(rig.enable(key)->isChecked());
    // Unticking takes the key out altogether. Null would not do, since that is a value the patch
    // can apply.
    rig.enable(key)->setChecked(false);
    QCOMPARE(json(rig.patch()), QStringLiteral("{}"));
}

void MacroStepDetailsTest::nestedFadeRows()
{
    DetailsRig rig({});
    rig.showSettingsStep();
    // The row for the switch writes its own key only. The duration next to it stays out of the
    // patch until its own row is ticked.
    rig.enable("fadeIn.enabled")->setChecked(true);
    QCOMPARE(json(rig.patch()), QStringLiteral("{\"fadeIn\":{\"enabled\":false}}"));
    // The duration is not ticked yet, so the patch stays the same. The box keeps 1.5 s though, and
    // ticking the row afterwards writes 1500.
    rig.value<QDoubleSpinBox>("fadeIn.durationMs")->setValue(1.5);
    QCOMPARE(json(rig.patch()), QStringLiteral("{\"fadeIn\":{\"enabled\":false}}"));
    rig.enable("fadeIn.durationMs")->setChecked(true);
    QCOMPARE(json(rig.patch()), QStringLiteral("{\"fadeIn\":{\"durationMs\":1500,\"enabled\":false}}"));
    rig.enable("fadeIn.enabled")->setChecked(false);
    QCOMPARE(json(rig.patch()), QStringLiteral("{\"fadeIn\":{\"durationMs\":1500}}"));
    // With its last key gone the fadeIn object is removed too, so the patch is truly empty and not
    // {"fadeIn":{}}.
    rig.enable("fadeIn.durationMs")->setChecked(false);
    QCOMPARE(json(rig.patch()), QStringLiteral("{}"));
}

void MacroStepDetailsTest::uncheckedRowsWriteNothing()
{
    DetailsRig rig({});
    rig.showSettingsStep();
    // Created after the step has been set up, so the changes made by the setup are not counted.
    QSignalSpy changes(rig.model.get(), &PlaylistModel::macrosChanged);
    // The editors of unticked rows are disabled, but setting a value from code still sends their
    // change signals. The panel therefore has to check the tick itself before writing.
    rig.value<QDoubleSpinBox>("nominalEqLowTenthsDb")->setValue(3.0);
    rig.value<QSpinBox>("repeatCount")->setValue(7);
    rig.value<QComboBox>("startMode")->setCurrentIndex(1);
    rig.value<QComboBox>("gotoTargetItemId")->setCurrentIndex(2);
    QCOMPARE(changes.count(), 0);
    QVERIFY(rig.patch().isEmpty());
    rig.enable("nominalEqLowTenthsDb")->setChecked(true);
    // The value set while the row was unticked is the one written on ticking it: 3.0 dB as 30
    // tenths. The other three rows stay out of the patch.
    QCOMPARE(json(rig.patch()), QStringLiteral("{\"nominalEqLowTenthsDb\":30}"));
}

void MacroStepDetailsTest::applyToItemNow()
{
    DetailsRig rig({});
    MacroStep step = stepOf(MacroStepType::ItemSettings, rig.video, rig.model->documentId());
    step.settingsPatch = QJsonObject{{"endMode", "next"}, {"nominalVolumeTenthsDb", -60}};
    MacroStep foreign = step;
    // The copy would otherwise carry the same id as the first step, and the macro would hold two
    // steps that cannot be told apart by id.
    foreign.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    foreign.documentId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    // A different end mode from the first step, so an apply that wrongly went through would show
    // up on the item.
    foreign.settingsPatch = QJsonObject{{"endMode", "stop"}};
    MacroDefinition macro = rig.model->macros().value(0);
    macro.steps = {step, foreign};
    QVERIFY(rig.model->setMacros({macro}));
    rig.selectRow(0);
    // Reports each operation before it is executed. Argument 2 names its source, which tells
    // changes made from the editor apart from others.
    QSignalSpy sources(&rig.operations, &ControllerOperations::operationAboutToExecute);
    rig.body()->findChild<QPushButton *>("macroApplyItemSettingsButton")->click();
    QCOMPARE(rig.message(), QStringLiteral("Item settings applied."));
    QCOMPARE(rig.model->item(rig.video)->settings.endMode, PlaylistEndMode::Next);
    QCOMPARE(rig.model->item(rig.video)->settings.nominalVolumeTenthsDb, -60);
    QCOMPARE(sources.count(), 1);
    QCOMPARE(sources.at(0).at(2).toString(), QStringLiteral("MacroEditor"));

    rig.selectRow(1);
    rig.body()->findChild<QPushButton *>("macroApplyItemSettingsButton")->click();
    QCOMPARE(rig.message(), QStringLiteral("The target belongs to another document. Select it again."));
    // The item keeps the end mode from the first apply, and the count stays at one: the refusal
    // comes before any operation is started.
    QCOMPARE(rig.model->item(rig.video)->settings.endMode, PlaylistEndMode::Next);
    QCOMPARE(sources.count(), 1);

    // The model's refusal comes back as the runner's text.
    rig.model->setItemSettingsLocked(rig.video, true);
    rig.selectRow(0);
    rig.body()->findChild<QPushButton *>("macroApplyItemSettingsButton")->click();
    // The refusal text is shown with both languages as it arrives; it is not reduced to the
    // language of the interface.
    QCOMPARE(rig.message(), QString::fromUtf8("Item settings are locked / 項目設定がロックされています"));
}

void MacroStepDetailsTest::readOnlyWhileRunning()
{
    // A manual wait holds the run in Paused for as long as nobody resumes it, so the panel can be
    // examined without any time limit.
    MacroStep wait = stepOf(MacroStepType::ManualWait);
    DetailsRig rig({wait, stepOf(MacroStepType::Delay)});
    rig.selectRow(1);
    rig.click("macroRunButton");
    QTRY_COMPARE(rig.runner->state(), MacroRunner::Paused);
    QVERIFY(!rig.body()->isEnabled());
    // Selecting the row again shows the step anew, and the panel must come out disabled then too,
    // not only at the moment the run starts.
    rig.selectRow(1);
    QVERIFY(!rig.body()->isEnabled());
    // A disabled box still accepts a value from code, so this checks that the write itself is
    // refused. The step keeps its default of 1000 ms instead of 9000.
    rig.body()->findChild<QDoubleSpinBox *>("macroStepDelaySeconds")->setValue(9);
    QCOMPARE(rig.stored(1).durationMs, qint64(1000));
    rig.click("macroStopButton");
    QVERIFY(rig.body()->isEnabled());
}

void MacroStepDetailsTest::everyTextFollowsTheLanguage_data()
{
    QTest::addColumn<int>("kindValue");
    // One row per kind, taken from the list of kinds itself, so a kind added there is covered
    // without a change here. The row is named after the English name of the kind.
    for (MacroStepType kind : macroStepKinds())
        QTest::newRow(qPrintable(macroStepKindName(kind, false))) << static_cast<int>(kind);
}

void MacroStepDetailsTest::everyTextFollowsTheLanguage()
{
    // The whole window with the details of one step of each kind: in Japanese no English text of
    // the catalogue is left, and back in English every text is as it was.
    QFETCH(int, kindValue);
    const auto kind = static_cast<MacroStepType>(kindValue);
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages(qApp);
    // The starting language is set explicitly, because the comparison at the end is with the texts
    // the window shows now.
    QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
    DetailsRig rig({stepOf(MacroStepType::Note)});
    MacroDefinition macro = rig.model->macros().value(0);
    MacroStep step = stepOf(kind, rig.video, rig.model->documentId());
    // These kinds get a valid operation or time, so that their rows show real values and not the
    // state of an unfinished step.
    if (kind == MacroStepType::RuntimeSetting)
        step.operation = QStringLiteral("masterVolume");
    else if (kind == MacroStepType::Transport)
        step.operation = QStringLiteral("play");
    else if (kind == MacroStepType::WaitUntil)
        step.scheduledAt = QDateTime::currentDateTime().addSecs(3600);
    macro.steps = {step, stepOf(MacroStepType::Delay)};
    // A disabled step brings the text for that state into the table, so it is part of the language
    // check as well.
    macro.steps[1].enabled = false;
    QVERIFY(rig.model->setMacros({macro}));
    rig.window->setLanguageManager(&languages);
    rig.selectRow(0);

    kelmar::test::LanguageSwitchCheck check(rig.window.get(), languages);
    QStringList japanese = check.toJapanese();
    // The mode choices show the stored words themselves, in every language.
    static const QRegularExpression modeChoice(QStringLiteral("^macroPatchValue_(startMode|endMode|repeatEndMode)#\\d+\\.item"));
    // Removes only reports about the entries of the three mode combos. The expression is static,
    // so the lambda can use it without capturing it.
    japanese.removeIf([](const QString &problem) { return modeChoice.match(problem).hasMatch(); });
    QVERIFY2(japanese.isEmpty(), qPrintable(japanese.join(QLatin1Char('\n'))));
    QStringList english = check.backToEnglish();
    // The clock line shows the time of its own update.
    english.removeIf([](const QString &problem) { return problem.startsWith(QLatin1String("macroClockStatus#")); });
    // On failure the remaining reports are printed one per line, so a single run names every text
    // that did not come back.
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char('\n'))));
}

QTEST_MAIN(MacroStepDetailsTest)
#include "tst_macrostepdetails.moc"
