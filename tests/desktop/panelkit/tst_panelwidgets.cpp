// The panel widgets the EDIT and ON AIR panels share: equaliser editor and dial, delay control and
// steppers, hardware-style frames, the panel glow, the live preview and the VST button binding.
#include "panelkit/audiodelaycontrol.h"
#include "panelkit/editcontrolmodule.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/vstbutton.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace kelmar;

using Bands = kelmar::EqualizerEditor::Bands;

namespace {

// Delivers the event straight to the widget, past the window system. The widget need not be shown,
// and y may lie far outside it, as in a drag that leaves the dial. button is the one that changed
// and buttons the ones held, so a move passes NoButton for the first.
void sendMouse(QWidget* w, QEvent::Type type, double y, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF point(30, y);
    QMouseEvent event(type, point, w->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// dy is the angle delta, where 120 is one notch of an ordinary wheel. Smaller values imitate a
// fine-grained wheel.
void sendWheel(QWidget* w, int dy)
{
    QWheelEvent event(QPointF(30, 30), w->mapToGlobal(QPointF(30, 30)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// An editor whose callback reports are collected.
struct EditorFixture {
    // Declared before editor, because the editor's callback appends to it: it is constructed first
    // and outlives the editor.
    QList<Bands> reports;
    kelmar::EqualizerEditor editor{nullptr, QStringLiteral("testEq"), "item.eq.title",
                                   [this](Bands bands) { reports << bands; }};
    // Finds the dial by the name the editor derives from its prefix, such as testEq0Dial for band
    // 0. The result is null if that name changes.
    QDial* dial(int band) { return editor.findChild<QDial*>(QStringLiteral("testEq%1Dial").arg(band)); }
    // The exact gain is read from the tool tip, because the dial's own value is rounded to its
    // steps.
    QString gainText(int band) { return dial(band)->toolTip(); }
};

// Compares red, green and blue one by one and leaves alpha out. The tolerance absorbs small
// rounding differences in painting.
bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class PanelWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Created here and not as a plain member, and kept for all tests because delayControl
        // switches the language again.
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        // The pixel positions and sizes below hold at a scale of 1.
        kelmar::setUiScale(1.0);
    }
    // Runs after each test function, also after a failed one. An invalid QVariant removes the
    // dynamic property, so the next test starts without it.
    void cleanup() { qApp->setProperty(kelmar::kControllerSkinUsesHardwareEffectsProperty, QVariant()); }

    void editorNamesAndLayout()
    {
        EditorFixture f;
        QCOMPARE(f.editor.objectName(), QStringLiteral("testEqWindow"));
        QCOMPARE(f.editor.property("itemEqWindow"), QVariant(true));
        QCOMPARE(f.editor.windowTitle(), QStringLiteral("On-air Item EQ"));
        QVERIFY(!(f.editor.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // The window and the dials take the prefix given to the editor, but the reset button has
        // this fixed name in each editor.
        auto* reset = f.editor.findChild<QPushButton*>(QStringLiteral("programMasterEqResetButton"));
        // In a dialog an auto-default button reacts to Enter, which would flatten the equaliser by
        // accident.
        QVERIFY(reset && !reset->autoDefault());
        QCOMPARE(reset->text(), QStringLiteral("Reset to flat"));
        // Top to bottom: HIGH, MID, LOW.
        QCOMPARE(f.dial(2)->accessibleName(), QStringLiteral("HIGH / 10 kHz"));
        QLayout* layout = f.editor.layout();
        QVERIFY(layout->indexOf(f.dial(2)) < layout->indexOf(f.dial(1)));
        QVERIFY(layout->indexOf(f.dial(1)) < layout->indexOf(f.dial(0)));
        // One dial step is 5 tenths of a dB, so 30 steps each way make a range of -15.0 to +15.0
        // dB.
        QCOMPARE(f.dial(0)->minimum(), -30);
        QCOMPARE(f.dial(0)->maximum(), 30);
    }

    void bandValuesShowWithoutCallback()
    {
        EditorFixture f;
        // Bands are given in tenths of a dB, and the dial shows the nearest step: 7 / 5 = 1.4
        // becomes 1, -13 / 5 = -2.6 becomes -3, and 200 / 5 = 40 is held at 30. The texts keep the
        // exact values, also the one outside the dial's range.
        f.editor.setBandValues({7, -13, 200});
        QCOMPARE(f.dial(0)->value(), 1);
        QCOMPARE(f.dial(1)->value(), -3);
        QCOMPARE(f.dial(2)->value(), 30);
        QCOMPARE(f.gainText(0), QStringLiteral("+0.7 dB"));
        QCOMPARE(f.gainText(1), QStringLiteral("-1.3 dB"));
        QCOMPARE(f.gainText(2), QStringLiteral("+20.0 dB"));
        // Setting values from code must not report back, or showing a state would count as an
        // operator's change.
        QVERIFY(f.reports.isEmpty());
        f.dial(1)->setValue(-2);
        // Moving MID to -2 changes just that band, to -2 * 5 = -10. The other two are reported as
        // the exact 7 and 200, not as the 5 and 150 their dials stand for.
        QCOMPARE(f.reports, (QList<Bands>{{7, -10, 200}}));
        f.editor.setBandValues({0, 5, -5});
        // Zero carries no sign; positive values get a plus.
        QCOMPARE(f.gainText(0), QStringLiteral("0.0 dB"));
        QCOMPARE(f.gainText(1), QStringLiteral("+0.5 dB"));
        QCOMPARE(f.gainText(2), QStringLiteral("-0.5 dB"));
        QCOMPARE(f.dial(1)->accessibleDescription(), QStringLiteral("+0.5 dB"));
    }

    void resetWhenFlatStillReports()
    {
        EditorFixture f;
        QTest::mouseClick(f.editor.findChild<QPushButton*>(QStringLiteral("programMasterEqResetButton")),
                          Qt::LeftButton);
        // The dials are already at 0 and do not change, so the report has to come from the reset
        // itself and not from a dial's change signal.
        QCOMPARE(f.reports, (QList<Bands>{{0, 0, 0}}));
        f.editor.setBandValues({10, 20, 30});
        QTest::mouseClick(f.editor.findChild<QPushButton*>(QStringLiteral("programMasterEqResetButton")),
                          Qt::LeftButton);
        // Compares the last report alone, so the test does not depend on whether the reset reports
        // the bands one by one before it.
        QCOMPARE(f.reports.last(), (Bands{0, 0, 0}));
        QCOMPARE(f.dial(2)->value(), 0);
    }

    void wheelKeepsItsRemainder()
    {
        EditorFixture f;
        QDial* dial = f.dial(0);
        // Half a notch is not enough for a step but is kept, so the second half completes 120 and
        // moves the dial to 1.
        sendWheel(dial, 60);
        QCOMPARE(dial->value(), 0);
        sendWheel(dial, 60);
        QCOMPARE(dial->value(), 1);
        sendWheel(dial, 60);
        // Opposite halves cancel out and leave no remainder.
        sendWheel(dial, -60);
        QCOMPARE(dial->value(), 1);
        // -250 is two whole steps with -10 left over, so the dial goes from 1 to -1.
        sendWheel(dial, -250);
        QCOMPARE(dial->value(), -1);
        // -10 was kept: +130 makes exactly one step.
        sendWheel(dial, 130);
        QCOMPARE(dial->value(), 0);
        // The changes to 1, -1 and 0 make three reports: the double step counts as one, and turns
        // that only fill the remainder report nothing.
        QCOMPARE(f.reports.size(), 3);
    }

    void dragStepsAndClampsWithoutLosingTravel()
    {
        EditorFixture f;
        QDial* dial = f.dial(1);
        sendMouse(dial, QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(dial->isSliderDown());
        // One step takes 8 pixels, upwards being more. The first 12 pixels give one step and leave
        // 4; with the next 12 that makes 16, or two more steps. Together that is 3, reported as 3
        // * 5 = 15.
        sendMouse(dial, QEvent::MouseMove, 88, Qt::NoButton, Qt::LeftButton);
        sendMouse(dial, QEvent::MouseMove, 76, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dial->value(), 3);
        QCOMPARE(f.reports.last(), (Bands{0, 15, 0}));
        // 476 pixels up would be 59 steps, but the dial stops at 30.
        sendMouse(dial, QEvent::MouseMove, -400, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dial->value(), 30);
        // Back down acts at once: the clamped value, not the pointer's travel, carries on.
        sendMouse(dial, QEvent::MouseMove, -392, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dial->value(), 29);
        sendMouse(dial, QEvent::MouseButtonRelease, -392, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!dial->isSliderDown());
        // After the release a move without a held button must not go on dragging.
        sendMouse(dial, QEvent::MouseMove, 0, Qt::NoButton, Qt::NoButton);
        QCOMPARE(dial->value(), 29);
    }

    void rightPressIsIgnored()
    {
        EditorFixture f;
        // A widget can have the focus only in a window that is shown, so unlike the other dial
        // tests this one needs a real window.
        f.editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.editor));
        QDial* dial = f.dial(0);
        // The focus is put on another dial first, so a right press that took it would be noticed.
        f.dial(2)->setFocus();
        sendMouse(dial, QEvent::MouseButtonPress, 30, Qt::RightButton, Qt::RightButton);
        sendMouse(dial, QEvent::MouseMove, 0, Qt::NoButton, Qt::RightButton);
        QVERIFY(!dial->hasFocus());
        QVERIFY(!dial->isSliderDown());
        QCOMPARE(dial->value(), 0);
        QVERIFY(f.reports.isEmpty());
    }

    void faceplateFollowsHardwareEffects()
    {
        EditorFixture f;
        // The property sits on the application and is switched between two grabs of the same
        // editor, so the effect must be looked up while painting and not stored when the editor is
        // built.
        qApp->setProperty(kelmar::kControllerSkinUsesHardwareEffectsProperty, true);
        const QImage metal = f.editor.grab().toImage();
        qApp->setProperty(kelmar::kControllerSkinUsesHardwareEffectsProperty, false);
        const QImage plain = f.editor.grab().toImage();
        // A screw sits 7 px in from the corner under the faceplate only.
        QVERIFY(near(metal.pixelColor(6, 6), QColor(0x77, 0x78, 0x6e), 8));
        QVERIFY(!near(plain.pixelColor(6, 6), QColor(0x77, 0x78, 0x6e), 8));
        // Grabbed while the effects are off; the grab after the next line has them on and must
        // look different.
        const QImage metalDial = f.dial(0)->grab().toImage();
        qApp->setProperty(kelmar::kControllerSkinUsesHardwareEffectsProperty, true);
        QVERIFY(f.dial(0)->grab().toImage() != metalDial);
    }

    void delayControl()
    {
        QWidget parent;
        // The name given is that of the spin box; the control and the two step buttons append
        // their own endings to it.
        kelmar::AudioDelayControl* control = makeAudioDelayControl(&parent, QStringLiteral("programMasterDelaySpin"),
                                                                   "audio.delay.master");
        QSpinBox* spin = control->spinBox();
        QCOMPARE(control->objectName(), QStringLiteral("programMasterDelaySpinControl"));
        QCOMPARE(control->increaseButton()->objectName(), QStringLiteral("programMasterDelaySpinIncreaseButton"));
        QCOMPARE(control->decreaseButton()->property("fadeDurationStepButton"), QVariant(true));
        // A held button waits 400 ms and then repeats every 80 ms, about 12 steps a second.
        QCOMPARE(control->increaseButton()->autoRepeatDelay(), 400);
        QCOMPARE(control->increaseButton()->autoRepeatInterval(), 80);
        // At its minimum of 0 the box shows a word instead of a number.
        QCOMPARE(spin->text(), QStringLiteral("DELAY"));
        // The design size at the least, and "DELAY" has the room its line edit keeps free around it.
        const QSize hint = control->sizeHint();
        QVERIFY(hint.width() >= 60 && hint.height() >= 24);
        QVERIFY(spin->minimumWidth() >= spin->fontMetrics().horizontalAdvance(QStringLiteral("DELAY")) + 4);
        QCOMPARE(spin->accessibleName(), QStringLiteral("Master audio delay"));
        QVERIFY(spin->toolTip().startsWith(QStringLiteral("Master audio delay\n0 = OFF;")));
        QCOMPARE(control->increaseButton()->accessibleName(), QStringLiteral("Master audio delay: increase"));
        QVERIFY(control->decreaseButton()->toolTip().startsWith(QStringLiteral("Master audio delay: decrease\n")));

        QSignalSpy changed(spin, &QSpinBox::valueChanged);
        // The value is already at the lower end, so the click changes nothing and sends no signal.
        QTest::mouseClick(control->decreaseButton(), Qt::LeftButton);
        QCOMPARE(spin->value(), 0);
        spin->setValue(6);
        QCOMPARE(spin->text(), QStringLiteral("6 F"));
        // 6 is the upper end, so this click has no effect either. The single signal counted below
        // comes from setValue.
        QTest::mouseClick(control->increaseButton(), Qt::LeftButton);
        QCOMPARE(spin->value(), 6);
        QCOMPARE(changed.size(), 1);

        // The buttons are separate widgets beside the spin box and have to follow its enabled
        // state in both directions.
        spin->setEnabled(false);
        QVERIFY(!control->increaseButton()->isEnabled() && !control->decreaseButton()->isEnabled());
        spin->setEnabled(true);
        QVERIFY(control->increaseButton()->isEnabled() && control->decreaseButton()->isEnabled());

        // Keyboard tracking is off: a typed value counts on Enter.
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("4"));
        // The typed 4 has replaced the selected number on screen but is not yet the value, so no
        // half-typed delay is applied.
        QCOMPARE(changed.size(), 1);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(spin->value(), 4);

        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::Japanese));
        // Sets the texts again in the current language. It is given just the spin box, yet it also
        // updates the two buttons.
        applyDelayControlTexts(spin, "audio.delay.master");
        QCOMPARE(spin->accessibleName(), kelmar::trId("audio.delay.master"));
        QCOMPARE(control->increaseButton()->accessibleName(),
                 kelmar::fillPlaceholders(kelmar::trId("operator_timer.increase"), {kelmar::trId("audio.delay.master")}));
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));

        // The spin box can outlive its buttons. The texts must then still be applied to it,
        // without touching the deleted ones.
        delete control->increaseButton();
        delete control->decreaseButton();
        applyDelayControlTexts(spin, "audio.delay.item");
        QCOMPARE(spin->accessibleName(), QStringLiteral("On-air item audio delay"));
    }

