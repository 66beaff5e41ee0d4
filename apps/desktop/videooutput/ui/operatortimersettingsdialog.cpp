/*
 * Builds and runs a non-modal settings window with a cue text row and a countdown setup of one
 * duration and two warning times with colors. Cue text goes straight to the owner through
 * callbacks and is not stored here, while the timer values stay in the widgets and in
 * warningColors until Save writes them to the INI file. The constructor creates the widgets first,
 * then loads the stored values, then sets the texts, because both later steps write into widgets
 * that must already exist. A language change runs the text step again without touching the values.
 * The callbacks are optional and are tested before each call.
 */
#include "videooutput/ui/operatortimersettingsdialog.h"

#include "videooutput/operatormonitorsettings.h"

#include "runtime/productprofile.h"
#include "runtime/ui/windowfit.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/hardwarepanelwidget.h"

#include <QColorDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelmar {

using kelmar::scaledPixels;
using kelmar::trId;

namespace {

// Counted on the raw input, before the surrounding spaces are trimmed for sending.
constexpr int kCueMaxLength = 500;

// Push buttons in a QDialog are auto-default unless told otherwise, so without the two calls below
// Enter in the cue field or a spin box could click one of them.
QPushButton* timerButton(QWidget* parent, const char* objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setProperty("operatorTimerButton", true);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

OperatorTimerSettingsDialog::OperatorTimerSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("operatorTimerSettingsDialog"));
    setModal(false);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* outer = new QVBoxLayout(this);
    const int outerMargin = scaledPixels(12);
    outer->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    auto* panel = new HardwarePanelWidget(0, this);
    panel->setObjectName(QStringLiteral("operatorTimerSettingsPanel"));
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    const int panelMargin = scaledPixels(18);
    layout->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    layout->setSpacing(scaledPixels(12));

    cueLabel = new QLabel(panel);
    cueInput = new QLineEdit(panel);
    cueInput->setObjectName(QStringLiteral("operatorMonitorCueInput"));
    cueInput->setMaxLength(kCueMaxLength);
    cueLabel->setBuddy(cueInput);
    sendButton = timerButton(panel, "operatorMonitorCueSend");
    clearButton = timerButton(panel, "operatorMonitorCueClear");
    layout->addWidget(cueLabel);
    auto* cueRow = new QHBoxLayout;
    cueRow->addWidget(cueInput, 1);
    cueRow->addWidget(sendButton);
    cueRow->addWidget(clearButton);
    layout->addLayout(cueRow);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(scaledPixels(8));
    grid->setVerticalSpacing(scaledPixels(8));
    // Column 2 holds no widgets; it takes the spare width so the labels and controls stay together
    // on the left.
    grid->setColumnStretch(2, 1);
    auto controlRow = [this](std::initializer_list<QWidget*> widgets) {
        auto* row = new QHBoxLayout;
        row->setSpacing(scaledPixels(8));
        for (QWidget* widget : widgets)
            row->addWidget(widget);
        row->addStretch(1);
        return row;
    };

    durationLabel = new QLabel(panel);
    minutesSpin = new QSpinBox(panel);
    minutesSpin->setObjectName(QStringLiteral("operatorMonitorTimerDurationMinutes"));
    minutesSpin->setRange(0, 999);
    secondsSpin = new QSpinBox(panel);
    secondsSpin->setObjectName(QStringLiteral("operatorMonitorTimerDurationSeconds"));
    secondsSpin->setRange(0, 59);
    durationLabel->setBuddy(minutesSpin);
    grid->addWidget(durationLabel, 0, 0);
    // The spin members must be assigned and named before this call, since createSpinControl
    // compares their pointers and derives object names from theirs.
    grid->addLayout(controlRow({createSpinControl(minutesSpin), createSpinControl(secondsSpin)}), 0, 1);

    for (int i = 0; i < 2; ++i) {
        warningLabels[i] = new QLabel(panel);
        warningSpins[i] = new QSpinBox(panel);
        warningSpins[i]->setObjectName(QStringLiteral("operatorMonitorTimerWarning%1").arg(i + 1));
        warningSpins[i]->setRange(0, 999);
        warningLabels[i]->setBuddy(warningSpins[i]);
        colorButtons[i] = timerButton(panel, "");
        colorButtons[i]->setObjectName(QStringLiteral("operatorMonitorTimerColor%1").arg(i + 1));
        grid->addWidget(warningLabels[i], i + 1, 0);
        grid->addLayout(controlRow({createSpinControl(warningSpins[i]), colorButtons[i]}), i + 1, 1);
        // The index is captured by value, because the loop variable is gone by the time a click
        // arrives.
        connect(colorButtons[i], &QPushButton::clicked, this, [this, i] { chooseColor(i); });
    }
    layout->addLayout(grid);

