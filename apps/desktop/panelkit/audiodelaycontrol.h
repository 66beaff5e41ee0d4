#pragma once

#include <QString>
#include <QWidget>

class QAbstractSpinBox;
class QSpinBox;
class QToolButton;

namespace kelmar {

// The compact DELAY control: an audio delay of 0 to 6 video frames with two small arrow buttons.
// The owning panel connects and sets the spin box itself.
class AudioDelayControl : public QWidget {
    Q_OBJECT
public:
    AudioDelayControl(QWidget* parent, const QString& name);
    ~AudioDelayControl() override;

    QSpinBox* spinBox() const { return m_spinBox; }
    QToolButton* increaseButton() const { return m_increaseButton; }
    QToolButton* decreaseButton() const { return m_decreaseButton; }

    // The arrow buttons are enabled exactly when the spin box is.
    void syncStepButtons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSpinBox* m_spinBox = nullptr;
    QToolButton* m_increaseButton = nullptr;
    QToolButton* m_decreaseButton = nullptr;
};

// The container and arrow buttons that buildSpinBoxStepper puts around a spin box.
struct SpinBoxStepper {
    QWidget* container = nullptr;
    QToolButton* increaseButton = nullptr;
    QToolButton* decreaseButton = nullptr;
};

kelmar::AudioDelayControl* makeAudioDelayControl(QWidget* parent, const QString& name, const char* nameKey);
// Accessible names and tooltips of a delay spin box and of its arrow buttons, where they exist.
void applyDelayControlTexts(QWidget* spinBox, const char* nameKey);
// One small auto-repeating arrow button.
QToolButton* createStepButton(QWidget* parent, Qt::ArrowType arrow, const QString& objectName);
// Puts a pair of arrow buttons beside a spin box; their enabling is left to the caller.
SpinBoxStepper buildSpinBoxStepper(QAbstractSpinBox* spinBox, const QString& name, QWidget* parent);

} // namespace kelmar
