/*
 * Implements a three-band equalizer window with its own dials and a metal look that is painted
 * only when the skin asks for it. Gains are held in tenths of a dB, while a dial counts in steps
 * of five tenths. A turned dial updates the stored gain, then the texts, then calls the change
 * callback with the three bands. Setting gains from code goes through setBandValues, which moves
 * the dials silently, so the callback is left to user actions.
 */
#include "panelkit/equalizereditor.h"

#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QConicalGradient>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kelmar {

// A valid property on the application object overrides the current skin's own setting; without an
// application object or the property, the skin decides.
bool usesHardwareSkinEffects()
{
    const QVariant flag = qApp ? qApp->property(kelmar::kControllerSkinUsesHardwareEffectsProperty) : QVariant();
    if (flag.isValid())
        return flag.toBool();
    return kelmar::currentSkinUsesHardwareEffects();
}

namespace {

// Angles run clockwise from straight up, in coordinates where y grows downwards: 0 degrees gives
// (0, -radius) and 90 degrees gives (radius, 0).
QPointF polar(double degrees, double radius)
{
    const double a = qDegreesToRadians(degrees);
    return {radius * std::sin(a), -radius * std::cos(a)};
}

QPen solidPen(const QColor& colour, double width, Qt::PenCapStyle cap = Qt::SquareCap)
{
    return QPen(colour, width, Qt::SolidLine, cap, Qt::BevelJoin);
}

} // namespace

QVBoxLayout* makeEqWindowLayout(QWidget* window)
{
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(scaledPixels(12), scaledPixels(12), scaledPixels(12), scaledPixels(12));
    layout->setSpacing(scaledPixels(4));
    return layout;
}

EqBandWidgets addEqBand(QWidget* window, QVBoxLayout* layout, const QString& title, const QString& dialName)
{
    auto* titleLabel = new QLabel(title, window);
    titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(titleLabel);
    EqBandWidgets band;
    band.dial = new MasterEqDial(window);
    band.dial->setObjectName(dialName);
    band.dial->setAccessibleName(title);
    // EqualizerEditor multiplies the dial value by 5 to get tenths of a dB, so this range is -15
    // to +15 dB in steps of 0.5 dB. Changing it also changes what the painted scale marks stand
    // for.
    band.dial->setRange(-30, 30);
    band.dial->setSingleStep(1);
    band.dial->setPageStep(2);
    band.dial->setNotchesVisible(true);
    band.dial->setWrapping(false);
    band.dial->setFixedSize(scaledSize(60, 60));
    layout->addWidget(band.dial, 0, Qt::AlignHCenter);
    band.valueLabel = new QLabel(window);
    band.valueLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(band.valueLabel);
    return band;
}

// Only positive gains need an added sign, as the number brings its own minus: 25 gives "+2.5 dB"
// and 0 gives "0.0 dB", with the decimal sign of the locale.
QString formatEqGain(int tenthsDb, const QLocale& locale)
{
    return (tenthsDb >= 1 ? QStringLiteral("+") : QString()) + locale.toString(tenthsDb / 10.0, 'f', 1) +
           QStringLiteral(" dB");
}

MasterEqWindow::MasterEqWindow(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

MasterEqWindow::~MasterEqWindow() = default;

void MasterEqWindow::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!usesHardwareSkinEffects())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient face(r.topLeft(), r.bottomRight());
    face.setColorAt(0.00, QColor(0x34, 0x36, 0x33));
    face.setColorAt(0.45, QColor(0x22, 0x24, 0x20));
    face.setColorAt(1.00, QColor(0x15, 0x17, 0x13));
    p.setPen(QPen(QColor(0x77, 0x76, 0x6a), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 3, 3, Qt::AbsoluteSize);

    // Nearly transparent white lines on every third pixel row give the face a brushed texture; the
    // cosmetic pen keeps them one pixel wide.
    QPen brushed(QColor(255, 255, 255, 5));
    brushed.setCosmetic(true);
    brushed.setWidth(1);
    p.setPen(brushed);
    for (int y = 3; y < height() - 2; y += 3)
        p.drawLine(QPointF(2, y), QPointF(width() - 3, y));

    const double m = scaledPixels(7);
    const QPen screwPen(QColor(0x11, 0x12, 0x0f), 1);
    for (const QPointF centre : {QPointF(m, m), QPointF(width() - m, m), QPointF(m, height() - m),
                                 QPointF(width() - m, height() - m)}) {
        p.setPen(screwPen);
        p.setBrush(QColor(0x77, 0x78, 0x6e));
        p.drawEllipse(centre, 2.5, 2.5);
        p.drawLine(centre + QPointF(-1.5, 1), centre + QPointF(1.5, -1));
    }
}