    saveButton = timerButton(panel, "operatorMonitorTimerSave");
    layout->addWidget(saveButton, 0, Qt::AlignLeft);
    statusLabel = new QLabel(panel);
    statusLabel->setObjectName(QStringLiteral("operatorTimerSettingsStatus"));
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);
    layout->addStretch(1);

    // Text made only of spaces counts as empty, so it leaves Send disabled.
    connect(cueInput, &QLineEdit::textChanged, this,
            [this](const QString& text) { sendButton->setEnabled(!text.trimmed().isEmpty()); });
    // Sends the trimmed text and leaves the field as it is, so the same cue can be sent again or
    // edited.
    connect(sendButton, &QPushButton::clicked, this, [this] {
        const QString text = cueInput->text().trimmed();
        if (!text.isEmpty() && onCueSubmitted)
            onCueSubmitted(text);
    });
    // Clearing a filled field also emits textChanged, which disables Send; the owner is told even
    // when the field was already empty.
    connect(clearButton, &QPushButton::clicked, this, [this] {
        cueInput->clear();
        if (onCueCleared)
            onCueCleared();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveSettings(); });

    loadFromSettings();
    retranslateUi();
    // The field starts empty and no textChanged has fired yet, so the handler above has not set
    // this state.
    sendButton->setEnabled(false);
    // Lays out the finished widgets now, so that minimumSizeHint on the next line accounts for the
    // texts just set.
    outer->activate();
    resize(kelmar::scaledSize(540, 310).expandedTo(minimumSizeHint()));
    kelmar::growToContentsWhenShown(this);
}

OperatorTimerSettingsDialog::~OperatorTimerSettingsDialog() = default;

// Wraps a spin box and its own pair of step buttons in one widget, and files the buttons under the
// index that retranslateUi uses to name them. The spin box moves from its old parent into the
// wrapper.
QWidget* OperatorTimerSettingsDialog::createSpinControl(QSpinBox* spin)
{
    auto* control = new QWidget(spin->parentWidget());
    control->setObjectName(spin->objectName() + QLatin1String("Control"));
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    spin->setParent(control);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Typed digits become the value only on Enter, focus loss, a step or interpretText, which is
    // why saveSettings calls interpretText before reading.
    spin->setKeyboardTracking(false);
    spin->setFixedWidth(scaledPixels(72));
    row->addWidget(spin);

    auto* steps = new QWidget(control);
    steps->setFixedSize(kelmar::scaledSize(18, 24));
    auto* column = new QVBoxLayout(steps);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QToolButton* up = createStepButton(spin, true);
    QToolButton* down = createStepButton(spin, false);
    // The buttons are created without a parent; they need one here to be owned, and to share a
    // window with the spin box before setTabOrder links them.
    up->setParent(steps);
    down->setParent(steps);
    column->addWidget(up);
    column->addWidget(down);
    row->addWidget(steps, 0, Qt::AlignVCenter);
    QWidget::setTabOrder(spin, up);
    QWidget::setTabOrder(up, down);

    // Slots are 0 minutes, 1 seconds, 2 first warning and 3 second warning. Anything unmatched
    // falls into slot 3, so a further spin box would overwrite those entries unless the arrays and
    // this choice grow with it.
    const int index = spin == minutesSpin ? 0 : spin == secondsSpin ? 1 : spin == warningSpins[0] ? 2 : 3;
    increaseButtons[index] = up;
    decreaseButtons[index] = down;
    return control;
}

// Returns a button without a parent, which the caller must adopt. Two of them, 12 units high each,
// fill the 24-unit step column.
QToolButton* OperatorTimerSettingsDialog::createStepButton(QSpinBox* spin, bool increase)
{
    auto* button = new QToolButton;
    button->setObjectName(spin->objectName() + QLatin1String(increase ? "IncreaseButton" : "DecreaseButton"));
    button->setArrowType(increase ? Qt::UpArrow : Qt::DownArrow);
    button->setProperty("fadeDurationStepButton", true);
    // A held button emits clicked again after 400 ms and then every 80 ms, about 12 steps a
    // second, until the spin box stops at the end of its range.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(80);
    button->setFixedSize(kelmar::scaledSize(18, 12));
    button->setFocusPolicy(Qt::StrongFocus);
    connect(button, &QToolButton::clicked, spin, [spin, increase] {
        if (increase)
            spin->stepUp();
        else
            spin->stepDown();
    });
    return button;
}

// Splits the stored seconds over two boxes: 330 becomes 5 minutes and 30 seconds. The spin boxes
// clamp to their ranges, so a stored 60000 would show 999 minutes, not 1000. Unsaved edits and any
// status message are replaced.
void OperatorTimerSettingsDialog::loadFromSettings()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const OperatorMonitorSettings stored = readOperatorMonitorSettings(settings);
    minutesSpin->setValue(stored.timerDurationSeconds / 60);
    secondsSpin->setValue(stored.timerDurationSeconds % 60);
    warningSpins[0]->setValue(stored.timerWarning1Minutes);
    warningSpins[1]->setValue(stored.timerWarning2Minutes);
    warningColors[0] = stored.timerWarning1Color;
    warningColors[1] = stored.timerWarning2Color;
    updateSwatches();
    statusLabel->clear();
}

