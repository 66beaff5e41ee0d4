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

using namespace kelmar;

namespace kelmar {

QJsonValue settingsPatchValue(const QJsonObject &patch, const QString &keyPath)
{
    const QStringList parts = keyPath.split(QLatin1Char('.'));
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
    QJsonObject inner = patch.value(parts.at(0)).toObject();
    put(inner, parts.at(1));
    if (inner.isEmpty())
        patch.remove(parts.at(0));
    else
        patch.insert(parts.at(0), inner);
}

} // namespace kelmar

namespace {

struct Label {
    const char *english;
    const char *japanese;
};

// How one row's control shows a JSON value and reads it back.
struct RowControl {
    QWidget *widget = nullptr;
    std::function<void(const QJsonValue &)> show;
    std::function<QJsonValue()> read;
    // Connects the control's change signal to the given handler.
    std::function<void(std::function<void()>)> onChange;
};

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

RowControl numberControl(double minimum, double maximum, double scale, int decimals, const QString &suffix,
                         bool mayUnset, const QString &unsetText)
{
    auto *box = new QDoubleSpinBox;
    box->setDecimals(decimals);
    box->setRange(mayUnset ? minimum - 1 : minimum, maximum);
    box->setSingleStep(decimals > 0 ? 0.1 : 1);
    box->setSuffix(suffix);
    if (mayUnset)
        box->setSpecialValueText(unsetText);
    return {box,
            [=](const QJsonValue &value) {
                box->setValue(value.isNull() ? minimum - 1 : value.toDouble() / scale);
            },
            [=]() -> QJsonValue {
                if (mayUnset && box->value() < minimum)
                    return QJsonValue(QJsonValue::Null);
                return QJsonValue(scaledRound(box->value(), scale));
            },
            [box](std::function<void()> handler) {
                QObject::connect(box, &QDoubleSpinBox::valueChanged, box, [handler] { handler(); });
            }};
}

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

QJsonValue optionalId(quint64 id)
{
    return id != 0 ? QJsonValue(QString::number(id)) : QJsonValue(QJsonValue::Null);
}

} // namespace

