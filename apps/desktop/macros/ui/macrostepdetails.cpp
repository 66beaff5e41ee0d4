// The details panel of the step at the step table's current row. Each rebuild makes every control
// afresh from a copy of the step; each handler looks the current step up again when it writes.
#include "macros/ui/macroeditorwindow_p.h"

#include "playlist/playlistmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// Builds the form for the selected step and turns each control's change into a write to that step.
// showStepDetails adds the rows shared by the step kinds, then those of the step's own kind, and
// gives the finished body to the scroll area, which deletes the previous one. Plain value edits go
// through editStep and leave the form standing. A new kind, operation or target can change which
// rows are needed, so those paths also schedule a rebuild with deferStepDetails. Controls are
// filled before their signals are connected, which keeps building the form from editing the step.
QLabel *wrappedLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// The value is set last, so it is rounded to three decimals and clamped to the range: with a
// minimum of 0.1, a stored length of 0 ms is shown as 0.1 s.
QDoubleSpinBox *secondsBox(double minimum, double maximum, double value)
{
    auto *box = new QDoubleSpinBox;
    box->setDecimals(3);
    box->setRange(minimum, maximum);
    box->setSuffix(QStringLiteral(" s"));
    box->setValue(value);
    return box;
}

// data is the word stored in the step's operation; textId is resolved when the form is built, so
// the tables do not depend on the language.
struct Entry {
    const char *data;
    const char *textId;
};

// changeKind starts a transport step with "play" and a runtime step with "masterVolume". Both
// words must stay in these tables, or the operation box would open with nothing selected.
constexpr Entry kTransportOperations[] = {
    {"play", "macro.operation.play"},
    {"pause", "macro.operation.pause"},
    {"offAir", "macro.operation.off_air"},
};

constexpr Entry kRuntimeOperations[] = {
    {"masterVolume", "macro.operation.master_volume"},
    {"itemVolume", "macro.operation.item_volume"},
    {"mute", "macro.operation.mute"},
    {"playbackRate", "macro.operation.playback_rate"},
};

// 1.0 has to remain in this list, because changeOperation gives it to a new playbackRate step and
// the value box looks it up.
constexpr double kPlaybackRates[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};

} // namespace

// Looking the step up at write time means no handler holds a pointer that could go stale when the
// list changes. write finishes before stepEdited runs, so fields set in one call are committed
// together.
void MacroEditorWindow::Private::editStep(const std::function<void(MacroStep &)> &write)
{
    MacroStep *step = currentStep();
    if (!step)
        return;
    write(*step);
    stepEdited();
}

// The zero timer fires once control is back in the event loop. Rebuilding directly from a combo
// box's handler would delete that box while its signal is still being delivered. With window as
// the context, the call is dropped if the window is destroyed first.
void MacroEditorWindow::Private::deferStepDetails()
{
    QTimer::singleShot(0, window, [this] { showStepDetails(); });
}

void MacroEditorWindow::Private::changeKind(MacroStepType kind)
{
    MacroStep *step = currentStep();
    if (!step)
        return;
    step->type = kind;
    // Leaving the wait kind drops its time, so coming back to it later starts from a fresh default
    // instead of an old moment.
    if (kind != MacroStepType::WaitUntil)
        step->scheduledAt = QDateTime();
    // A target the step already has is kept; only a step without one takes the item selected in
    // the source list. The document id is set along with it because the two together identify the
    // item.
    if (macroStepHasTarget(kind) && step->itemId == 0) {
        step->itemId = selectedSourceItemId();
        step->documentId = model ? model->documentId() : QString();
    }
    // A time that is already valid survives, as when the wait kind is picked again; otherwise the
    // wait starts one minute from now.
    if (kind == MacroStepType::WaitUntil && !step->scheduledAt.isValid())
        step->scheduledAt = currentDateTime().addSecs(60);
    // Both kinds use the same operation field with different words, so a word left from the other
    // kind would match nothing in the new list.
    if (kind == MacroStepType::Transport) {
        step->operation = QStringLiteral("play");
    } else if (kind == MacroStepType::RuntimeSetting) {
        step->operation = QStringLiteral("masterVolume");
        step->value = 0;
    }
    stepEdited();
    deferStepDetails();
}

// The meaning of value depends on the operation: tenths of a decibel, 0 or 1 for mute, or a speed
// factor. Kept across a change, -125 for -12.5 dB would become a playback rate, so value restarts
// at 1.0 for the rate and at 0 otherwise, which is 0 dB or mute off.
void MacroEditorWindow::Private::changeOperation(const QString &operation)
{
    editStep([&](MacroStep &step) {
        step.operation = operation;
        step.value = operation == QLatin1String("playbackRate") ? 1.0 : 0.0;
    });
    deferStepDetails();
}

