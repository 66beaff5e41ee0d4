// Under Xvfb with the real plug-in host: the VST window while a scan runs, and a plug-in's own
// editor (an x42 equaliser) opened from its OPEN button, beside the window that owns it.
#include "audio/vstservice.h"
#include "edit/ui/vstwindow.h"
#include "panelkit/vstbutton.h"
#include "runtime/uilanguage.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

namespace {

constexpr int kMaster = 2;

// The host's mapped window on the display (its window carries the process id); 0 while none.
quint64 hostWindow(qint64 pid)
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    if (!search.waitForFinished(5000) || search.exitCode() != 0)
        return 0;
    return search.readAllStandardOutput().split('\n').value(0).trimmed().toULongLong();
}

// The window a window is transient for, from WM_TRANSIENT_FOR; 0 without.
quint64 transientFor(quint64 window)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window), "WM_TRANSIENT_FOR"});
    if (!xprop.waitForFinished(5000))
        return 0;
    const QByteArray out = xprop.readAllStandardOutput();
    const int at = out.indexOf("0x");
    return at < 0 ? 0 : out.mid(at).trimmed().toULongLong(nullptr, 16);
}

} // namespace

class VstScreenshotsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::ScopedSettingsFile> m_settings;
    std::unique_ptr<UiLanguageManager> m_languages;

private slots:
    void windowDuringAScanAndAPluginEditor()
    {
        KELMAR_REQUIRE_XVFB();
        m_languages = std::make_unique<UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(UiLanguage::English));
        m_settings = std::make_unique<test::ScopedSettingsFile>();
        // A dozen installed bundles and the equaliser's, so the scan runs long enough to be seen.
        QVERIFY(QDir(m_dir.path()).mkpath("lv2"));
        QFileInfoList bundles = QDir("/usr/lib/lv2").entryInfoList({"*.lv2"}, QDir::Dirs, QDir::Name).mid(0, 12);
        bundles << QFileInfo("/usr/lib/lv2/fil4.lv2");
        for (const QFileInfo& bundle : bundles)
            QVERIFY(QFile::link(bundle.absoluteFilePath(), m_dir.filePath("lv2/" + bundle.fileName())) || bundle.fileName() == "fil4.lv2");
        qputenv("LV2_PATH", m_dir.filePath("lv2").toUtf8());
        VstService* service = VstService::instance();
        QVERIFY(service->setPluginsEnabled(true));
        kelmar::connectVstButtonsToService();

        QWidget panel;
        panel.setWindowTitle("KELMAR");
        panel.setGeometry(40, 40, 900, 560);
        auto* button = new QPushButton(&panel);
        button->setGeometry(20, 20, 60, 28);
        bindVstButton(button, kMaster);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(openVstWindow(button, kMaster));
        auto* window = panel.findChild<QDialog*>("vstMASTERWindow");
        QVERIFY(window);
        window->move(120, 120);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* status = window->findChild<QLabel*>("vstScanStatus");
        // Nothing repaints between the check and the picture: it shows the scan in progress.
        QVERIFY(test::waitFor([&] { return status->text().startsWith("Scanning "); }));
        const QString folder = test::screenshotFolder("vst");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(window->grab().save(folder + "/vst-window-scanning.png"));

        QVERIFY(test::waitFor([&] { return !service->isScanning(); }, 60000));
        auto* list = window->findChild<QComboBox*>("vstPluginComboBox");
        const int eq = list->findText("x42-eq - Parametric Equalizer Stereo", Qt::MatchStartsWith);
        QVERIFY(eq > 0);
        list->setCurrentIndex(eq);
        QTest::mouseClick(window->findChild<QPushButton*>("vstApply"), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return service->isActive(kMaster); }));
        QVERIFY(window->grab().save(folder + "/vst-window-active.png"));

        // The editor opens at the window's top-left corner, over the light window: that part of the
        // display turns dark once the plug-in has drawn itself.
        const QRect where(window->frameGeometry().topLeft(), QSize(300, 200));
        const auto darkShare = [&] {
            const QImage part = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(where);
            int dark = 0;
            for (int y = 0; y < part.height(); ++y)
                for (int x = 0; x < part.width(); ++x)
                    dark += qGray(part.pixel(x, y)) < 80;
            return double(dark) / double(part.width() * part.height());
        };
        QVERIFY(darkShare() < 0.1);
        test::LogCapture log;
        QTest::mouseClick(window->findChild<QPushButton*>("vstOpen"), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return !log.lines("VST_EDITOR_RESULT MASTER status=").isEmpty(); }));
        QVERIFY2(log.lines("VST_EDITOR_RESULT MASTER status= 1 ").size() == 1,
                 qPrintable(log.lines("VST_EDITOR_RESULT").join('\n')));
        QVERIFY(service->message(kMaster).isEmpty());
        const qint64 host = service->hostProcessId(kMaster, false);
        quint64 editor = 0;
        QVERIFY(test::waitFor([&] { return (editor = hostWindow(host)) != 0; }));
        QCOMPARE(transientFor(editor), quint64(panel.winId())); // owned by the controller's window
        QVERIFY(test::waitFor([&] { return darkShare() > 0.5; }));
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/vst-editor-x42-eq.png"));
        service->shutdown();
    }
};

KELMAR_XVFB_TEST_MAIN(VstScreenshotsTest)
#include "tst_vstscreenshots.moc"
