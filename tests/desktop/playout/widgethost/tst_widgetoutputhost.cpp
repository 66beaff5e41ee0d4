/*
 * Each test builds a plain QWidget, asks WidgetOutputHost::of() for its host and then looks at
 * what appears on the widget: the output child, found by the object name given to
 * createOutputWindow(), the stacked layout, and the signals of notices(). No test deletes a host,
 * since its life is tied to the widget. Sizes are compared in device pixels, so the checks do not
 * depend on the screen's scale.
 */
#include "playout/widgethost/widgetoutputhost.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtTest>

using kelmar::OutputHostNotices;
using kelmar::ProgramOutputHost;
using kelmar::WidgetOutputHost;

// The widgets the player draws into: one native output in front of the host's contents, and the
// host's and the output's events as the compositor's notices.
class TestWidgetOutputHost : public QObject {
    Q_OBJECT

private slots:
    void outputIsANativeWindowInFrontOfTheHost()
    {
        QWidget window;
        window.resize(320, 180);
        ProgramOutputHost* host = WidgetOutputHost::of(&window);
        QVERIFY(host);
        QVERIFY(host->canHoldOutput());

        const WId id = host->createOutputWindow(QStringLiteral("program-gpu-output"));
        QVERIFY(id != 0);
        auto* output = window.findChild<QWidget*>(QStringLiteral("program-gpu-output"));
        QVERIFY(output);
        QCOMPARE(output->winId(), id);
        QVERIFY(output->testAttribute(Qt::WA_NativeWindow));
        QVERIFY(output->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(output->focusPolicy(), Qt::NoFocus);
        QCOMPARE(output->palette().color(QPalette::Window), QColor(Qt::black));
        // A host holds one output: a second player finds it taken.
        QVERIFY(!host->canHoldOutput());
        // Asked through a second of() call, so the output counts as taken for the widget itself,
        // whichever caller asks. A refusal is the window id 0.
        QCOMPARE(WidgetOutputHost::of(&window)->createOutputWindow(QStringLiteral("again")), WId(0));

        auto* layout = qobject_cast<QStackedLayout*>(window.layout());
        QVERIFY(layout);
        QCOMPARE(layout->stackingMode(), QStackedLayout::StackAll);
        host->raiseOutputWindow();
        // StackAll keeps all the stacked widgets visible, and the current one is the one in front,
        // so currentWidget() tells whether the raise worked.
        QCOMPARE(layout->currentWidget(), output);
    }

    void hostThatIsLaidOutOrMissingHoldsNone()
    {
        QVERIFY(!WidgetOutputHost::of(nullptr));
        QWidget laidOut;
        new QVBoxLayout(&laidOut);
        // A widget that has a layout still gets a host, which then refuses; only the null widget
        // gets no host at all.
        QVERIFY(!WidgetOutputHost::of(&laidOut)->canHoldOutput());
        QVERIFY(!laidOut.findChild<QStackedLayout*>());
    }

    void outputSizeAndFramesFollowTheWindow()
    {
        QWidget window;
        window.resize(320, 180);
        ProgramOutputHost* host = WidgetOutputHost::of(&window);
        host->createOutputWindow(QStringLiteral("monitor-gpu-output"));
        auto* output = window.findChild<QWidget*>(QStringLiteral("monitor-gpu-output"));
        // Both spies are in place before show(), or the first size and frame notices would be
        // missed.
        QSignalSpy resized(host->notices(), &OutputHostNotices::outputResized);
        QSignalSpy frames(host->notices(), &OutputHostNotices::frameNeeded);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!resized.isEmpty());
        // Logical size times the pixel ratio, rounded: 320x180 at 1.5 is 480x270.
        const QSize shown = (QSizeF(output->size()) * output->devicePixelRatioF()).toSize();
        QCOMPARE(resized.last().at(0).toSize(), shown);
        QCOMPARE(host->outputPixels(), shown);
        QVERIFY(!frames.isEmpty());

        resized.clear();
        window.resize(400, 200);
        QTRY_COMPARE(host->outputPixels(), (QSizeF(400, 200) * output->devicePixelRatioF()).toSize());
        QTRY_VERIFY(!resized.isEmpty());
        QCOMPARE(resized.last().at(0).toSize(), host->outputPixels());

        // The host repainted asks for a frame, not for a new size.
        resized.clear();
        frames.clear();
        window.repaint();
        // repaint() paints before it returns, so the notice is expected at once, with no waiting.
        QVERIFY(!frames.isEmpty());
        QVERIFY(resized.isEmpty());
    }

    void hostGoesWithItsWidget()
    {
        auto* window = new QWidget;
        ProgramOutputHost* host = WidgetOutputHost::of(window);
        // QPointer turns null when its object is destroyed, so it can be checked after the delete.
        QPointer<OutputHostNotices> notices = host->notices();
        delete window;
        QVERIFY(notices.isNull());
    }
};

QTEST_MAIN(TestWidgetOutputHost)
#include "tst_widgetoutputhost.moc"