void MacroEditorWindow::Private::addSettings(QFormLayout *form, const MacroStep &step)
{
    const std::optional<PlaylistItemRecord> item = model ? model->item(step.itemId) : std::nullopt;
    const PlaylistItemSettings base = item ? item->settings : PlaylistItemSettings();

    auto *hint = new QLabel(tr("Check each field to change. Other settings are preserved.",
                               "変更する欄にチェックを入れてください。未指定の設定は維持します。"));
    hint->setWordWrap(true);
    form->addRow(hint);

    const auto addRow = [&](const QString &key, const Label &label, RowControl control, const QJsonValue &baseValue) {
        const QString text = tr(label.english, label.japanese);
        const QJsonValue patchValue = settingsPatchValue(step.settingsPatch, key);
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
        QObject::connect(check, &QCheckBox::toggled, check, [this, key, widget, read](bool checked) {
            widget->setEnabled(checked);
            editStep([&](MacroStep &s) {
                setSettingsPatchValue(s.settingsPatch, key, checked ? read() : QJsonValue(QJsonValue::Undefined));
            });
        });
        control.onChange([this, key, check, read] {
            if (check->isChecked())
                editStep([&](MacroStep &s) { setSettingsPatchValue(s.settingsPatch, key, read()); });
        });
    };
    const auto wordAt = [](const QStringList &words, qint32 index) {
        return QJsonValue(index >= 0 && index < words.size() ? words.at(index) : QString());
    };
    const auto seconds = [this](double minimum, double maximum, bool mayUnset = false) {
        return numberControl(minimum, maximum, 1000, 3, QStringLiteral(" s"), mayUnset, tr("Unset", "未指定"));
    };
    const auto tenths = [this](double minimum, double maximum) {
        return numberControl(minimum, maximum, 10, 1, QStringLiteral(" dB"), false, QString());
    };
    const auto fadeRows = [&](const QString &name, const Label &label, const Label &durationLabel,
                              const PlaylistFadeSettings &fade) {
        addRow(name + QStringLiteral(".enabled"), label, switchControl(), fade.enabled);
        addRow(name + QStringLiteral(".durationMs"), durationLabel, seconds(0.1, 60.0), qint64(fade.durationMs));
    };

    const QStringList startModes = {QStringLiteral("pause"), QStringLiteral("play")};
    const QStringList endModes = {QStringLiteral("stop"), QStringLiteral("pause"), QStringLiteral("repeat"),
                                  QStringLiteral("next"), QStringLiteral("goto")};
    const QStringList repeatEndModes = {QStringLiteral("stop"), QStringLiteral("pause"), QStringLiteral("next"),
                                        QStringLiteral("goto")};
    addRow(QStringLiteral("startMode"), {"START MODE", "START MODE"}, choiceControl(startModes),
           wordAt(startModes, playlistEnumValue(base.startMode)));
    fadeRows(QStringLiteral("fadeIn"), {"Fade In", "Fade In"}, {"Fade In duration", "Fade In秒数"}, base.fadeIn);
    addRow(QStringLiteral("endMode"), {"END MODE", "END MODE"}, choiceControl(endModes),
           wordAt(endModes, playlistEnumValue(base.endMode)));
    fadeRows(QStringLiteral("fadeOut"), {"Fade Out", "Fade Out"}, {"Fade Out duration", "Fade Out秒数"}, base.fadeOut);
    fadeRows(QStringLiteral("endCrossfade"), {"End Crossfade", "End Crossfade"},
             {"End Crossfade duration", "End Crossfade秒数"}, base.endCrossfade);
    addRow(QStringLiteral("repeatCount"), {"REPEAT count", "REPEAT回数"}, repeatControl(tr("Infinite", "無限")),
           base.repeatCount != 0 ? QJsonValue(base.repeatCount) : QJsonValue(QJsonValue::Null));
    addRow(QStringLiteral("repeatEndMode"), {"After REPEAT", "REPEAT終了後"}, choiceControl(repeatEndModes),
           wordAt(repeatEndModes, playlistEnumValue(base.repeatEndMode)));

    auto *gotoCombo = new QComboBox;
    gotoCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    gotoCombo->setMinimumContentsLength(12);
    gotoCombo->addItem(tr("Unset", "未指定"), QString());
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
            const QString id = value.toVariant().toString();
            int entry = gotoCombo->findData(id);
            if (entry < 0) {
                gotoCombo->addItem(tr("Missing item: %1", "参照切れ: %1").arg(id), id);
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
    addRow(QStringLiteral("gotoTargetItemId"), {"GOTO target", "GOTO先"}, gotoControl,
           optionalId(base.gotoTargetItemId));
    addRow(QStringLiteral("inPointMs"), {"In", "In"}, seconds(0, 604800), qint64(base.inPointMs));
    addRow(QStringLiteral("outPointMs"), {"Out", "Out"}, seconds(0, 604800, true),
           qint64(base.outPointMs.value_or(-1000)));
    addRow(QStringLiteral("nominalVolumeTenthsDb"), {"Nominal volume", "規定音量"}, tenths(-96.0, 6.0),
           base.nominalVolumeTenthsDb);
    addRow(QStringLiteral("nominalAudioDelayFrames"), {"Nominal audio delay", "規定音声ディレイ"},
           numberControl(0, 6, 1, 0, tr(" frames", " フレーム"), false, QString()), base.nominalAudioDelayFrames);
    addRow(QStringLiteral("nominalEqLowTenthsDb"), {"EQ LOW", "EQ LOW"}, tenths(-15.0, 15.0), base.nominalEqLowTenthsDb);
    addRow(QStringLiteral("nominalEqMidTenthsDb"), {"EQ MID", "EQ MID"}, tenths(-15.0, 15.0), base.nominalEqMidTenthsDb);
    addRow(QStringLiteral("nominalEqHighTenthsDb"), {"EQ HIGH", "EQ HIGH"}, tenths(-15.0, 15.0),
           base.nominalEqHighTenthsDb);

    auto *apply = new QPushButton(tr("Apply to item now", "項目へ今すぐ適用"));
    apply->setObjectName(QStringLiteral("macroApplyItemSettingsButton"));
    apply->setEnabled(item.has_value());
    QObject::connect(apply, &QPushButton::clicked, apply, [this] { applySettingsNow(); });
    form->addRow(apply);
    auto *note = new QLabel(tr("This changes the playlist immediately. The same patch is also applied when this step runs.",
                               "この操作はプレイリストを今すぐ変更します。ステップ実行時にも同じ差分を適用します。"));
    note->setWordWrap(true);
    form->addRow(note);
}

void MacroEditorWindow::Private::applySettingsNow()
{
    const MacroStep *step = currentStep();
    if (!step || runnerActive() || !runner)
        return;
    if (!model || step->documentId != model->documentId()) {
        showMessage(tr("The target belongs to another document. Select it again.",
                       "別文書の参照です。対象を選び直してください。"));
        return;
    }
    QString error;
    if (runner->applyItemSettings(step->itemId, step->settingsPatch, &error))
        showMessage(tr("Item settings applied.", "項目設定を適用しました。"));
    else
        showMessage(error);
}
