// The View menu's windows under a real X server: the keep-above requests without a window manager
// and with openbox answering them; screenshots of the menu and the video output controls.
#include "videooutput/ui/viewmenucontroller.h"

#include "display/windowstacking.h"
#include "runtime/uilanguage.h"
#include "support/messagecapture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether a window manager has announced itself on the root window.
bool windowManagerRunning()
{
    // The native interface is null when the application runs on a platform plugin other than X11;
    // the answer is then false.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t* c = x11->connection();
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    // The 0 after the connection lets the server create the atom if it does not exist yet, so a
    // null reply means a failed request, not an absent window manager.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    // The property holds one 32-bit window id, which reads as 4 bytes. On a root window without
    // the property the reply arrives with length 0.
    const bool running = reply && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    std::free(atom);
    return running;
}

} // namespace

class ViewMenuWindowsTest : public QObject {
    Q_OBJECT
    QProcess m_manager;
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    QMenuBar m_bar;
    QWidget m_onAir, m_controller;
    std::unique_ptr<kelmar::ViewMenuController> m_view;

    // Searches by object name through everything below the menu bar, so renaming an action in the
    // controller breaks the tests that look it up here.
    QAction* action(const char* name) { return m_bar.findChild<QAction*>(QLatin1String(name)); }
    QMenu* menu(const char* name) { return m_bar.findChild<QMenu*>(QLatin1String(name)); }

    // Gives false when openbox is absent, does not start within 10 seconds or does not announce
    // itself within 15 more. A started process is not enough: until it has set the root property,
    // stacking requests still find no manager.
    bool startWindowManager()
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return false;
        m_manager.setProgram(openbox);
        m_manager.setArguments({QStringLiteral("--sm-disable")});
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.start();
        return m_manager.waitForStarted(10000) && QTest::qWaitFor(windowManagerRunning, 15000);
    }

private slots:
    void initTestCase()
    {
        // Without a server m_view stays null, so init() has to stop each test before its body uses
        // it.
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        m_onAir.setWindowFlag(Qt::FramelessWindowHint);
        for (QWidget* window : {&m_onAir, &m_controller}) {
            window->setAttribute(Qt::WA_NativeWindow);
            window->resize(400, 240);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        // Built once both windows are exposed, so the tests' requests address windows that the X
        // server has already mapped.
        m_view = std::make_unique<kelmar::ViewMenuController>(&m_bar, &m_onAir, &m_controller);
    }

    void init() { KELMAR_REQUIRE_XVFB(); }

    void cleanupTestCase()
    {
        // The controller goes first, while the menu bar and the two windows it was given still
        // exist.
        m_view.reset();
        if (m_manager.state() != QProcess::NotRunning) {
            m_manager.terminate();
            m_manager.waitForFinished(5000);
        }
    }

    // Runs first: no window manager has started yet.
    void withoutAWindowManagerTheRequestFails()
    {
        QVERIFY(!windowManagerRunning());
        // Without a manager, asking for "above" fails, while asking for "not above" succeeds
        // because nothing has to change.
        QVERIFY(!kelmar::platform::requestWindowAbove(m_onAir.winId(), true));
        QVERIFY(kelmar::platform::requestWindowAbove(m_onAir.winId(), false)); // already so
        QVERIFY(!kelmar::isWindowTopMost(&m_onAir));
        // One display: asking for it asks for "not above", which holds already.
        kelmar::test::MessageCapture messages;
        m_view->setOnAirWindowAlwaysOnTop(true);
        QCOMPARE(messages.messages().count("Could not change the ON AIR window always-on-top state."), 0);
        QVERIFY(!action("programAlwaysOnTopAction")->isChecked());
    }

    void oneDisplayDropsAKeptAboveWindow()
    {
        // openbox keeps running after this test, until cleanupTestCase(). QtTest runs the slots in
        // the order of declaration, so a test that needs a bare server must stand before this one.
        if (!startWindowManager())
            QSKIP("openbox is not installed (package openbox) or did not start");
        QCOMPARE(QGuiApplication::screens().size(), 1);
        // Kept above by other means: the next synchronisation takes it away, as the one display is
        // the controller's too.
        QVERIFY(kelmar::platform::requestWindowAbove(m_onAir.winId(), true));
        QVERIFY(kelmar::isWindowTopMost(&m_onAir));
        // Emitting the signal by hand runs the synchronisation without opening the menu. The next
        // check follows with no wait, so the window must have lost its state by the time the
        // emission returns.
        emit menu("programWindowMenu")->aboutToShow();
        QVERIFY(!kelmar::isWindowTopMost(&m_onAir));
        QAction* onTop = action("programAlwaysOnTopAction");
        QVERIFY(!onTop->isChecked());
        QVERIFY(!onTop->isEnabled());

        QWidget page;
        // Created after the synchronisation, so the check box has to take its disabled, unchecked
        // state from the controller as it is built.
        QWidget* controls = m_view->createVideoOutputControls(&page);
        page.resize(480, 420);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto* box = controls->findChild<QCheckBox*>("videoOutputAlwaysOnTopCheckBox");
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->isChecked());
        QVERIFY(controls->grab().save(kelmar::test::screenshotFolder() + "/video-output-controls.png"));
    }

    void menuScreenshots()
    {
        // popup() emits aboutToShow for the menu it opens, not for this one, so it is emitted by
        // hand before the pictures are taken.
        emit menu("displayTargetMenu")->aboutToShow();
        for (const char* name : {"viewMenu", "programWindowMenu"}) {
            QMenu* shown = menu(name);
            // popup() returns at once, where exec() would block until the menu closes and the grab
            // could not run.
            shown->popup(QPoint(60, 60));
            QVERIFY(QTest::qWaitForWindowExposed(shown));
            QVERIFY(shown->grab().save(kelmar::test::screenshotFolder() + "/" + QLatin1String(name) + ".png"));
            shown->hide();
        }
    }
};

KELMAR_XVFB_TEST_MAIN(ViewMenuWindowsTest)
#include "tst_viewmenuwindows.moc"
