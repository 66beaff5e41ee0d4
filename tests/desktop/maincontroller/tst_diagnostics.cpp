// What the composed window writes to the log and tells the operator on its own: item lines after
// settings changes settle, the Debug Mode snapshot, quoted values that cannot forge fields, and a
// log-writing error reported once, and plug-in failures.
#include "composedwindow.h"

#include "audio/vstservice.h"
#include "playlist/playlistmodel.h"
#include "runtime/logger.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"
#include "support/generatedmedia.h"
#include "support/logcapture.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;

class DiagnosticsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { kelmar::test::prepareMainControllerSuite(); }

    // Ten changes within 200 ms give one line 250 ms after the last; a removed item gives none.
    void itemLinesAfterSettingsSettle()
    {
        kelmar::test::ScopedSettingsFile settings;
        QTemporaryDir dir;
        ComposedWindow composed;
        PlaylistModel* model = composed.impl().model;
        const quint64 kept = kelmar::test::addVideoItem(model, dir.filePath("kept.mp4"));
        const quint64 removed = kelmar::test::addVideoItem(model, dir.filePath("removed.mp4"));
        QVERIFY(kept && removed);
        kelmar::test::LogCapture log;
        QElapsedTimer changing;
        changing.start();
        for (int i = 1; i <= 10; ++i) {
            PlaylistItemSettings changed = model->item(kept)->settings;
            changed.nominalVolumeTenthsDb = -i;
            QVERIFY(model->setItemSettings(kept, changed));
            QVERIFY(model->setItemSettings(removed, changed));
            QTest::qWait(15);
        }
        QVERIFY(model->removeItem(removed));
        // A busy machine that took longer than the delay for the ten changes writes a line meanwhile:
        // then only the last word holds, the kept item's last value and none for the removed one.
        if (changing.elapsed() >= 200) {
            QTRY_VERIFY(!log.lines(QStringLiteral("ITEM %1 ").arg(kept)).filter(QStringLiteral("volumeTenthsDb=-10")).isEmpty());
            QTest::qWait(400);
            QVERIFY(log.lines(QStringLiteral("ITEM %1 ").arg(removed)).filter(QStringLiteral("volumeTenthsDb=-10")).isEmpty());
            return;
        }
        QCOMPARE(log.lines(QStringLiteral("ITEM ")).filter(QStringLiteral("volumeTenthsDb")).size(), 0);
        QTRY_COMPARE(log.lines(QStringLiteral("ITEM ")).filter(QStringLiteral("volumeTenthsDb")).size(), 1);
        QTest::qWait(400);
        const QStringList lines = log.lines(QStringLiteral("ITEM ")).filter(QStringLiteral("volumeTenthsDb"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("ITEM %1 ").arg(kept)), qPrintable(lines.first()));
        QVERIFY(lines.first().contains(QLatin1String("volumeTenthsDb=-10")));
    }

    // The settings file in the log: whole at the first look, then only the keys an edit changed.
    void settingsEditsLogTheirKeys()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::test::LogCapture log;
        ComposedWindow composed;
        QTRY_COMPARE(log.lines(QStringLiteral("SETTINGS {")).size(), 1);
        {
            QSettings file(settings.path(), QSettings::IniFormat);
            file.setValue(QStringLiteral("time/fontSize"), 40);
            file.sync();
        }
        QTRY_COMPARE(log.lines(QStringLiteral("SETTINGS changed")).size(), 1);
        QCOMPARE(log.lines(QStringLiteral("SETTINGS changed")).constFirst(), QStringLiteral(R"(SETTINGS changed {"time/fontSize":40})"));
        QCOMPARE(log.lines(QStringLiteral("SETTINGS {")).size(), 1);
    }

    // A name with a quote, a backslash and a line feed stays one field of one line.
    void quotedValuesAreEscaped()
    {
        kelmar::test::ScopedSettingsFile settings;
        QTemporaryDir dir;
        ComposedWindow composed;
        kelmar::test::LogCapture log;
        const quint64 id = kelmar::test::addVideoItem(composed.impl().model, dir.filePath("a\"b\\c\nd.mp4"));
        QVERIFY(id);
        const QStringList added = log.lines(QStringLiteral("ITEM added"));
        QCOMPARE(added.size(), 1);
        QVERIFY2(!added.first().contains(QLatin1Char('\n')), qPrintable(added.first()));
        QVERIFY2(added.first().contains(QLatin1String("a\\\"b\\\\c\\nd.mp4\"")), qPrintable(added.first()));
    }

    void debugModeSnapshot()
    {
        kelmar::test::ScopedSettingsFile settings;
        QTemporaryDir dir;
        ComposedWindow composed;
        QVERIFY(kelmar::test::addVideoItem(composed.impl().model, dir.filePath("one.mp4")));
        auto* debugMode = composed.controllerWindow->findChild<QMenuBar*>()->findChild<QAction*>("debugModeAction");
        QVERIFY(debugMode && debugMode->isCheckable());
        debugMode->setChecked(false);
        kelmar::test::LogCapture log;
        debugMode->setChecked(true);
        QCOMPARE(log.lines(QStringLiteral("DEBUG snapshot")),
                 QStringList{QStringLiteral("DEBUG snapshot onAir=0 cue=0 edit=0 dsk=0 bgm=0")});
        QCOMPARE(log.lines(QStringLiteral("ITEM ")).size(), 1);
        QCOMPARE(log.lines(QStringLiteral("OUTPUT device=")).size(), 1);
        debugMode->setChecked(false);
        QCOMPARE(log.lines(QStringLiteral("DEBUG snapshot")).size(), 1);
    }

    // The same log-writing error is reported once however long it lasts; another one again.
    void logFailureReportedOnce()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        ComposedWindow composed(&languages);
        UserInfoCenter* info = composed.impl().userInfo;
        const auto reports = [info](const QString& error) {
            const QString text = QStringLiteral("Log save/open failed: ") + error;
            int count = info->text() == text ? 1 : 0;
            for (const UserInfoMessage& message : info->queuedMessages())
                count += message.text.toString() == text;
            return count;
        };
        setLastLogError(QStringLiteral("disk full"));
        QTRY_COMPARE(reports(QStringLiteral("disk full")), 1);
        QTest::qWait(1100);
        QCOMPARE(reports(QStringLiteral("disk full")), 1);
        setLastLogError(QStringLiteral("read-only folder"));
        QTRY_COMPARE(reports(QStringLiteral("read-only folder")), 1);
        setLastLogError(QString());
    }

    // A plug-in that failed, or could not be applied, is told to the operator with its reason.
    void pluginFailuresReachTheOperator()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        ComposedWindow composed(&languages);
        UserInfoCenter* info = composed.impl().userInfo;
        const auto posted = [info](const QString& text) {
            if (info->text() == text)
                return info->source();
            for (const UserInfoMessage& message : info->queuedMessages())
                if (message.text.toString() == text)
                    return message.source;
            return QString();
        };
        emit kelmar::VstService::instance()->failure("MASTER", "The plug-in stopped responding.");
        emit kelmar::VstService::instance()->applicationFailed("EDIT", "This plug-in cannot process stereo 32-bit float audio at 48 kHz.");
        QCOMPARE(posted("MASTER VST stopped because of a plug-in error. Playback continues with original audio.\n"
                        "The plug-in stopped responding."),
                 QString("VST3"));
        QCOMPARE(posted("Could not apply the EDIT plug-in. The current VST is unchanged.\n"
                        "This plug-in cannot process stereo 32-bit float audio at 48 kHz."),
                 QString("VST3"));
    }

    // The gear at two UI scales, for the eye.
    void gearScreenshots()
    {
        kelmar::test::ScopedSettingsFile settings;
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));
        for (const double scale : {1.0, 2.0}) {
            kelmar::setUiScale(scale);
            ComposedWindow composed;
            composed.controllerWindow->resize(composed.controllerWindow->minimumSizeHint());
            auto* gear = composed.controllerWindow->findChild<QPushButton*>(QStringLiteral("controllerSettingsButton"));
            QVERIFY(gear);
            // Taller than a line of text, so the gear reads at any scale.
            QVERIFY(gear->height() > gear->fontMetrics().height());
            const QImage image = gear->grab().toImage();
            QVERIFY(image.save(kelmar::test::screenshotFolder() +
                               QStringLiteral("/controller-settings-gear-x%1.png").arg(scale)));
            // The hole: the centre is not painted in the button-text colour the teeth are.
            const QColor text = gear->palette().color(QPalette::Active, QPalette::ButtonText);
            const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
            QVERIFY(centre != text);
        }
        kelmar::setUiScale(1.0);
    }
};

QTEST_MAIN(DiagnosticsTest)
#include "tst_diagnostics.moc"
