// The patch rows of an item-settings step and its "apply now": one row per patchable setting, a
// check box saying whether the setting is in the patch and a control for its value.
#include "macros/ui/macrosettingspatch.h"

#include "macros/ui/macroeditorwindow_p.h"
#include "playlist/playlistmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace kelmar {

// Turns a step's JSON patch into form rows and writes the edits back. addSettings pairs each key
// with a control and hands addRow the item's own setting as the value to show while the key is not
// in the patch. RowControl hides the widget type behind show, read and onChange, so addRow can
// treat all rows alike. Ticking a row, or changing a ticked one, goes through editStep into the
// current step. The rows depend on Undefined meaning "not in the patch" while JSON null is a real
// value. applySettingsNow hands the stored patch to the runner.
QJsonValue settingsPatchValue(const QJsonObject &patch, const QString &keyPath)
{
    const QStringList parts = keyPath.split(QLatin1Char('.'));
    // toObject() gives an empty object when the outer member is absent or of another type, so the
    // inner lookup then yields Undefined.
    if (parts.size() > 1)
        return patch.value(parts.at(0)).toObject().value(parts.at(1));
    return patch.value(keyPath);
}

void setSettingsPatchValue(QJsonObject &patch, const QString &keyPath, const QJsonValue &value)
{
    const QStringList parts = keyPath.split(QLatin1Char('.'));
    const auto put = [&value](QJsonObject &object, const QString &key) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
    };
    if (parts.size() == 1) {
        put(patch, keyPath);
        return;
    }
    // This is a copy, since QJsonObject is a value type, and it has to be put back after the
    // change. If fadeIn holds just enabled, removing fadeIn.enabled empties the copy and fadeIn
    // goes too; if it also holds durationMs, fadeIn is stored again with that member alone.
    QJsonObject inner = patch.value(parts.at(0)).toObject();
    put(inner, parts.at(1));
    if (inner.isEmpty())
        patch.remove(parts.at(0));
    else
        patch.insert(parts.at(0), inner);
}

namespace {

// How one row's control shows a JSON value and reads it back.
struct RowControl {
    QWidget *widget = nullptr;
    // Called by addRow before onChange is connected, so filling a control does not count as an
    // edit.
    std::function<void(const QJsonValue &)> show;
    std::function<QJsonValue()> read;
    // Connects the control's change signal to the given handler.
    std::function<void(std::function<void()>)> onChange;
};

// The entry's data is the word as the patch stores it, and the visible text is its upper case
// form. A word outside the list selects nothing.
RowControl choiceControl(const QStringList &words)
{
    auto *combo = new QComboBox;
    for (const QString &word : words)
        combo->addItem(word.toUpper(), word);
    return {combo,
            [combo](const QJsonValue &value) { combo->setCurrentIndex(combo->findData(value.toString())); },
            [combo] { return QJsonValue(combo->currentData().toString()); },
            [combo](std::function<void()> handler) {
                QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [handler] { handler(); });
            }};
}

RowControl switchControl()
{
    auto *combo = new QComboBox;
    combo->addItem(QStringLiteral("OFF"), false);
    combo->addItem(QStringLiteral("ON"), true);
    return {combo, [combo](const QJsonValue &value) { combo->setCurrentIndex(value.toBool() ? 1 : 0); },
            [combo] { return QJsonValue(combo->currentData().toBool()); },
            [combo](std::function<void()> handler) {
                QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [handler] { handler(); });
            }};
}