void OperatorTimerSettingsDialog::updateSwatches()
{
    const QSize size = kelmar::scaledSize(22, 14);
    for (int i = 0; i < 2; ++i) {
        QPixmap swatch(size);
        swatch.fill(warningColors[i]);
        QPainter painter(&swatch);
        // A translucent black edge keeps a swatch visible when its color is close to the button's.
        painter.setPen(QColor(0, 0, 0, 120));
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so the
        // rectangle is shrunk to keep the right and bottom edges inside the pixmap.
        painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
        // Painting has to finish before the pixmap is copied into the icon.
        painter.end();
        colorButtons[i]->setIcon(QIcon(swatch));
        colorButtons[i]->setIconSize(size);
    }
}

void OperatorTimerSettingsDialog::chooseColor(int index)
{
    const QColor chosen = QColorDialog::getColor(warningColors[index], this, warningLabels[index]->text());
    // Cancelling the color dialog yields an invalid color, and the current one stays.
    if (!chosen.isValid())
        return;
    // Held in memory only; the file changes when saveSettings runs.
    warningColors[index] = chosen;
    updateSwatches();
}

// Checks everything before writing, so a refused input leaves the file untouched. Each outcome
// sets the status text, and true means the settings were written.
bool OperatorTimerSettingsDialog::saveSettings()
{
    minutesSpin->interpretText();
    secondsSpin->interpretText();
    // The spin ranges limit this to 0 through 59999 seconds, so zero is the only value to refuse.
    const int duration = minutesSpin->value() * 60 + secondsSpin->value();
    if (duration == 0) {
        statusLabel->setText(trId("operator_timer.duration_positive"));
        return false;
    }
    warningSpins[0]->interpretText();
    warningSpins[1]->interpretText();
    // The second warning may not be set higher than the first: 5 and 2 pass, 2 and 5 are refused,
    // and equal values are allowed. Neither is compared with the duration.
    if (warningSpins[1]->value() > warningSpins[0]->value()) {
        statusLabel->setText(trId("operator_timer.warning_order"));
        return false;
    }
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // Starts from a fresh read, so whatever this dialog does not set is written back as stored.
    OperatorMonitorSettings stored = readOperatorMonitorSettings(settings);
    stored.timerDurationSeconds = duration;
    stored.timerWarning1Minutes = warningSpins[0]->value();
    stored.timerWarning2Minutes = warningSpins[1]->value();
    stored.timerWarning1Color = warningColors[0];
    stored.timerWarning2Color = warningColors[1];
    if (!writeOperatorMonitorSettings(settings, stored)) {
        statusLabel->setText(trId("settings.manage.failed"));
        return false;
    }
    // Runs only after a successful write, and before the status text, so the saved message stays
    // even if the owner reloads this dialog from the callback.
    if (onSettingsSaved)
        onSettingsSaved();
    statusLabel->setText(trId("operator_timer.saved"));
    return true;
}

// Sets labels before the accessible names, because those names are built from the label texts
// already in place.
void OperatorTimerSettingsDialog::retranslateUi()
{
    setWindowTitle(trId("operator_timer.settings"));
    cueLabel->setText(trId("operator_monitor.cue"));
    sendButton->setText(trId("operator_monitor.send"));
    clearButton->setText(trId("operator_monitor.clear"));
    durationLabel->setText(trId("operator_timer.duration"));
    const QString minutes = trId("operator_timer.minutes");
    const QString seconds = trId("operator_timer.seconds");
    minutesSpin->setSuffix(minutes);
    secondsSpin->setSuffix(seconds);
    minutesSpin->setAccessibleName(durationLabel->text() + minutes);
    secondsSpin->setAccessibleName(durationLabel->text() + seconds);
    const char* warningKeys[2] = {"operator_timer.warning1", "operator_timer.warning2"};
    const QString color = trId("operator_timer.color");
    for (int i = 0; i < 2; ++i) {
        warningLabels[i]->setText(trId(warningKeys[i]));
        warningSpins[i]->setSuffix(minutes);
        warningSpins[i]->setAccessibleName(warningLabels[i]->text());
        colorButtons[i]->setText(color);
        colorButtons[i]->setAccessibleName(warningLabels[i]->text() + QLatin1Char(' ') + color);
    }
    // Same order as the slots chosen in createSpinControl; a mismatch would give buttons the name
    // of another field.
    const QString stepNames[4] = {minutesSpin->accessibleName(), secondsSpin->accessibleName(),
                                  warningLabels[0]->text(), warningLabels[1]->text()};
    for (int i = 0; i < 4; ++i) {
        const QString up = trId("operator_timer.increase").arg(stepNames[i]);
        const QString down = trId("operator_timer.decrease").arg(stepNames[i]);
        increaseButtons[i]->setAccessibleName(up);
        increaseButtons[i]->setToolTip(up);
        decreaseButtons[i]->setAccessibleName(down);
        decreaseButtons[i]->setToolTip(down);
    }
    saveButton->setText(trId("operator_timer.save"));
}

void OperatorTimerSettingsDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        // The message was written in the previous language and its key is not kept, so it is
        // dropped instead of translated.
        statusLabel->clear();
    }
}

} // namespace kelmar