void MacroEditorWindow::Private::showStepDetails()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("macroStepDetailsBody"));
    auto *layout = new QVBoxLayout(body);
    layout->addWidget(new QLabel(text("macro.step.details")));
    // With no current step the body holds just a hint, and it still replaces the old form, whose
    // controls would otherwise stay on show.
    const MacroStep *current = currentStep();
    if (!current) {
        layout->addWidget(wrappedLabel(text("macro.step.none_selected")));
        layout->addStretch();
        stepDetails->setWidget(body);
        return;
    }
    const MacroStep step = *current;
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    layout->addLayout(form);

    auto *kindCombo = new QComboBox;
    kindCombo->setObjectName(QStringLiteral("macroStepTypeCombo"));
    for (MacroStepType kind : macroStepKinds())
        kindCombo->addItem(macroStepKindName(kind, japanese), static_cast<int>(kind));
    kindCombo->setCurrentIndex(kindCombo->findData(static_cast<int>(step.type)));
    // activated is emitted for a choice by the user and not for setCurrentIndex, so selecting the
    // entry in code never changes the kind.
    QObject::connect(kindCombo, &QComboBox::activated, kindCombo, [this, kindCombo](int index) {
        changeKind(static_cast<MacroStepType>(kindCombo->itemData(index).toInt()));
    });
    form->addRow(text("macro.step.action"), kindCombo);

    auto *labelEdit = new QLineEdit(step.label);
    labelEdit->setObjectName(QStringLiteral("macroStepLabelEdit"));
    QObject::connect(labelEdit, &QLineEdit::textEdited, labelEdit, [this](const QString &text) {
        editStep([&](MacroStep &s) { s.label = text; });
    });
    form->addRow(text("macro.step.description"), labelEdit);

    if (macroStepHasTarget(step.type))
        addTargetRow(form, step);

    switch (step.type) {
    case MacroStepType::Take: {
        auto *transition = new QComboBox;
        transition->addItem(text("macro.transition.cut"), false);
        transition->addItem(text("macro.transition.crossfade"), true);
        transition->setCurrentIndex(step.crossfade ? 1 : 0);
        auto *duration = secondsBox(0.1, 60.0, step.crossfadeDurationMs / 1000.0);
        duration->setEnabled(step.crossfade);
        auto *ready = new QCheckBox(text("macro.step.require_ready"));
        ready->setChecked(step.requireReady);
        // The duration box is switched here directly, so no rebuild is needed. A cut only disables
        // it: crossfadeDurationMs stays in the step and is there again when crossfade is chosen.
        QObject::connect(transition, &QComboBox::currentIndexChanged, transition, [this, transition, duration] {
            const bool crossfade = transition->currentData().toBool();
            duration->setEnabled(crossfade);
            editStep([&](MacroStep &s) { s.crossfade = crossfade; });
        });
        QObject::connect(duration, &QDoubleSpinBox::valueChanged, duration, [this](double seconds) {
            editStep([&](MacroStep &s) { s.crossfadeDurationMs = scaledRound(seconds, 1000); });
        });
        QObject::connect(ready, &QCheckBox::toggled, ready, [this](bool checked) {
            editStep([&](MacroStep &s) { s.requireReady = checked; });
        });
        form->addRow(text("macro.step.transition"), transition);
        form->addRow(text("macro.step.transition_duration"), duration);
        form->addRow(ready);
        break;
    }
    case MacroStepType::WaitUntil: {
        // The edit holds local time: the date-time edit of this Qt has no zone of its own.
        auto *edit = new QDateTimeEdit(step.scheduledAt.isValid() ? step.scheduledAt.toLocalTime()
                                                                   : currentDateTime().addSecs(60));
        edit->setObjectName(QStringLiteral("macroStepScheduledAt"));
        edit->setCalendarPopup(true);
        // The date part follows the locale, while the time is spelled out so that seconds can be
        // seen and edited.
        edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
        QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, edit, [this](const QDateTime &dateTime) {
            editStep([&](MacroStep &s) { s.scheduledAt = dateTime; });
        });
        form->addRow(text("macro.step.date_time"), edit);
        form->addRow(new QLabel(text("macro.step.time_zone")
                                    .arg(QString::fromUtf8(QTimeZone::systemTimeZoneId()))));
        form->addRow(wrappedLabel(text("macro.step.next_day_hint")));
        break;
    }
    case MacroStepType::Delay: {
        auto *delay = secondsBox(0, 604800, step.durationMs / 1000.0);
        delay->setObjectName(QStringLiteral("macroStepDelaySeconds"));
        QObject::connect(delay, &QDoubleSpinBox::valueChanged, delay, [this](double seconds) {
            editStep([&](MacroStep &s) { s.durationMs = scaledRound(seconds, 1000); });
        });
        form->addRow(text("macro.step.wait_duration"), delay);
        break;
    }
    case MacroStepType::ItemSettings:
        addSettings(form, step);
        break;
    case MacroStepType::RuntimeSetting:
    case MacroStepType::Transport: {
        auto *operation = new QComboBox;
        operation->setObjectName(QStringLiteral("macroStepOperationCombo"));
        const bool transport = step.type == MacroStepType::Transport;
        // The two tables are arrays of different lengths. A generic parameter taken by reference
        // keeps the length that the range loop needs.
        const auto addEntries = [&](const auto &entries) {
            for (const Entry &entry : entries)
                operation->addItem(text(entry.textId), QString::fromLatin1(entry.data));
        };
        if (transport)
            addEntries(kTransportOperations);
        else
            addEntries(kRuntimeOperations);
        operation->setCurrentIndex(operation->findData(step.operation));
        // This must follow the setCurrentIndex above: connected earlier, showing a stored
        // operation would run changeOperation and reset the step's value.
        QObject::connect(operation, &QComboBox::currentIndexChanged, operation, [this, operation](int index) {
            if (index >= 0)
                changeOperation(operation->itemData(index).toString());
        });
        form->addRow(text("macro.step.operation"), operation);
        if (transport)
            break;
        const bool mute = step.operation == QLatin1String("mute");
        // Both volume operations share this box and leave the switch here; the combo box further
        // down serves mute and playbackRate.
        if (!mute && step.operation != QLatin1String("playbackRate")) {
            auto *volume = new QDoubleSpinBox;
            volume->setDecimals(1);
            volume->setRange(-96.0, 6.0);
            volume->setSingleStep(0.1);
            volume->setSuffix(QStringLiteral(" dB"));
            volume->setValue(step.value / 10.0);
            QObject::connect(volume, &QDoubleSpinBox::valueChanged, volume, [this](double db) {
                // The step keeps tenths in a double: -12.5 dB becomes -125, scaledRound subtracts
                // 0.5 and truncates -125.5 back to -125, and -125.0 is stored.
                editStep([&](MacroStep &s) { s.value = double(qint32(scaledRound(db, 10))); });
            });
            form->addRow(text("macro.step.volume"), volume);
            break;
        }
        auto *value = new QComboBox;
        if (mute) {
            value->addItem(QStringLiteral("OFF"), 0.0);
            value->addItem(QStringLiteral("ON"), 1.0);
        } else {
            for (double rate : kPlaybackRates)
                value->addItem(QStringLiteral("%1×").arg(QString::number(rate)), rate);
        }
        // A stored value that is not listed, such as a rate of 1.1, leaves the box without a
        // selection and the step unchanged.
        value->setCurrentIndex(value->findData(step.value));
        QObject::connect(value, &QComboBox::currentIndexChanged, value, [this, value](int index) {
            if (index >= 0) {
                const double chosen = value->itemData(index).toDouble();
                editStep([&](MacroStep &s) { s.value = chosen; });
            }
        });
        form->addRow(text("macro.step.value"), value);
        break;
    }
    case MacroStepType::ManualWait:
        form->addRow(wrappedLabel(text("macro.step.manual_wait_hint")));
        break;
    default:
        break;
    }

    layout->addStretch();
    stepDetails->setWidget(body);
    // A fresh body starts enabled, so a rebuild during a run has to apply the editing lock again.
    body->setEnabled(!runnerActive());
}