// The box shows the stored whole number divided by scale and scaledRound turns it back: with scale
// 1000, a stored 1500 is shown as 1.5 and read as 1500. With mayUnset the range starts one unit
// below minimum, and that lowest value shows unsetText and stands for JSON null.
RowControl numberControl(double minimum, double maximum, double scale, int decimals, const QString &suffix,
                         bool mayUnset, const QString &unsetText)
{
    auto *box = new QDoubleSpinBox;
    // Decimals are set first because the spin box rounds its limits and value to them.
    box->setDecimals(decimals);
    box->setRange(mayUnset ? minimum - 1 : minimum, maximum);
    box->setSingleStep(decimals > 0 ? 0.1 : 1);
    box->setSuffix(suffix);
    if (mayUnset)
        box->setSpecialValueText(unsetText);
    return {box,
            [=](const QJsonValue &value) {
                // Without mayUnset, a null ends up at minimum, because setValue clamps to the
                // range.
                box->setValue(value.isNull() ? minimum - 1 : value.toDouble() / scale);
            },
            [=]() -> QJsonValue {
                // Everything below minimum counts as unset, not just the lowest value: with
                // minimum 0, both -1 and -0.5 read as null.
                if (mayUnset && box->value() < minimum)
                    return QJsonValue(QJsonValue::Null);
                return QJsonValue(scaledRound(box->value(), scale));
            },
            [box](std::function<void()> handler) {
                QObject::connect(box, &QDoubleSpinBox::valueChanged, box, [handler] { handler(); });
            }};
}

// Zero is the lowest value, so the box shows infiniteText for it. It is exchanged with JSON null
// in both directions, while a count such as 3 passes through unchanged.
RowControl repeatControl(const QString &infiniteText)
{
    auto *box = new QSpinBox;
    box->setRange(0, 9999);
    box->setSpecialValueText(infiniteText);
    return {box, [box](const QJsonValue &value) { box->setValue(value.isNull() ? 0 : value.toInt()); },
            [box]() -> QJsonValue {
                return box->value() == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(box->value());
            },
            [box](std::function<void()> handler) {
                QObject::connect(box, &QSpinBox::valueChanged, box, [handler] { handler(); });
            }};
}

// A decimal string keeps all 64 bits of an id, which a number handled as a double would lose above
// 2^53. Zero means no item and becomes null.
QJsonValue optionalId(quint64 id)
{
    return id != 0 ? QJsonValue(QString::number(id)) : QJsonValue(QJsonValue::Null);
}

} // namespace

