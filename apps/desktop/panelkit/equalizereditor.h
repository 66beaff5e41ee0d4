#pragma once

#include <QDial>
#include <QDialog>

#include <array>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelmar {

// The application's hardware-effects flag when a skin set it, else the skin catalogue's answer.
bool usesHardwareSkinEffects();

// A dialog window that paints a metal faceplate under a hardware skin.
class MasterEqWindow : public QDialog {
    Q_OBJECT
public:
    MasterEqWindow(QWidget* parent, Qt::WindowFlags flags);
    ~MasterEqWindow() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rotary knob in half decibels, dragged vertically (8 scaled pixels a step) and stepped by the
// wheel; a click never makes it jump to the pointer.
class MasterEqDial : public QDial {
    Q_OBJECT
public:
    explicit MasterEqDial(QWidget* parent = nullptr);
    ~MasterEqDial() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dragging = false;
    double m_dragLastY = 0.0;
    double m_dragValue = 0.0;
    int m_wheelRemainder = 0;
};

// A three-band equaliser window (LOW, MID, HIGH); every change made in it goes to the callback as
// the three gains in tenths of a decibel. It stores no settings itself.
class EqualizerEditor : public MasterEqWindow {
    Q_OBJECT
public:
    using Bands = std::array<int, 3>;
    using ChangeCallback = std::function<void(Bands)>;

    EqualizerEditor(QWidget* parent, const QString& objectNamePrefix, const char* titleKey, ChangeCallback callback);
    ~EqualizerEditor() override;

    // Shows the gains without calling the callback.
    void setBandValues(const Bands& values);
    const Bands& bandValues() const { return m_bandValues; }
    void retranslate();
    void showEditor();

protected:
    void changeEvent(QEvent* event) override;

private:
    const char* m_titleKey;
    ChangeCallback m_changeCallback;
    Bands m_bandValues{};
    std::array<MasterEqDial*, 3> m_bandDials{};
    std::array<QLabel*, 3> m_bandValueLabels{};
    QPushButton* m_resetButton = nullptr;
};

// A gain in tenths of a decibel as the windows show it: "+1.5 dB", "0.0 dB", "-3.0 dB".
QString formatEqGain(int tenthsDb, const QLocale& locale);

// What the equaliser windows share: a title bar with only a close button, the band names (index 0
// LOW), and one band of title, dial (half decibels, +-15 dB) and value label.
inline constexpr Qt::WindowFlags kEqWindowFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                 Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;
struct EqBandName {
    const char* name;
    const char* frequency;
};
inline constexpr EqBandName kEqBands[3] = {{"LOW", "100 Hz"}, {"MID", "2.5 kHz"}, {"HIGH", "10 kHz"}};
struct EqBandWidgets {
    MasterEqDial* dial = nullptr;
    QLabel* valueLabel = nullptr;
};
QVBoxLayout* makeEqWindowLayout(QWidget* window);
EqBandWidgets addEqBand(QWidget* window, QVBoxLayout* layout, const QString& title, const QString& dialName);

} // namespace kelmar