MasterEqDial::MasterEqDial(QWidget* parent) : QDial(parent) {}

MasterEqDial::~MasterEqDial() = default;

// The base class is not called, so a press does not turn the dial to the pointer's angle. It only
// records where a vertical drag starts.
void MasterEqDial::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_dragging = true;
    m_dragValue = value();
    m_dragLastY = event->position().y();
    setSliderDown(true);
    event->accept();
}

void MasterEqDial::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    const double y = event->position().y();
    // Moving up gives a positive delta and raises the value, one step per eight scaled pixels. The
    // fraction stays in m_dragValue: where scaledPixels(8) is 8, two moves of 2 pixels add 0.25
    // each, which rounding the dial value at each move would lose.
    const double delta = m_dragLastY - y;
    m_dragLastY = y;
    // The drag value is clamped, not the pointer's travel, so turning back acts at once.
    m_dragValue = std::clamp(m_dragValue + delta / scaledPixels(8), double(minimum()), double(maximum()));
    setValue(roundHalfAway(m_dragValue));
    event->accept();
}

void MasterEqDial::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    setSliderDown(false);
    event->accept();
}

void MasterEqDial::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units, and smaller movements are collected until they fill one. Three
    // events of 50 make 150, which gives one step and leaves 30. Division truncates towards zero,
    // so turning down works the same way with a negative remainder.
    const int total = event->angleDelta().y() + m_wheelRemainder;
    const int steps = total / 120;
    m_wheelRemainder = total - steps * 120;
    setValue(value() + singleStep() * steps);
    // Reading the value back picks up the clamping to the range and lets a drag in progress
    // continue from the wheel's result.
    m_dragValue = value();
    event->accept();
}

void MasterEqDial::paintEvent(QPaintEvent* event)
{
    if (!usesHardwareSkinEffects()) {
        QDial::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // From here the origin is the dial's centre and the widget spans 64 units each way, so the
    // radii below are independent of the pixel size.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(width() / 64.0, height() / 64.0);

    p.setBrush(Qt::NoBrush);
    // The 25 marks lie 12.5 degrees apart from -150 to 150 degrees, with the middle one, i = 12,
    // at the top in its own colour. With the range -30 to 30, a long mark comes every 50 degrees,
    // which is 10 dial steps or 5 dB.
    for (int i = 0; i <= 24; ++i) {
        const bool major = i % 4 == 0;
        const double a = i * 12.5 - 150.0;
        p.setPen(solidPen(QColor(i == 12 ? 0xdfbc72 : 0xa5a69b), major ? 1.2 : 0.7));
        p.drawLine(polar(a, major ? 25 : 27), polar(a, 30));
    }

    p.setPen(solidPen(QColor(0x08, 0x0a, 0x08), 2.0));
    p.setBrush(QColor(0x10, 0x12, 0x0f));
    p.drawEllipse(QPointF(0, 1.5), 23, 23);

    QConicalGradient metal(QPointF(0, 0), 40);
    metal.setColorAt(0.00, QColor(0xed, 0xec, 0xe2));
    metal.setColorAt(0.22, QColor(0x77, 0x7b, 0x76));
    metal.setColorAt(0.46, QColor(0xfa, 0xf9, 0xee));
    metal.setColorAt(0.70, QColor(0x85, 0x89, 0x83));
    // The last colour equals the first, so the gradient shows no seam where the circle closes.
    metal.setColorAt(1.00, QColor(0xed, 0xec, 0xe2));
    p.setPen(solidPen(QColor(0xbb, 0xbe, 0xb4), 0.8));
    p.setBrush(metal);
    p.drawEllipse(QPointF(0, 0), 21.5, 21.5);

    p.setPen(solidPen(QColor(20, 24, 20, 135), 0.7));
    for (int a = 0; a < 360; a += 9)
        p.drawLine(polar(a, 19), polar(a, 21));

    QLinearGradient cap(QPointF(-16, -17), QPointF(16, 18));
    cap.setColorAt(0.0, QColor(0xe3, 0xe5, 0xdb));
    cap.setColorAt(0.5, QColor(0xb8, 0xbc, 0xb3));
    cap.setColorAt(1.0, QColor(0x82, 0x87, 0x7f));
    p.setPen(solidPen(QColor(0x60, 0x66, 0x5d), 0.8));
    p.setBrush(cap);
    p.drawEllipse(QPointF(0, 0), 18, 18);

    // The lower bound of 1 avoids a division by zero for an empty range. With -30 to 30, value 0
    // gives 30 * 300 / 60 - 150 = 0 degrees, straight up, and the ends fall on the outermost
    // marks.
    const int span = std::max(1, maximum() - minimum());
    const double pointer = (value() - minimum()) * 300.0 / span - 150.0;
    p.setPen(solidPen(QColor(0x25, 0x29, 0x23), 2.4, Qt::RoundCap));
    p.drawLine(polar(pointer, 6), polar(pointer, 16));

    if (hasFocus()) {
        QPen ring = solidPen(QColor(0xdf, 0xbc, 0x72), 0.8);
        ring.setStyle(Qt::DotLine);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 23, 23);
    }
}