void MacroEditorWindow::Private::addTargetRow(QFormLayout *form, const MacroStep &step)
{
    auto *target = new QComboBox;
    target->setObjectName(QStringLiteral("macroStepTargetCombo"));
    // The box asks for room for about twelve characters rather than for its longest label, so long
    // item names do not widen the panel.
    target->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    target->setMinimumContentsLength(12);
    target->addItem(text("macro.target.none"), QVariant::fromValue<qulonglong>(0));
    if (model) {
        for (const PlaylistRecord &playlist : model->playlists()) {
            const int count = model->itemCount(playlist.number);
            for (int row = 0; row < count; ++row) {
                const quint64 id = model->itemIdAt(playlist.number, row);
                target->addItem(targetLabel(id), QVariant::fromValue<qulonglong>(id));
            }
        }
    }
    // Ids are stored and searched as the same variant type, qulonglong. An itemId of 0 matches the
    // "none" entry added first.
    int entry = target->findData(QVariant::fromValue<qulonglong>(step.itemId));
    // A target missing from the open playlists gets its own entry, so the step's id stays visible
    // instead of leaving the box blank.
    if (entry < 0) {
        target->addItem(targetLabel(step.itemId), QVariant::fromValue<qulonglong>(step.itemId));
        entry = target->count() - 1;
    }
    target->setCurrentIndex(entry);
    form->addRow(text("macro.step.target_item"), target);
    const QString documentId = model ? model->documentId() : QString();
    // The note is for steps that name an item; with itemId 0 a differing document id has no effect
    // on the target.
    if (step.documentId != documentId && step.itemId != 0)
        form->addRow(wrappedLabel(text("macro.step.other_document")));
    QObject::connect(target, &QComboBox::activated, target, [this, target](int index) {
        const quint64 id = target->itemData(index).toULongLong();
        // Item and document are written in one edit, so a commit never sees a new item paired with
        // the old document. The rebuild then renews the note above and, for an item-settings step,
        // the values taken from the item.
        editStep([&](MacroStep &s) {
            s.itemId = id;
            s.documentId = model ? model->documentId() : QString();
        });
        deferStepDetails();
    });
}

} // namespace kelmar