void MacroEditorWindow::Private::addSettings(QFormLayout *form, const MacroStep &step)
{
    // The item supplies the values of rows that are not in the patch. If it is not found, default
    // settings fill those rows and the apply button is disabled.
    const std::optional<PlaylistItemRecord> item = model ? model->item(step.itemId) : std::nullopt;
    const PlaylistItemSettings base = item ? item->settings : PlaylistItemSettings();

    auto *hint = new QLabel(text("macro.patch.hint"));
    hint->setWordWrap(true);
    form->addRow(hint);

    // This lambda may capture by reference because it runs only during this call. The handlers it
    // connects live as long as their widgets, so they capture key, widgets and read by value and
    // never touch step.
    const auto addRow = [&](const QString &key, const char *label, RowControl control, const QJsonValue &baseValue) {
        const QString text = this->text(label);
        const QJsonValue patchValue = settingsPatchValue(step.settingsPatch, key);
        // A null in the patch counts as present, so "unset" or "infinite" can itself be a patched
        // value.
        const bool present = !patchValue.isUndefined();
        control.show(present ? patchValue : baseValue);
        auto *check = new QCheckBox(text);
        check->setObjectName(QStringLiteral("macroPatchEnable_") + key);
        control.widget->setObjectName(QStringLiteral("macroPatchValue_") + key);
        control.widget->setAccessibleName(text);
        check->setChecked(present);
        control.widget->setEnabled(present);
        form->addRow(check, control.widget);
        QWidget *widget = control.widget;
        const auto read = control.read;
        // Ticking writes whatever the control shows at that moment, which is the item's own value
        // if the row has not been edited. Unticking passes Undefined, which takes the key out of
        // the patch but leaves the value on show.
        QObject::connect(check, &QCheckBox::toggled, check, [this, key, widget, read](bool checked) {
            widget->setEnabled(checked);
            editStep([&](MacroStep &s) {
                setSettingsPatchValue(s.settingsPatch, key, checked ? read() : QJsonValue(QJsonValue::Undefined));
            });
        });
        // The tick is checked again at each change, so a row outside the patch can never add
        // itself to it.
        control.onChange([this, key, check, read] {
            if (check->isChecked())
                editStep([&](MacroStep &s) { setSettingsPatchValue(s.settingsPatch, key, read()); });
        });
    };
    // Maps an enum's number to its word by position; a number outside the list gives an empty
    // string.
    const auto wordAt = [](const QStringList &words, qint32 index) {
        return QJsonValue(index >= 0 && index < words.size() ? words.at(index) : QString());
    };
    const auto seconds = [this](double minimum, double maximum, bool mayUnset = false) {
        return numberControl(minimum, maximum, 1000, 3, QStringLiteral(" s"), mayUnset, text("macro.patch.unset"));
    };
    // Levels are kept as whole tenths: a stored -125 is shown as -12.5 dB.
    const auto tenths = [this](double minimum, double maximum) {
        return numberControl(minimum, maximum, 10, 1, QStringLiteral(" dB"), false, QString());
    };
    // A fade takes two independent rows under one outer key, so a patch can change the duration
    // without touching the enabled switch.
    const auto fadeRows = [&](const QString &name, const char *label, const char *durationLabel,
                              const PlaylistFadeSettings &fade) {
        addRow(name + QStringLiteral(".enabled"), label, switchControl(), fade.enabled);
        addRow(name + QStringLiteral(".durationMs"), durationLabel, seconds(0.1, 60.0), qint64(fade.durationMs));
    };

    // wordAt indexes these lists by enum value, so their order must follow the enums. The two end
    // lists differ: position 2 is "repeat" for endMode but "next" for repeatEndMode.
    const QStringList startModes = {QStringLiteral("pause"), QStringLiteral("play")};
    const QStringList endModes = {QStringLiteral("stop"), QStringLiteral("pause"), QStringLiteral("repeat"),
                                  QStringLiteral("next"), QStringLiteral("goto")};
    const QStringList repeatEndModes = {QStringLiteral("stop"), QStringLiteral("pause"), QStringLiteral("next"),
                                        QStringLiteral("goto")};
    addRow(QStringLiteral("startMode"), "macro.patch.start_mode", choiceControl(startModes),
           wordAt(startModes, playlistEnumValue(base.startMode)));
    fadeRows(QStringLiteral("fadeIn"), "macro.patch.fade_in", "macro.patch.fade_in_duration", base.fadeIn);
    addRow(QStringLiteral("endMode"), "macro.patch.end_mode", choiceControl(endModes),
           wordAt(endModes, playlistEnumValue(base.endMode)));
    fadeRows(QStringLiteral("fadeOut"), "macro.patch.fade_out", "macro.patch.fade_out_duration", base.fadeOut);
    fadeRows(QStringLiteral("endCrossfade"), "macro.patch.end_crossfade",
             "macro.patch.end_crossfade_duration", base.endCrossfade);
    // The settings hold 0 for an endless repeat while the patch holds null, so the item's value is
    // converted before it is shown.
    addRow(QStringLiteral("repeatCount"), "macro.patch.repeat_count", repeatControl(text("macro.patch.infinite")),
           base.repeatCount != 0 ? QJsonValue(base.repeatCount) : QJsonValue(QJsonValue::Null));
    addRow(QStringLiteral("repeatEndMode"), "macro.patch.repeat_end_mode", choiceControl(repeatEndModes),
           wordAt(repeatEndModes, playlistEnumValue(base.repeatEndMode)));

    auto *gotoCombo = new QComboBox;
    gotoCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    gotoCombo->setMinimumContentsLength(12);
    // This entry must stay first, because show selects index 0 for a null or absent target.
    gotoCombo->addItem(text("macro.patch.unset"), QString());
    if (model) {
        for (const PlaylistRecord &playlist : model->playlists()) {
            const int count = model->itemCount(playlist.number);
            for (int row = 0; row < count; ++row) {
                const quint64 id = model->itemIdAt(playlist.number, row);
                gotoCombo->addItem(targetLabel(id), QString::number(id));
            }
        }
    }
    RowControl gotoControl{
        gotoCombo,
        [this, gotoCombo](const QJsonValue &value) {
            if (value.isNull() || value.isUndefined()) {
                gotoCombo->setCurrentIndex(0);
                return;
            }
            // Going through QVariant accepts an id stored as text or as a number: "42" and 42 both
            // look up "42".
            const QString id = value.toVariant().toString();
            int entry = gotoCombo->findData(id);
            // A target that no listed playlist holds gets an entry of its own, so the row still
            // shows which id the patch names.
            if (entry < 0) {
                gotoCombo->addItem(text("macro.target.missing").arg(id), id);
                entry = gotoCombo->count() - 1;
            }
            gotoCombo->setCurrentIndex(entry);
        },
        [gotoCombo]() -> QJsonValue {
            const QString id = gotoCombo->currentData().toString();
            return id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
        },
        [gotoCombo](std::function<void()> handler) {
            QObject::connect(gotoCombo, &QComboBox::currentIndexChanged, gotoCombo, [handler] { handler(); });
        }};
    addRow(QStringLiteral("gotoTargetItemId"), "macro.patch.goto_target", gotoControl,
           optionalId(base.gotoTargetItemId));
    addRow(QStringLiteral("inPointMs"), "macro.patch.in_point", seconds(0, 604800), qint64(base.inPointMs));
    // The fallback -1000 is divided by 1000 to give -1, one below the minimum of 0, so an item
    // without an out point shows the unset text.
    addRow(QStringLiteral("outPointMs"), "macro.patch.out_point", seconds(0, 604800, true),
           qint64(base.outPointMs.value_or(-1000)));
    addRow(QStringLiteral("nominalVolumeTenthsDb"), "macro.patch.nominal_volume", tenths(-96.0, 6.0),
           base.nominalVolumeTenthsDb);
    addRow(QStringLiteral("nominalAudioDelayFrames"), "macro.patch.nominal_audio_delay",
           numberControl(0, 6, 1, 0, text("macro.patch.frames"), false, QString()), base.nominalAudioDelayFrames);
    addRow(QStringLiteral("nominalEqLowTenthsDb"), "macro.patch.eq_low", tenths(-15.0, 15.0), base.nominalEqLowTenthsDb);
    addRow(QStringLiteral("nominalEqMidTenthsDb"), "macro.patch.eq_mid", tenths(-15.0, 15.0), base.nominalEqMidTenthsDb);
    addRow(QStringLiteral("nominalEqHighTenthsDb"), "macro.patch.eq_high", tenths(-15.0, 15.0),
           base.nominalEqHighTenthsDb);

    auto *apply = new QPushButton(text("macro.patch.apply_now"));
    apply->setObjectName(QStringLiteral("macroApplyItemSettingsButton"));
    apply->setEnabled(item.has_value());
    QObject::connect(apply, &QPushButton::clicked, apply, [this] { applySettingsNow(); });
    form->addRow(apply);
    auto *note = new QLabel(text("macro.patch.apply_note"));
    note->setWordWrap(true);
    form->addRow(note);
}

// Applies the current step's patch without running the macro. Row edits are already in the step by
// now, so the form is not read again. With no step, no runner or a run in progress it returns
// without a message.
void MacroEditorWindow::Private::applySettingsNow()
{
    const MacroStep *step = currentStep();
    if (!step || runnerActive() || !runner)
        return;
    // The id of a step made for another document could match an unrelated item here, so the
    // documents must agree before the runner is called.
    if (!model || step->documentId != model->documentId()) {
        showMessage(text("macro.patch.other_document"));
        return;
    }
    QString error;
    if (runner->applyItemSettings(step->itemId, step->settingsPatch, &error))
        showMessage(text("macro.patch.applied"));
    else
        showMessage(error);
}

} // namespace kelmar
