/*
 * Checks the start-up steps that pick the program screen, settle the video options and place and
 * name the windows. The executable has two modes: with --screen-child and a number, main() builds
 * an offscreen desktop with that many screens, checks the choice of screen and answers with an
 * exit code; otherwise it runs the test class, which starts such children. A separate process is
 * needed because the platform plugin is set up once, when the application object is made. The 4K
 * and GPU decisions outlast the call that makes them, so the order of calls within those tests
 * matters.
 */
#include "runtime/startup.h"
#include "runtime/ui/windowplacement.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"
#include "videooutput/gpustartuppreferences.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <cstring>

using namespace kelmar;

namespace {

// Asks for more room than it needs, as a panel of scrolling columns does.
class AskingWidget : public QWidget {
public:
    AskingWidget(QSize wanted, QWidget* parent) : QWidget(parent), m_wanted(wanted) {}
    QSize sizeHint() const override { return m_wanted; }
    // The small minimum lets a layout shrink the widget far below its size hint, so the window can
    // be held inside the work area.
    QSize minimumSizeHint() const override { return QSize(50, 50); }

private:
    QSize m_wanted;
};

// Child mode: with N offscreen screens, the program window must go to the expected one.
int runScreenChild(int argc, char** argv, int screens)
{
    // The folder goes with this object, so it must live until QApplication has read the screen
    // file.
    QTemporaryDir dir;
    QByteArray config = "{\"screens\":[";
    for (int i = 0; i < screens; ++i) {
        if (i)
            config += ',';
        // The screens stand side by side: screen 1 starts at x = 1920, so a window on the wrong
        // one has another geometry.
        config += QByteArray("{\"name\":\"screen") + QByteArray::number(i) + "\",\"x\":" + QByteArray::number(i * 1920)
            + ",\"y\":0,\"width\":1920,\"height\":1080,\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}";
    }
    config += "]}";
    const QString path = dir.filePath("screens.json");
    if (!kelmar::test::writeFile(path, config))
        return 10;
    // Must be set before the QApplication below, whose constructor loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    QApplication app(argc, argv);
    // Makes sure the screen file was taken up; otherwise the checks below would judge some other
    // desktop.
    if (QGuiApplication::screens().size() != screens)
        return 11;
    QScreen* chosen = selectProgramOutputScreen();
    QScreen* expected = screens == 1 ? QGuiApplication::primaryScreen() : QGuiApplication::screens().at(1);
    if (chosen != expected)
        return 12;
    QWidget window;
    window.setAttribute(Qt::WA_NativeWindow);
    showOnScreen(&window, chosen);
    if (window.geometry() != chosen->geometry())
        return 13;
    return 0;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void programWindowScreen_data()
    {
        QTest::addColumn<int>("screens");
        QTest::newRow("one screen: the primary") << 1;
        QTest::newRow("two screens: the other one") << 2;
    }
    void programWindowScreen()
    {
        QFETCH(int, screens);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--screen-child", QString::number(screens)});
        QVERIFY(child.waitForFinished(30000));
        // The code tells which step failed: 10 for writing the screen file, 11 for the number of
        // screens, 12 for the chosen screen, 13 for the window geometry.
        QCOMPARE(child.exitCode(), 0);
    }

    void programOutput4kIsDecidedOnce()
    {
        kelmar::test::ScopedSettingsFile file;
        // The temporary QSettings is destroyed at the end of the statement and so writes the value
        // before the next call reads it.
        QSettings(file.path(), QSettings::IniFormat).setValue("video/programOutput4k", true);
        // An invalid QVariant removes the dynamic property that holds the decision, so the next
        // call has to decide anew.
        qApp->setProperty(kelmar::kStartupProgramOutput4kProperty, QVariant());
        QVERIFY(resolveProgramOutput4k(false)); // from the setting
        QSettings(file.path(), QSettings::IniFormat).setValue("video/programOutput4k", false);
        QVERIFY(resolveProgramOutput4k(false)); // the first decision stands
        qApp->setProperty(kelmar::kStartupProgramOutput4kProperty, QVariant());
        QVERIFY(resolveProgramOutput4k(true)); // the option wins over the setting
        // Neither the option nor the setting asks for 4K here; the answer is still true because
        // the property keeps the decision from the line before.
        QVERIFY(resolveProgramOutput4k(false));
        qApp->setProperty(kelmar::kStartupProgramOutput4kProperty, QVariant());
        QVERIFY(!resolveProgramOutput4k(false));
    }

    void gpuPreferencesAreFrozen()
    {
        kelmar::test::ScopedSettingsFile file;
        QSettings(file.path(), QSettings::IniFormat).setValue("video/gpuAdapterId", "renderD128");
        QSettings(file.path(), QSettings::IniFormat).setValue("video/softwareDecoding", true);
        freezeStartupGpuPreferences();
        QCOMPARE(kelmar::startupGpuAdapterId(), QString("renderD128"));
        QVERIFY(kelmar::startupSoftwareDecoding());
        QSettings(file.path(), QSettings::IniFormat).setValue("video/gpuAdapterId", "renderD129");
        freezeStartupGpuPreferences();
        // The second freeze found renderD129 in the file and changed nothing. Another test in this
        // process that wants different values would meet the same frozen ones.
        QCOMPARE(kelmar::startupGpuAdapterId(), QString("renderD128"));
    }

    void languageSwitchRetitlesBothWindows()
    {
        kelmar::test::ScopedSettingsFile file;
        kelmar::UiLanguageManager manager(qApp);
        QWidget player, controller;
        // The lambda holds both windows by reference. The controller is the context object and is
        // destroyed before the player and the manager, which ends the connection in time.
        QObject::connect(&manager, &kelmar::UiLanguageManager::languageChanged, &controller,
                         [&] { updateWindowTitles(&player, &controller); });
        QVERIFY(manager.setLanguage(kelmar::UiLanguage::Japanese));
        QCOMPARE(player.windowTitle(), QString::fromUtf8("KELMAR プレーヤー"));
        QCOMPARE(controller.windowTitle(), QString::fromUtf8("KELMAR コントローラー"));
        QVERIFY(manager.setLanguage(kelmar::UiLanguage::English));
        QCOMPARE(player.windowTitle(), QString("KELMAR Player"));
        QCOMPARE(controller.windowTitle(), QString("KELMAR Controller"));
    }

    void iconHasSixSizes()
    {
        for (int size : kelmar::kIconSizes) {
            // A resource that is missing loads as a null image of size 0 x 0, so the size check
            // catches that as well.
            const QImage image(QString::fromLatin1(kelmar::kIconResourcePattern).arg(size));
            QCOMPARE(image.size(), QSize(size, size));
        }
    }

    void fitCentresOnThePrimaryScreen()
    {
        QWidget window;
        window.setMinimumSize(400, 300);
        fitControllerWindow(&window);
        QVERIFY(window.isVisible());
        QVERIFY(window.isMaximized());
        // The size it returns to when it is no longer maximized sits in the middle of the work area.
        QCOMPARE(window.normalGeometry().size(), QSize(400, 300));
        QCOMPARE(window.normalGeometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    }

    // A desktop that does not maximize shows the window at the size it asks for, never larger than
    // the work area.
    void fitKeepsTheUnmaximizedWindowInTheWorkArea()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Asks for twice the work area in both directions, so both width and height have to be
        // cut.
        layout->addWidget(new AskingWidget(available.size() * 2, &window));
        fitControllerWindow(&window);
        // The window handle exists only once the native window has been made, so this has to
        // follow fitControllerWindow.
        const QMargins frame = window.windowHandle()->frameMargins();
        QCOMPARE(window.normalGeometry(), available.marginsRemoved(frame));

        QWidget smaller;
        auto* smallerLayout = new QVBoxLayout(&smaller);
        // Without margins the window asks for exactly what its child asks for, so the width of 500
        // can be compared as it is.
        smallerLayout->setContentsMargins(0, 0, 0, 0);
        // Only the height is too large. With a work area 800 high and no frame, 2400 is asked for
        // and 800 granted, while the width stays 500.
        smallerLayout->addWidget(new AskingWidget(QSize(500, available.height() * 3), &smaller));
        fitControllerWindow(&smaller);
        QCOMPARE(smaller.normalGeometry().size(), QSize(500, available.marginsRemoved(frame).height()));
    }
};

int main(int argc, char** argv)
{
    // Stops one short of the end, so argv[i + 1] is there to be read.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--screen-child") == 0)
            return runScreenChild(1, argv, std::atoi(argv[i + 1]));
    }
    QApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
