/*
 * Checks the start-up steps of the desktop interface: scale and font, icon theme, and the window
 * shown when the runtime is missing. The scale cases each need their own screen and application
 * object, so the test starts its own executable again with --scale-child, and main branches there
 * before it creates a QApplication. The child writes a screen description and a settings file,
 * runs the start-up step and prints the results and the captured log as lines. The parent compares
 * those lines, while the remaining tests run inside the parent's own application.
 */
#include "runtime/ui/startupui.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "support/testenv.h"
#include "widgets/runtimemissingwindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QToolButton>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>

using namespace kelmar;

namespace {

// Global because qInstallMessageHandler takes a plain function pointer, so the handler has no
// object or capture to keep the lines in.
QStringList g_log;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) { g_log.append(text); }

// Child mode: one offscreen screen of the given size, a settings file with a text size, a 9-point
// application font; prints the scale and the font that the start-up steps leave.
int runScaleChild(int argc, char** argv, const QByteArray& width, const QByteArray& height, int textSize)
{
    QTemporaryDir dir;
    const QByteArray config = "{\"screens\":[{\"name\":\"main\",\"x\":0,\"y\":0,\"width\":" + width
        + ",\"height\":" + height + ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}";
    const QString path = dir.filePath("screens.json");
    if (!kelmar::test::writeFile(path, config))
        return 10;
    // Qt chooses and loads its platform plugin while QApplication is constructed, so the variable
    // has to be set before the next line.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    QApplication app(argc, argv);
    kelmar::test::ScopedSettingsFile settings;
    {
        // The inner scope destroys the QSettings object, which writes the value to disk before the
        // start-up step looks for it.
        QSettings file(settings.path(), QSettings::IniFormat);
        file.setValue("accessibility/textSize", textSize);
    }
    QFont font = QApplication::font();
    // The expected sizes follow from this base: 9 × 1.33333 gives 12 points on the 1440p screen at
    // level 0, and 9 × 1.4 gives 12.6 at scale 1 with level 2.
    font.setPointSizeF(9);
    QApplication::setFont(font);
    qInstallMessageHandler(recordMessage);
    const QFont scaled = applyStartupTextSizeAndUiScale(app);
    qInstallMessageHandler(nullptr);
    QTextStream out(stdout);
    // QTextStream prints six significant digits by default, so a scale of 4/3 comes out as
    // 1.33333, the form the data rows expect.
    out << "scale=" << kelmar::uiScale() << "\npoint=" << scaled.pointSizeF() << "\napp=" << QApplication::font().pointSizeF()
        << "\nlevel=" << kelmar::textSizeLevel() << '\n';
    for (const QString& line : g_log)
        out << line << '\n';
    return 0;
}

} // namespace

class StartupUiTest : public QObject {
    Q_OBJECT
private slots:
    void startupScaleAndFont_data()
    {
        QTest::addColumn<QByteArray>("width");
        QTest::addColumn<QByteArray>("height");
        QTest::addColumn<int>("textSize");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("point");
        QTest::newRow("1440p, level 0") << QByteArray("2560") << QByteArray("1440") << 0 << "1.33333" << "12";
        QTest::newRow("1080p, level 2") << QByteArray("1920") << QByteArray("1080") << 2 << "1" << "12.6";
        // Level 9 has to give the same 12.6 points as level 2 above, so a stored number past the
        // range must not enlarge the font further.
        QTest::newRow("out of range level") << QByteArray("1920") << QByteArray("1080") << 9 << "1" << "12.6";
    }
    void startupScaleAndFont()
    {
        QFETCH(QByteArray, width);
        QFETCH(QByteArray, height);
        QFETCH(int, textSize);
        QFETCH(QString, scale);
        QFETCH(QString, point);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--scale-child", QString::fromLatin1(width), QString::fromLatin1(height), QString::number(textSize)});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
        // The list's contains compares whole elements, so an expected "scale=1" is not met by a
        // line reading "scale=1.33333".
        QVERIFY2(lines.contains("scale=" + scale), qPrintable(lines.join(u'|')));
        QVERIFY2(lines.contains("point=" + point), qPrintable(lines.join(u'|')));
        QVERIFY(lines.contains("app=" + point));
        const QString expected = QStringLiteral("CONTROLLER_SCALE logicalScreen= QSize(%1, %2) available= QSize(%1, %2) "
                                                "devicePixelRatio= 1 uiScale= %3")
                                     .arg(QString::fromLatin1(width), QString::fromLatin1(height), scale);
        QVERIFY2(lines.contains(expected), qPrintable(lines.join(u'|')));
    }

    // The file dialog's tool buttons show pictures from the theme, not the dots of an empty icon.
    void fileDialogIconsComeFromTheTheme()
    {
        applyIconTheme();
        QCOMPARE(QIcon::themeName(), QString::fromLatin1(kIconThemeName));
        QFileDialog dialog(nullptr, QStringLiteral("Open"), QDir::tempPath());
        // A native dialog has no Qt child widgets; the buttons can be found by object name just in
        // Qt's own dialog.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        for (const char* name : {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton",
                                 "detailModeButton"}) {
            auto* button = dialog.findChild<QToolButton*>(QLatin1String(name));
            QVERIFY2(button, name);
            QVERIFY2(!button->icon().name().isEmpty(), name); // the theme's, not Qt's built-in picture
            const QImage picture = button->icon().pixmap(QSize(16, 16)).toImage();
            // Counts pixels that are more than half opaque. A 16 by 16 picture has 256, and fewer
            // than 30 drawn ones count as an empty icon.
            int drawn = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    drawn += qAlpha(picture.pixel(x, y)) > 128;
            QVERIFY2(drawn >= 30, qPrintable(QStringLiteral("%1: %2 pixels drawn").arg(QLatin1String(name)).arg(drawn)));
        }
    }

    void controllerUiScaleWithoutScreen() { QCOMPARE(computeControllerUiScale(nullptr), 1.0); }

    void runtimeMissingWindowShowsOneErrorAndFails()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        QString shownText;
        int minimumWidth = 0;
        QString severity;
        QTimer closer;
        // runRuntimeMissingWindow returns after its window is gone, so the checks have to run from
        // a timer inside its event loop. What the window shows is copied out before close(); a
        // tick that comes before the window is visible changes nothing, as the timer repeats.
        connect(&closer, &QTimer::timeout, this, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() != QLatin1String("controllerWindow") || !window->isVisible())
                    continue;
                if (auto* label = window->findChild<QLabel*>("userInfoMessageLabel"))
                    shownText = label->text();
                if (QWidget* bar = window->findChild<QWidget*>("userInfoBar"))
                    severity = bar->property("severity").toString();
                minimumWidth = window->minimumWidth();
                window->close();
            }
        });
        closer.start(50);
        const int exitCode = runRuntimeMissingWindow();
        QCOMPARE(exitCode, 1);
        QCOMPARE(shownText, QStringLiteral("The GStreamer runtime could not be found."));
        QCOMPARE(severity, QStringLiteral("error"));
        QCOMPARE(minimumWidth, kelmar::scaledPixels(760));
    }
};

int main(int argc, char** argv)
{
    // The child passes an argument count of 1 on, so Qt sees the program name and not the child's
    // own arguments.
    if (argc >= 5 && std::strcmp(argv[1], "--scale-child") == 0)
        return runScaleChild(1, argv, argv[2], argv[3], std::atoi(argv[4]));
    QApplication app(argc, argv);
    StartupUiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupui.moc"
