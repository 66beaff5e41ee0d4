#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kelmar {

class ControllerOperations;

// Ctrl or Shift with the Up/Down keys or the wheel move the ON AIR item or the master volume by 1 dB,
// anywhere in the controller window, unless a text input has the focus or a modal dialog is open.
class ControllerVolumeInput : public QObject {
public:
    ControllerVolumeInput(ControllerOperations* operations, QWidget* window, QObject* parent);
    ~ControllerVolumeInput() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ControllerOperations> operations;
    QPointer<QWidget> window;
    int itemWheelRemainder = 0;
    int masterWheelRemainder = 0;
};

// A widget that takes text input: input-method support, by attribute or by its own answer.
bool takesTextInput(const QWidget* widget);

} // namespace kelmar
