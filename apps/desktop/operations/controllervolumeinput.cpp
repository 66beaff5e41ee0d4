/*
 * Filters the events of the whole application and turns modified Up/Down presses and wheel turns
 * into relative volume operations. eventFilter rules events out by type, window, modal state, text
 * focus and modifiers, then converts what is left into whole steps for ControllerOperations. Wheel
 * travel too short for a step is carried over, separately for the item and the master volume.
 */
#include "operations/controllervolumeinput.h"

#include "operations/controlleroperations.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QWheelEvent>

namespace kelmar {

bool takesTextInput(const QWidget* widget)
{
    return widget
        && (widget->testAttribute(Qt::WA_InputMethodEnabled) || widget->inputMethodQuery(Qt::ImEnabled).toBool());
}

namespace {
constexpr int kWheelStep = 120;
constexpr int kTenthsPerStep = 10;
} // namespace

ControllerVolumeInput::ControllerVolumeInput(ControllerOperations* operations, QWidget* window, QObject* parent)
    : QObject(parent), operations(operations), window(window)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

ControllerVolumeInput::~ControllerVolumeInput() = default;

bool ControllerVolumeInput::eventFilter(QObject* watched, QEvent* event)
{
    if (!operations || !watched || !watched->isWidgetType())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::Wheel)
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!window || widget->window() != window)
        return false;
    if (QApplication::activeModalWidget())
        return false;
    if (kelmar::takesTextInput(widget))
        return false;
    // The parents are checked too, because the focus may sit on an inner part of a text or
    // key-sequence editor.
    for (QWidget* focus = QApplication::focusWidget(); focus; focus = focus->parentWidget()) {
        if (kelmar::takesTextInput(focus) || qobject_cast<QKeySequenceEdit*>(focus))
            return false;
    }

    const Qt::KeyboardModifiers modifiers = static_cast<QInputEvent*>(event)->modifiers();
    // Exact comparison: Ctrl+Shift together matches neither volume and passes through.
    const bool item = modifiers == Qt::ControlModifier;
    if (!item && modifiers != Qt::ShiftModifier)
        return false;

    int steps = 0;
    if (type == QEvent::Wheel) {
        const QPoint angle = static_cast<QWheelEvent*>(event)->angleDelta();
        int& remainder = item ? itemWheelRemainder : masterWheelRemainder;
        // Fine-grained wheels send less than a notch at a time: 80 then 60 makes 140, which gives
        // one step and leaves 20. Division truncates toward zero, so downward turns behave alike.
        remainder += angle.y() != 0 ? angle.y() : angle.x();
        steps = remainder / kWheelStep;
        remainder -= steps * kWheelStep;
    } else {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down)
            return false;
        if (type == QEvent::ShortcutOverride) {
            // Claiming the override keeps shortcuts off these keys; the press follows.
            event->accept();
            return true;
        }
        steps = key == Qt::Key_Up ? 1 : -1;
    }

    if (steps != 0) {
        OperationSourceScope scope("Shortcut");
        operations->invokeOperationWithInt(item ? ControllerOperations::AdjustItemVolume
                                                : ControllerOperations::AdjustMasterVolume,
                                           steps * kTenthsPerStep);
    }
    // Consumed even when no full step was reached, so the widget below does not scroll meanwhile.
    event->accept();
    return true;
}

} // namespace kelmar