    void spinBoxStepper()
    {
        QWidget parent;
        // Created without a parent: building the stepper moves it into the container, which
        // belongs to the parent.
        auto* spin = new QSpinBox;
        spin->setRange(0, 3);
        const SpinBoxStepper stepper = buildSpinBoxStepper(spin, QStringLiteral("editRepeatCount"), &parent);
        QCOMPARE(stepper.container->objectName(), QStringLiteral("editRepeatCountControl"));
        QCOMPARE(spin->parentWidget(), stepper.container);
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QCOMPARE(stepper.increaseButton->objectName(), QStringLiteral("editRepeatCountIncreaseButton"));
        QCOMPARE(stepper.decreaseButton->arrowType(), Qt::DownArrow);
        // Two steps up and one down from 0 give 1, so each click counts once.
        QTest::mouseClick(stepper.increaseButton, Qt::LeftButton);
        QTest::mouseClick(stepper.increaseButton, Qt::LeftButton);
        QTest::mouseClick(stepper.decreaseButton, Qt::LeftButton);
        QCOMPARE(spin->value(), 1);
    }

    void kindOnePanelHasTwoWellsAndADivider()
    {
        // The skin is set on the application and lasts beyond this test, so each test that depends
        // on one applies it itself.
        QVERIFY(kelmar::applyControllerSkin(*qApp, QStringLiteral("hardware")));
        HardwarePanelWidget panel(1);
        panel.resize(200, 100);
        const QImage image = panel.grab().toImage();
        // Taken from the middle of the left well, as the reference for all comparisons below.
        const QColor well = image.pixelColor(50, 50);
        // The wells mirror each other about the centre; the divider between them is neither.
        for (int x = 5; x < 96; ++x)
            QVERIFY2(near(image.pixelColor(x, 50), image.pixelColor(199 - x, 50)), qPrintable(QString::number(x)));
        // Column 95 is the last one compared and still belongs to the well. With a width of 200
        // the mirror image of column x is 199 - x, so the centre lies between 99 and 100, where
        // the divider is expected.
        QVERIFY(near(image.pixelColor(95, 50), well));
        for (int x = 99; x <= 100; ++x)
            QVERIFY2(!near(image.pixelColor(x, 50), well, 6), qPrintable(QString::number(x)));
        // Inside the 3-pixel bevel the body shows, not a well.
        QVERIFY(!near(image.pixelColor(2, 50), well, 6));

        // Kind 0 has one undivided well, so its centre shows the well colour where kind 1 shows
        // the divider.
        HardwarePanelWidget single(0);
        single.resize(200, 100);
        const QImage one = single.grab().toImage();
        QVERIFY(near(one.pixelColor(100, 50), well));
    }

