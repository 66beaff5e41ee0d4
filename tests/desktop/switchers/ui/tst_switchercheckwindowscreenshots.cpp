// The switcher check window during a recording, in English and Japanese, on a private X server;
// the pictures land in the build folder's screenshots/.
#include "runtime/uilanguage.h"
#include "support/xvfbserver.h"
#include "switchercheckrig.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace kelmar;

// Runs one recording scenario twice, once per interface language, and saves a picture of the
// window each time. The language is set before the rig opens the window; then a recording is
// started, and the connection must be ready before the form is filled in. The picture is taken
// only after the report preview has caught up with the form, so a change to the order can leave an
// incomplete report in it.
class SwitcherCheckWindowScreenshotsTest : public QObject {
    Q_OBJECT

private slots:
    void duringARecording_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addRow("en") << false;
        QTest::addRow("ja") << true;
    }
    void duringARecording()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(bool, japanese);
        UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(japanese ? UiLanguage::Japanese : UiLanguage::English));
        QVERIFY(QDir().mkpath(test::screenshotFolder()));

        test::SwitcherCheckRig rig(&languages);
        QWidget* window = rig.open();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        rig.click("switcherCheckStart");
        QVERIFY(QTest::qWaitFor([&] { return rig.controller->isConnectionReady(); }, 10000));
        rig.child<QLineEdit>("switcherCheckFirmware")->setText("1.02");
        rig.child<QComboBox>("switcherCheckResult0")->setCurrentIndex(1);
        // Set last of the three fields: a preview that holds this text was refreshed after the
        // other two were set as well.
        rig.child<QPlainTextEdit>("switcherCheckComment")->setPlainText("PGM followed every TAKE.");
        // The preview follows the report within one refresh.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.child<QPlainTextEdit>("switcherCheckPreview")->toPlainText().contains("PGM followed"); },
            5000));
        const QImage picture = window->grab().toImage();
        QVERIFY(!picture.isNull());
        // The row's language goes into the name, as in switcher-check-ja-recording.png, so the
        // second row does not overwrite the first.
        QVERIFY(picture.save(test::screenshotFolder()
                             + QStringLiteral("/switcher-check-%1-recording.png").arg(japanese ? "ja" : "en")));
    }
};

KELMAR_XVFB_TEST_MAIN(SwitcherCheckWindowScreenshotsTest)
#include "tst_switchercheckwindowscreenshots.moc"
