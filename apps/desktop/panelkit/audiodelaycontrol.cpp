/*
 * Puts two stacked arrow buttons beside a spin box, in two ways. AudioDelayControl creates and
 * owns its spin box and keeps the arrows' enabled state equal to it through an event filter;
 * buildSpinBoxStepper wraps a spin box that the caller made. Both take their arrows from
 * createStepButton and name them after the control, with the endings IncreaseButton and
 * DecreaseButton. applyDelayControlTexts relies on that naming to find the arrows again when it
 * sets translated texts.
 */
#include "panelkit/audiodelaycontrol.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/textroom.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelmar {

AudioDelayControl::AudioDelayControl(QWidget* parent, const QString& name) : QWidget(parent)
{
    setObjectName(name + QStringLiteral("Control"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(scaledPixels(1));

    m_spinBox = new QSpinBox(this);
    m_spinBox->setObjectName(name);
    m_spinBox->setProperty("audioDelayControl", true);
    m_spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_spinBox->setRange(0, 6);
    m_spinBox->setSingleStep(1);
    // With tracking off, typing reports a new value only once the entry is finished, not at each
    // digit.
    m_spinBox->setKeyboardTracking(false);
    m_spinBox->setSuffix(QStringLiteral(" F"));
    // The special text replaces the number at the minimum, so 0 shows as "DELAY" while 3 shows as
    // "3 F".
    m_spinBox->setSpecialValueText(QStringLiteral("DELAY"));
    m_spinBox->setAlignment(Qt::AlignCenter);
    growFromDesignSize(m_spinBox, 41, 24);
    row->addWidget(m_spinBox);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_increaseButton = createStepButton(this, Qt::UpArrow, name + QStringLiteral("IncreaseButton"));
    column->addWidget(m_increaseButton);
    m_decreaseButton = createStepButton(this, Qt::DownArrow, name + QStringLiteral("DecreaseButton"));
    column->addWidget(m_decreaseButton);
    row->addLayout(column);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusProxy(m_spinBox);
    connect(m_increaseButton, &QToolButton::clicked, m_spinBox, &QSpinBox::stepUp);
    connect(m_decreaseButton, &QToolButton::clicked, m_spinBox, &QSpinBox::stepDown);
    // The filter goes in after both arrows exist, because syncStepButtons dereferences them. The
    // call that follows sets the starting state, since the filter reacts only to later changes.
    m_spinBox->installEventFilter(this);
    syncStepButtons();
}

AudioDelayControl::~AudioDelayControl() = default;

void AudioDelayControl::syncStepButtons()
{
    const bool enabled = m_spinBox->isEnabled();
    m_increaseButton->setEnabled(enabled);
    m_decreaseButton->setEnabled(enabled);
}

bool AudioDelayControl::eventFilter(QObject* watched, QEvent* event)
{
    // EnabledChange also reaches the spin box when a parent widget is enabled or disabled, so the
    // arrows follow that case too. The event itself is passed on, not consumed.
    if (watched == m_spinBox && event->type() == QEvent::EnabledChange)
        syncStepButtons();
    return QWidget::eventFilter(watched, event);
}

kelmar::AudioDelayControl* makeAudioDelayControl(QWidget* parent, const QString& name, const char* nameKey)
{
    auto* control = new kelmar::AudioDelayControl(parent, name);
    applyDelayControlTexts(control->spinBox(), nameKey);
    return control;
}

// Reads the translations afresh on each call, so it can be repeated after a language change. A
// null spin box is ignored, and one without a parent gets only its own texts.
void applyDelayControlTexts(QWidget* spinBox, const char* nameKey)
{
    if (!spinBox)
        return;
    const QString name = kelmar::trId(nameKey);
    const QString tooltip = kelmar::trId("audio.delay.tooltip");
    spinBox->setAccessibleName(name);
    spinBox->setToolTip(name + QLatin1Char('\n') + tooltip);
    QWidget* scope = spinBox->parentWidget();
    if (!scope)
        return;
    for (const auto& [suffix, key] : {std::pair{"IncreaseButton", "operator_timer.increase"},
                                      std::pair{"DecreaseButton", "operator_timer.decrease"}}) {
        // The search covers nested children of the spin box's parent, so it also reaches arrows
        // held in a separate column widget. It matches only if the arrows were named after the
        // spin box's object name.
        auto* button = scope->findChild<QToolButton*>(spinBox->objectName() + QLatin1String(suffix));
        if (!button)
            continue;
        const QString accessible = kelmar::fillPlaceholders(kelmar::trId(key), {name});
        button->setAccessibleName(accessible);
        button->setToolTip(accessible + QLatin1Char('\n') + tooltip);
    }
}

QToolButton* createStepButton(QWidget* parent, Qt::ArrowType arrow, const QString& objectName)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setProperty("fadeDurationStepButton", true);
    button->setArrowType(arrow);
    // Holding the button down repeats its clicked signal after 400 ms and then every 80 ms, so
    // each repeat makes one step through the connected slot.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(80);
    button->setFixedSize(kelmar::scaledSize(18, 12));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

SpinBoxStepper buildSpinBoxStepper(QAbstractSpinBox* spinBox, const QString& name, QWidget* parent)
{
    SpinBoxStepper stepper;
    stepper.container = new QWidget(parent);
    stepper.container->setObjectName(name + QStringLiteral("Control"));
    auto* row = new QHBoxLayout(stepper.container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kelmar::scaledPixels(1));
    spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Adding the spin box to this layout makes the container its parent, whatever parent it had
    // before. Its object name is left as the caller set it.
    row->addWidget(spinBox);

    auto* column = new QWidget(stepper.container);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    stepper.increaseButton = createStepButton(column, Qt::UpArrow, name + QStringLiteral("IncreaseButton"));
    stepper.decreaseButton = createStepButton(column, Qt::DownArrow, name + QStringLiteral("DecreaseButton"));
    columnLayout->addWidget(stepper.increaseButton);
    columnLayout->addWidget(stepper.decreaseButton);
    row->addWidget(column);

    QObject::connect(stepper.increaseButton, &QToolButton::clicked, spinBox, &QAbstractSpinBox::stepUp);
    QObject::connect(stepper.decreaseButton, &QToolButton::clicked, spinBox, &QAbstractSpinBox::stepDown);
    return stepper;
}

} // namespace kelmar