    void plainSkinDrawsOneRoundedFrame()
    {
        QVERIFY(kelmar::applyControllerSkin(*qApp, QStringLiteral("material-dark")));
        HardwarePanelWidget panel(1);
        panel.resize(200, 100);
        const QImage image = panel.grab().toImage();
        const QColor base = panel.palette().color(QPalette::Base);
        // Includes the columns around the centre: without hardware effects even kind 1 has no
        // divider there.
        for (int x : {10, 50, 99, 100, 101, 150, 190})
            QVERIFY2(near(image.pixelColor(x, 50), base), qPrintable(QString::number(x)));
        // The wide tolerance allows for a frame line that is blended with its surroundings at the
        // edge.
        QVERIFY(near(image.pixelColor(0, 50), panel.palette().color(QPalette::Mid), 40));
        // Leaves the hardware skin in place for the tests that follow.
        QVERIFY(kelmar::applyControllerSkin(*qApp, QStringLiteral("hardware")));
    }

    void panelShadowStaysOutside()
    {
        QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x20, 0x20, 0x20));
        // A deep copy, so painting on image leaves the reference as it was.
        const QImage before = image.copy();
        const QRectF rect(100, 60, 100, 80);
        {
            // The painter lives in its own scope so that painting has ended before the pixels are
            // read.
            QPainter painter(&image);
            // A pen colour the shadow does not use, to notice whether the function leaves its own
            // settings behind.
            painter.setPen(Qt::red);
            paintPanelShadow(painter, rect, QColor(0x5f, 0xc3, 0x6a));
            // The painter's own state comes back.
            QCOMPARE(painter.pen().color(), QColor(Qt::red));
        }
        // The rectangle covers columns 100 to 199 and rows 60 to 139. The glow must leave all of
        // them untouched, even though it surrounds them.
        for (int y = 60; y < 140; ++y) {
            for (int x = 100; x < 200; ++x)
                QVERIFY(image.pixel(x, y) == before.pixel(x, y));
        }
        // Just outside the edge the glow must show. Green is compared because it is the strongest
        // part of the glow colour.
        QVERIFY(image.pixelColor(150, 58).green() > before.pixelColor(150, 58).green());
        QVERIFY(image.pixelColor(97, 100).green() > before.pixelColor(97, 100).green());
        // Nothing beyond twice the spread (12 px).
        QCOMPARE(image.pixel(150, 46), before.pixel(150, 46));
        QCOMPARE(image.pixel(214, 100), before.pixel(214, 100));
    }

    void livePreviewLetterboxes()
    {
        EditLivePreviewWidget preview;
        preview.resize(400, 400);
        QCOMPARE(preview.grab().toImage().pixelColor(200, 200), QColor(Qt::black));
        // At a width of 400 the picture is 400 * 1080 / 1920 = 225 pixels high. The 175 rows left
        // over are split into 87 above and 88 below, so it covers rows 87 to 311 and the full
        // width.
        QImage frame(1920, 1080, QImage::Format_RGB32);
        frame.fill(Qt::red);
        preview.setImage(frame);
        const QImage image = preview.grab().toImage();
        QCOMPARE(image.pixelColor(200, 86), QColor(Qt::black));
        QCOMPARE(image.pixelColor(200, 87), QColor(Qt::red));
        QCOMPARE(image.pixelColor(0, 200), QColor(Qt::red));
        QCOMPARE(image.pixelColor(200, 311), QColor(Qt::red));
        QCOMPARE(image.pixelColor(200, 312), QColor(Qt::black));
        // Clicks pass through the preview to the widget it lies on.
        QVERIFY(preview.testAttribute(Qt::WA_TransparentForMouseEvents));
        // A null image clears the last frame, so no old picture stays visible.
        preview.setImage(QImage());
        QCOMPARE(preview.grab().toImage().pixelColor(200, 200), QColor(Qt::black));
    }

    void editControlModuleRetitles()
    {
        QWidget root;
        auto* content = new QVBoxLayout;
        HardwarePanelWidget* module = buildEditControlModule(QStringLiteral("old"), QStringLiteral("editPointsModule"),
                                                             QStringLiteral("old name"), content, &root);
        auto* title = module->findChild<QLabel*>(QStringLiteral("editControlModuleTitle"));
        QVERIFY(title);
        // The design height at the least, and never lower than a line of its font.
        QVERIFY(title->minimumHeight() >= 15);
        QVERIFY(title->minimumHeight() >= title->fontMetrics().height());
        // An unknown module name is passed over quietly and must not change another module's
        // title.
        retitleEditControlModule(&root, "editMissingModule", "edit.points.title", "edit.points.accessible");
        QCOMPARE(title->text(), QStringLiteral("old"));
        // The module is looked up by object name below root, so the caller needs no pointer to it.
        retitleEditControlModule(&root, "editPointsModule", "edit.points.title", "edit.points.accessible");
        QCOMPARE(title->text(), QStringLiteral("IN / OUT"));
        QCOMPARE(module->accessibleName(), QStringLiteral("EDIT In and Out point controls"));
    }

    void vstButtonWithoutPlugins()
    {
        QPushButton bound(QStringLiteral("x"));
        // Binding takes over the label at once: with no plug-in in the slot it reads "EQ" and the
        // button stays out of VST mode.
        bindVstButton(&bound, 2);
        QCOMPARE(bound.property("vstSlot"), QVariant(2));
        // The object behind the binding is kept as a property of the button, where later calls can
        // find it from the button alone.
        QVERIFY(bound.property("vstBinding").value<QObject*>());
        QCOMPARE(bound.text(), QStringLiteral("EQ"));
        QCOMPARE(bound.property("vstMode"), QVariant(false));
        QCOMPARE(updateVstButton(&bound), 0);
        // With nothing loaded there is no window to open, and the caller learns this from the
        // false result.
        QVERIFY(!openVstWindow(&bound, 2));
        QPushButton plain(QStringLiteral("x"));
        // A button that was not bound gives 0 as well, but keeps its own text.
        QCOMPARE(updateVstButton(&plain), 0);
        QCOMPARE(plain.text(), QStringLiteral("x"));
    }

private:
    // Stays empty until initTestCase fills it, which happens before the first test function.
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
};

QTEST_MAIN(PanelWidgetsTest)
#include "tst_panelwidgets.moc"