EqualizerEditor::EqualizerEditor(QWidget* parent, const QString& objectNamePrefix, const char* titleKey,
                                 ChangeCallback callback)
    : MasterEqWindow(parent, kEqWindowFlags), m_titleKey(titleKey), m_changeCallback(std::move(callback))
{
    setObjectName(objectNamePrefix + QStringLiteral("Window"));
    setProperty("itemEqWindow", true);
    QVBoxLayout* layout = makeEqWindowLayout(this);
    // Bands are added from index 2 down, which puts band 2 at the top of the window; the arrays
    // and object names still use the band's own index.
    for (int band = 2; band >= 0; --band) {
        const EqBandWidgets widgets = addEqBand(
            this, layout,
            QStringLiteral("%1 / %2").arg(QLatin1String(kEqBands[band].name), QLatin1String(kEqBands[band].frequency)),
            objectNamePrefix + QString::number(band) + QStringLiteral("Dial"));
        m_bandDials[band] = widgets.dial;
        m_bandValueLabels[band] = widgets.valueLabel;
        connect(widgets.dial, &QDial::valueChanged, this, [this, band](int v) {
            m_bandValues[band] = v * 5;
            retranslate();
            m_changeCallback(m_bandValues);
        });
    }

    m_resetButton = new QPushButton(this);
    m_resetButton->setObjectName(QStringLiteral("programMasterEqResetButton"));
    // Push buttons in a dialog are auto-default, so without this the Enter key could trigger a
    // reset.
    m_resetButton->setAutoDefault(false);
    m_resetButton->setMinimumSize(scaledSize(176, 24));
    layout->addWidget(m_resetButton);
    connect(m_resetButton, &QPushButton::clicked, this, [this] {
        // setBandValues raises no dial signals, so the callback is called here by hand, once for
        // the three bands together.
        setBandValues({0, 0, 0});
        m_changeCallback(m_bandValues);
    });

    layout->setSizeConstraint(QLayout::SetFixedSize);
    // This fills in the first texts without calling the callback. It must come after the dials,
    // labels and reset button exist, because it writes to them.
    setBandValues({0, 0, 0});
}

EqualizerEditor::~EqualizerEditor() = default;

void EqualizerEditor::setBandValues(const Bands& values)
{
    m_bandValues = values;
    for (int band = 0; band < 3; ++band) {
        // Blocked signals keep the valueChanged handler from overwriting the exact gains with
        // multiples of 5 and from calling the callback. A gain of 12 puts the dial at 2, yet the
        // stored value and label stay at 1.2 dB. The earlier blocking state is restored
        // afterwards.
        const bool wasBlocked = m_bandDials[band]->blockSignals(true);
        m_bandDials[band]->setValue(roundHalfAway(values[band] / 5.0));
        m_bandDials[band]->blockSignals(wasBlocked);
    }
    retranslate();
}

// Refreshes the gain texts as well as the translated ones, so it runs after each value change and
// not only on a change of language. The tooltip and accessible description repeat the label's
// text.
void EqualizerEditor::retranslate()
{
    setWindowTitle(trId(m_titleKey));
    m_resetButton->setText(trId("program.eq.reset"));
    for (int band = 0; band < 3; ++band) {
        const QString text = formatEqGain(m_bandValues[band], locale());
        m_bandValueLabels[band]->setText(text);
        m_bandDials[band]->setToolTip(text);
        m_bandDials[band]->setAccessibleDescription(text);
    }
}

void EqualizerEditor::showEditor()
{
    retranslate();
    // showNormal also brings back a minimized window, which raise and activateWindow then put in
    // front with the focus.
    showNormal();
    raise();
    activateWindow();
}

void EqualizerEditor::changeEvent(QEvent* event)
{
    MasterEqWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace kelmar
