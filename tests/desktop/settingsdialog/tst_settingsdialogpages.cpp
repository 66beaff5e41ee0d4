// The general pages of the settings dialog: every control saved at once, shown again by a new
// dialog and by a reload, failures on an unwritable file, stored values as the pages show them.
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "runtime/settingskeys.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "videooutput/virtualcamerafeed.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QtTest>

using namespace kelmar;

using kelmar::trId;
using kelmar::test::controlValue;
using kelmar::test::setControlValue;
namespace K = kelmar::SettingsKey;

// Drives the pages through their controls: a control is found by object name, changed with
// setControlValue(), and the outcome is read from the settings file through storedValue() instead
// of from the dialog. controlRows() supplies the same table to the saving test and to the failure
// test, so one new row covers both. The virtual camera flag, text size and skin outlive a dialog,
// so the tests have to put them back.
class SettingsDialogPagesTest : public QObject {
    Q_OBJECT
private slots:
    // The virtual camera flag is held outside the dialog, so it is loaded again once the new
    // settings file is in place; otherwise a test could start with the flag of the one before.
    void init()
    {
        settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
        loadVirtualCameraEnabled();
        language = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(language->applyStoredLanguage());
    }
    void cleanup()
    {
        dialog.reset();
        language.reset();
        settingsFile.reset();
        // Loaded a second time after the scoped file has gone, so the flag no longer reflects what
        // the test stored.
        loadVirtualCameraEnabled();
        // The text size level belongs to the process and survives the dialog that set it. A
        // temporary dialog, without even a language manager since that is already gone, is enough
        // to go back to level 0.
        if (kelmar::textSizeLevel() != 0)
            ControllerSettingsDialog(nullptr, nullptr, nullptr, nullptr, nullptr).applyScaledStyleSheet(0);
    }

    void everyControlIsSavedAndShownAgain_data() { controlRows(); }
    // Follows one control through a full cycle: the change reaches the file, a second dialog reads
    // it from there, and after the key is removed a reload brings back the starting value. For the
    // font size row that means 20 in the file and in the second dialog, then the first value
    // again.
    void everyControlIsSavedAndShownAgain()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        dialog = openDialog();
        QWidget* widget = find(control);
        const QVariant before = controlValue(widget);
        // Guards the table: a row whose value equals the default would change nothing, and the
        // checks below would prove nothing.
        QVERIFY(before != value);
        setControlValue(widget, value);
        // The retry is for the text size slider, which saves after a delay.
        QTRY_COMPARE(storedValue(key), stored);

        const std::unique_ptr<ControllerSettingsDialog> second = openDialog();
        QCOMPARE(controlValue(second->findChild<QWidget*>(control)), value);

        // As after an import: the file changes under the open dialog, the running parts follow it,
        // then the dialog reloads.
        QSettings(settingsFile->path(), QSettings::IniFormat).remove(key);
        // The virtual camera page shows the running flag, so the flag must follow the file before
        // the dialog reloads; in the other order that row would still show the old state.
        loadVirtualCameraEnabled();
        dialog->reloadFromSettings();
        QCOMPARE(controlValue(widget), before);
    }

    void unwritableFileShowsTheFailure_data() { controlRows(); }
    // A failed save must leave no trace except the message: the control returns to its former
    // value, no signal leaves the dialog and the status line is marked as an error.
    void unwritableFileShowsTheFailure()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(QString, status);
        dialog = openDialog();
        QWidget* widget = find(control);
        const QVariant before = controlValue(widget);
        // Made after the dialog, so that opening and loading still work normally. Its effect is
        // bound to this object and ends with the test function.
        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        const kelmar::test::SignalSpies spies(dialog.get());
        setControlValue(widget, value);
        auto* line = dialog->findChild<QLabel*>(status);
        QVERIFY(line);
        QTRY_VERIFY(!line->text().isEmpty());
        // Text alone could also be the notice of a successful save; the property tells the two
        // apart.
        QVERIFY(line->property("error").toBool());
        QCOMPARE(controlValue(widget), before);
        QCOMPARE(spies.emitted(), QStringList());
        // Matters for the virtualCameraEnabled row: the running flag must not go ahead of a file
        // that could not be written.
        QVERIFY(!isVirtualCameraEnabled());
    }

    void storedValuesAsThePagesShowThem_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QString>("text");
        // Both options stored as on, a pair the page itself never saves. Toggle mode wins and
        // retake is shown as off.
        const QVariantMap both{{K::AllowSameItemRetake, true}, {K::OnAirToggleMode, true}};
        // Mode 2 is not among the choices and is shown as mode 0.
        QTest::newRow("edit mode 2") << QVariantMap{{K::EditActivationMode, 2}} << "playlistEditModeComboBox"
                                     << QVariant(0) << "When the EDIT button is pressed";
        QTest::newRow("retake and toggle: no retake") << both << "allowSameItemOnAirRetakeCheckBox" << QVariant(false)
                                                      << QString();
        QTest::newRow("retake and toggle: toggle") << both << "onAirToggleModeCheckBox" << QVariant(true) << QString();
        QTest::newRow("playback-rate default") << QVariantMap() << "showPlaybackRateControlsCheckBox" << QVariant(true)
                                               << QString();
        // The size is limited to 8 to 48 when shown: 100 becomes 48 and, in the next row, 3
        // becomes 8.
        QTest::newRow("font size 100") << QVariantMap{{K::TimeFontSize, 100}} << "currentTimeFontSize" << QVariant(48)
                                       << QString();
        QTest::newRow("font size 3") << QVariantMap{{K::TimeFontSize, 3}} << "currentTimeFontSize" << QVariant(8)
                                     << QString();
        // A missing key shows Asia/Tokyo and not the zone of the system.
        QTest::newRow("no zone") << QVariantMap() << "timeZoneCombo" << QVariant("Asia/Tokyo") << "Asia/Tokyo";
        QTest::newRow("system zone") << QVariantMap{{K::TimeZone, QString()}} << "timeZoneCombo" << QVariant(QString())
                                     << "System time zone";
        // A zone the system does not know stays selectable: the item's data keeps the stored name
        // while its text says that it is unavailable. The disconnected screen below is treated
        // alike, so neither choice is lost by opening the dialog.
        QTest::newRow("unknown zone") << QVariantMap{{K::TimeZone, "Mars/Olympus"}} << "timeZoneCombo"
                                      << QVariant("Mars/Olympus") << "Unavailable time zone: Mars/Olympus";
        QTest::newRow("disconnected screen") << QVariantMap{{K::OperatorMonitorScreen, "HDMI-9"}}
                                             << "operatorMonitorDisplayCombo" << QVariant("HDMI-9")
                                             << "Disconnected: HDMI-9";
        QTest::newRow("no screen") << QVariantMap() << "operatorMonitorDisplayCombo" << QVariant(QString()) << "Window";
        QTest::newRow("updates default") << QVariantMap() << "automaticUpdateCheckBox" << QVariant(true) << QString();
        QTest::newRow("notice default") << QVariantMap() << "activityNoticeCheckBox" << QVariant(false) << QString();
    }
    void storedValuesAsThePagesShowThem()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, control);
        QFETCH(QVariant, shown);
        QFETCH(QString, text);
        store(stored);
        dialog = openDialog();
        QCOMPARE(controlValue(find(control)), shown);
        // Only combo box rows fill this column; for a check box or a number field the cast would
        // give null.
        if (!text.isEmpty())
            QCOMPARE(qobject_cast<QComboBox*>(find(control))->currentText(), text);
        // Loading in the constructor and loading on reload must read a stored value the same way.
        dialog->reloadFromSettings();
        QCOMPARE(controlValue(find(control)), shown);
    }

    // The next time save keeps a zone this system does not list.
    void unknownTimeZoneSurvivesTheNextTimeSave()
    {
        store({{K::TimeZone, "Mars/Olympus"}});
        dialog = openDialog();
        // Changing the font size saves the whole time group, the zone included. Had the page
        // fallen back to a known zone, this save would have replaced the stored one.
        setControlValue(find("currentTimeFontSize"), 20);
        QCOMPARE(storedValue(K::TimeFontSize), QString("20"));
        QCOMPARE(storedValue(K::TimeZone), QString("Mars/Olympus"));
        QVERIFY(language->setLanguage(kelmar::UiLanguage::Japanese));
        // The label is built from a translated text and the zone name, so a language switch has to
        // rebuild it while the name stays as it is.
        QTRY_COMPARE(qobject_cast<QComboBox*>(find("timeZoneCombo"))->currentText(),
                     QString::fromUtf8("利用できないタイムゾーン: Mars/Olympus"));
        QVERIFY(language->setLanguage(kelmar::UiLanguage::English));
    }

    // The two options exclude each other. Turning toggle mode on has to write both keys, or the
    // file would hold the contradictory pair until the next save.
    void retakeAndToggleClearEachOtherInOneSave()
    {
        dialog = openDialog();
        setControlValue(find("allowSameItemOnAirRetakeCheckBox"), true);
        QCOMPARE(storedValue(K::AllowSameItemRetake), QString("true"));
        setControlValue(find("onAirToggleModeCheckBox"), true);
        QVERIFY(!dialog->allowSameItemRetake());
        QCOMPARE(storedValue(K::OnAirToggleMode), QString("true"));
        QCOMPARE(storedValue(K::AllowSameItemRetake), QString("false"));
        QCOMPARE(qobject_cast<QLabel*>(find("onAirStatusLabel"))->text(), trId("settings.on_air.saved_automatically"));
        // Turning toggle mode off again does not bring back the retake option it had cleared.
        setControlValue(find("onAirToggleModeCheckBox"), false);
        QVERIFY(!dialog->allowSameItemRetake());
    }

    void signalsOfTheSaves()
    {
        dialog = openDialog();
        QSignalSpy thumbnail(dialog.get(), &ControllerSettingsDialog::audioThumbnailPreferenceChanged);
        QSignalSpy bgm(dialog.get(), &ControllerSettingsDialog::showBgmPlayerControlsChanged);
        QSignalSpy time(dialog.get(), &ControllerSettingsDialog::timeSettingsChanged);
        // The edit mode and the thumbnail choice share one save, so changing the mode also
        // announces the thumbnail preference, here with its unchanged value false.
        setControlValue(find("playlistEditModeComboBox"), 1);
        QCOMPARE(thumbnail.count(), 1);
        QCOMPARE(thumbnail.last().at(0).toBool(), false);
        setControlValue(find("showBgmPlayerControlsCheckBox"), true);
        QCOMPARE(bgm.count(), 1);
        QCOMPARE(bgm.last().at(0).toBool(), true);
        setControlValue(find("currentTimeFontSize"), 14);
        setControlValue(find("timeRemainingDefaultCombo"), true);
        setControlValue(find("timeRemainingDefaultCombo"), false);
        QCOMPARE(time.count(), 3);
        // The first argument is not the value of the remaining-time choice. It is false for the
        // font size save and true for both saves made with the remaining-time control, even the
        // last one, which sets false.
        QCOMPARE(time.at(0).at(0).toBool(), false);
        QCOMPARE(time.at(1).at(0).toBool(), true);
        QCOMPARE(time.at(2).at(0).toBool(), true);
        // Every time control writes all four keys.
        QCOMPARE(storedValue(K::TimeZone), QString("Asia/Tokyo"));
    }

    // Applying a text size restyles the application, so the slider waits. While it is held down
    // the timer does not run; the release starts it, and the value in place after 150 ms is
    // written, here 2 and never 1.
    void textSizeIsWrittenOnce150msAfterTheRelease()
    {
        dialog = openDialog();
        auto* slider = qobject_cast<QSlider*>(find("uiTextSizeSlider"));
        auto* commit = dialog->findChild<QTimer*>("textSizeCommitTimer");
        QCOMPARE(commit->interval(), 150);
        // setSliderDown() acts as the press and release of the mouse, so a drag can be tested
        // without mouse events.
        slider->setSliderDown(true);
        slider->setValue(1);
        slider->setValue(2);
        QVERIFY(!commit->isActive());
        slider->setSliderDown(false);
        QVERIFY(commit->isActive());
        // No events have been processed since the release, so nothing can have been written yet.
        QVERIFY(storedValue(K::TextSize).isEmpty());
        QTRY_COMPARE(storedValue(K::TextSize), QString("2"));
        QVERIFY(!commit->isActive());
        QCOMPARE(kelmar::textSizeLevel(), 2);
        // Pressing stops a pending commit.
        slider->setValue(1);
        QVERIFY(commit->isActive());
        // A change without a press, as from the keyboard, starts the timer as well. The press
        // cancels it and the release starts it anew, so the value still reaches the file.
        slider->setSliderDown(true);
        QVERIFY(!commit->isActive());
        slider->setSliderDown(false);
        QTRY_COMPARE(storedValue(K::TextSize), QString("1"));
    }

    void skinIsAppliedOnlyByTheButton()
    {
        // The skin belongs to the process, so the test begins from a fixed one instead of whatever
        // was applied earlier.
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        dialog = openDialog();
        const QString current = kelmar::currentControllerSkinKey();
        auto* combo = qobject_cast<QComboBox*>(find("controllerSkinComboBox"));
        QCOMPARE(combo->currentData().toString(), current);
        // Picks a skin different from the current one, as applying the same skin again would show
        // nothing: from "hardware" it goes to "material-dark".
        const QString other = current == "material-dark" ? "kelmar-clasic" : "material-dark";
        setControlValue(combo, other);
        QCOMPARE(kelmar::currentControllerSkinKey(), current);
        qobject_cast<QPushButton*>(find("applySkinButton"))->click();
        QCOMPARE(kelmar::currentControllerSkinKey(), other);
        QCOMPARE(storedValue(K::ControllerSkin), other);
        auto* status = qobject_cast<QLabel*>(find("appliedSkinLabel"));
        QCOMPARE(status->text(), "Current skin: " + combo->currentText());
        {
            // The inner block limits the time during which the file cannot be written; the check
            // after it reads the file normally.
            const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
            setControlValue(combo, current);
            qobject_cast<QPushButton*>(find("applySkinButton"))->click();
            QVERIFY(status->property("error").toBool());
            // Unlike the other controls, a skin is not taken back when saving fails. It stays for
            // the session, and the message says so.
            QVERIFY(status->text().startsWith("Applied for this session, but the preference could not be saved: "));
        }
        QCOMPARE(storedValue(K::ControllerSkin), other);
        // Leaves the process with the skin the test started from.
        QVERIFY(kelmar::applyControllerSkin(*qApp, current));
    }

    void languageChoiceSwitchesAndIsStored()
    {
        dialog = openDialog();
        setControlValue(find("languageComboBox"), int(kelmar::UiLanguage::Japanese));
        QCOMPARE(language->language(), kelmar::UiLanguage::Japanese);
        QCOMPARE(storedValue(K::UiLanguage), QString("ja"));
        QTRY_COMPARE(dialog->windowTitle(), QString::fromUtf8("設定"));
        QCOMPARE(qobject_cast<QLabel*>(find("languageStatusLabel"))->text(),
                 QString::fromUtf8("言語を 日本語 に変更しました。"));
        {
            const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
            setControlValue(find("languageComboBox"), int(kelmar::UiLanguage::English));
            // As with the skin, the switch stands even though it could not be stored. The expected
            // message is therefore the English one, while the file still holds "ja".
            QCOMPARE(language->language(), kelmar::UiLanguage::English);
            auto* status = qobject_cast<QLabel*>(find("languageStatusLabel"));
            QVERIFY(status->property("error").toBool());
            QCOMPARE(status->text(), trId("settings.language.save_failed"));
        }
        QCOMPARE(storedValue(K::UiLanguage), QString("ja"));
        // A dialog without a language manager must accept the choice without crashing, and the
        // manager of the test stays untouched.
        const std::unique_ptr<ControllerSettingsDialog> without = std::make_unique<ControllerSettingsDialog>(
            nullptr, nullptr, nullptr, nullptr, nullptr);
        setControlValue(without->findChild<QWidget*>("languageComboBox"), int(kelmar::UiLanguage::Japanese));
        QCOMPARE(language->language(), kelmar::UiLanguage::English);
    }

    void resetRestoresTheDefaults()
    {
        // Three known settings away from their defaults and one key the program does not know. The
        // reset must tell them apart.
        store({{K::TimeZone, "Europe/Berlin"}, {K::SendActivityNotice, true}, {K::OnAirToggleMode, true},
               {"custom/keptByHand", "kept"}});
        dialog = openDialog();
        QSignalSpy replaced(dialog.get(), &ControllerSettingsDialog::settingsReplaced);
        qobject_cast<QPushButton*>(find("resetSettingsButton"))->click();
        QCOMPARE(replaced.count(), 1);
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        // The known keys are removed and not overwritten with defaults, so the unknown key is all
        // that is left. The values shown afterwards are the defaults the pages use for missing
        // keys.
        QCOMPARE(settings.allKeys(), QStringList{"custom/keptByHand"});
        QCOMPARE(controlValue(find("timeZoneCombo")), QVariant("Asia/Tokyo"));
        QCOMPARE(controlValue(find("activityNoticeCheckBox")), QVariant(false));
        QCOMPARE(controlValue(find("automaticUpdateCheckBox")), QVariant(true));
        QVERIFY(!dialog->onAirToggleMode());
        QCOMPARE(controlValue(find("uiTextSizeSlider")), QVariant(0));
        QCOMPARE(qobject_cast<QLabel*>(find("managementStatusLabel"))->text(), QString("Settings have been reset."));

        // A second reset, now on a file that cannot be written: it reports the failure and emits
        // no further settingsReplaced, so the count remains 1.
        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        qobject_cast<QPushButton*>(find("resetSettingsButton"))->click();
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(qobject_cast<QLabel*>(find("managementStatusLabel"))->text(), trId("settings.manage.failed"));
    }

    void operatorMonitorPage()
    {
        store({{K::OperatorTimerDurationSeconds, 90}, {K::OperatorMonitorScreen, "HDMI-9"}});
        dialog = openDialog();
        const QStringList fields{"remaining", "file", "modes", "rate", "pages"};
        // Reads the five field check boxes in the order of "fields"; the lists compared below
        // follow that order.
        const auto enabled = [this, &fields] {
            QList<bool> states;
            for (const QString& field : fields)
                states << find("operatorMonitorField_" + field)->isEnabled();
            return states;
        };
        // The fields depend on the information option, which is off in a new dialog.
        QCOMPARE(enabled(), (QList<bool>{false, false, false, false, false}));
        setControlValue(find("operatorMonitorInformation"), true);
        QCOMPARE(enabled(), (QList<bool>{true, true, true, true, true}));
        // The timer dialog changed the duration meanwhile: the page keeps it.
        store({{K::OperatorTimerDurationSeconds, 45}});
        setControlValue(find("operatorMonitorTimerEnabled"), true);
        // With the timer on, "pages" is the one field that can still be changed.
        QCOMPARE(enabled(), (QList<bool>{false, false, false, false, true}));
        // The page was opened while the file held 90. Its save must not write that old number back
        // over the 45 stored in between.
        QCOMPARE(storedValue(K::OperatorTimerDurationSeconds), QString("45"));

        QSignalSpy changed(dialog.get(), &ControllerSettingsDialog::operatorMonitorSettingsChanged);
        QSignalSpy timer(dialog.get(), &ControllerSettingsDialog::operatorTimerSettingsRequested);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        setControlValue(find("operatorMonitorDisplayCombo"), QString());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedValue(K::OperatorMonitorScreen), QString());
        // Shown first so that the last check has something to prove: the button closes the dialog,
        // which finishes once, and asks once for the timer settings.
        dialog->show();
        qobject_cast<QPushButton*>(find("operatorMonitorTimerSettingsButton"))->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(timer.count(), 1);
        QVERIFY(!dialog->isVisible());
    }

    void virtualCameraPageFollowsTheFlag()
    {
        dialog = openDialog();
        auto* box = qobject_cast<QCheckBox*>(find("virtualCameraEnabled"));
        auto* status = qobject_cast<QLabel*>(find("virtualCameraRuntimeStatus"));
        QCOMPARE(status->text(), virtualCameraStatus());
        // The feed's worker and the frame writer set the status from their threads; the page follows.
        setVirtualCameraStatus(QStringLiteral("Shared memory is unavailable or another KELMAR owns the camera."));
        // The test neither reloads nor calls the dialog here; the page has to notice the new
        // status by itself, for which it gets up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), virtualCameraStatus(), 5000);
        store({{K::VirtualCameraEnabled, true}});
        // Loading the flag from the file is enough to tick the box; no reload of the dialog is
        // involved.
        loadVirtualCameraEnabled();
        QTRY_VERIFY_WITH_TIMEOUT(box->isChecked(), 5000);
    }

private:
    // One row per control of these pages: the value chosen, the key, the text the file then holds
    // and the page's status line.
    static void controlRows()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("status");
        // The control's name serves as the row name too, so a failure names the control directly.
        const auto row = [](const char* control, const QVariant& value, const char* key, const char* stored,
                            const char* status) {
            QTest::newRow(control) << QString(control) << value << QString(key) << QString(stored) << QString(status);
        };
        row("playlistEditModeComboBox", 1, K::EditActivationMode, "1", "playlistStatusLabel");
        row("playlistAutoSelectNextItemCheckBox", true, K::AutoSelectNextItemAfterOnAir, "true", "playlistStatusLabel");
        row("playlistAudioThumbnailComboBox", true, K::PreferAudioAlbumArt, "true", "playlistStatusLabel");
        row("allowSameItemOnAirRetakeCheckBox", true, K::AllowSameItemRetake, "true", "onAirStatusLabel");
        row("onAirToggleModeCheckBox", true, K::OnAirToggleMode, "true", "onAirStatusLabel");
        row("showPlaybackRateControlsCheckBox", false, K::ShowPlaybackRateControls, "false", "onAirStatusLabel");
        row("disableFtbButtonCheckBox", true, K::DisableFtbButton, "true", "onAirStatusLabel");
        row("showBgmPlayerControlsCheckBox", true, K::ShowBgmPlayerControls, "true", "bgmPlayerStatusLabel");
        row("uiTextSizeSlider", 1, K::TextSize, "1", "accessibilityStatusLabel");
        row("timeZoneCombo", QString("Europe/Berlin"), K::TimeZone, "Europe/Berlin", "timeStatusLabel");
        row("timeRemainingDefaultCombo", true, K::RemainingTotal, "true", "timeStatusLabel");
        row("currentTimeFontCombo", QString("Noto Sans CJK JP"), K::TimeFontFamily, "Noto Sans CJK JP", "timeStatusLabel");
        row("currentTimeFontSize", 20, K::TimeFontSize, "20", "timeStatusLabel");
        row("automaticUpdateCheckBox", false, K::CheckUpdatesAutomatically, "false", "updatesStatusLabel");
        row("activityNoticeCheckBox", true, K::SendActivityNotice, "true", "updatesStatusLabel");
        row("virtualCameraEnabled", true, K::VirtualCameraEnabled, "true", "virtualCameraSaveStatus");
        row("operatorMonitorInformation", true, K::OperatorMonitorInformation, "true", "operatorMonitorStatusLabel");
        row("operatorMonitorTimerEnabled", true, K::OperatorTimerEnabled, "true", "operatorMonitorStatusLabel");
        // These fields are on by default, so false is the value that differs. They are disabled in
        // a new dialog, but a change made from code still goes through and is saved. The key is
        // the field name after "operatorMonitor/".
        for (const char* field : {"remaining", "file", "modes", "rate", "pages"}) {
            const QByteArray control = QByteArray("operatorMonitorField_") + field;
            const QByteArray key = QByteArray("operatorMonitor/") + field;
            QTest::newRow(control.constData()) << QString(control) << QVariant(false) << QString(key) << "false"
                                               << "operatorMonitorStatusLabel";
        }
        // A screen without a name (the offscreen one) cannot be told from the window choice.
        const QString screen = QGuiApplication::primaryScreen()->name();
        if (!screen.isEmpty()) {
            QTest::newRow("operatorMonitorDisplayCombo") << "operatorMonitorDisplayCombo" << QVariant(screen)
                                                         << QString(K::OperatorMonitorScreen) << screen
                                                         << "operatorMonitorStatusLabel";
        }
    }

    // Returns the dialog instead of storing it, so that a test can hold a second one beside the
    // member.
    std::unique_ptr<ControllerSettingsDialog> openDialog()
    {
        return std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, nullptr, language.get());
    }
    // Searches the dialog member, which must be set. For an unknown name it returns null after a
    // warning; callers use the result unchecked, so the warning is what tells which control was
    // missing.
    QWidget* find(const QString& name) const
    {
        auto* widget = dialog->findChild<QWidget*>(name);
        if (!widget)
            qWarning() << "no control" << name;
        return widget;
    }
    // Writes to the file without going through the dialog, as another part of the program would.
    // An open dialog shows such values only after it has loaded them.
    void store(const QVariantMap& values) { kelmar::test::storeSettings(settingsFile->path(), values); }
    // Gives the value as the text held in the file, so a boolean compares as "true"; the text is
    // empty for a missing key.
    QString storedValue(const QString& key) const { return kelmar::test::storedSetting(settingsFile->path(), key); }

    // Declared so that destruction in reverse order matches cleanup(): dialog, language manager,
    // file.
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<kelmar::UiLanguageManager> language;
    std::unique_ptr<ControllerSettingsDialog> dialog;
};

QTEST_MAIN(SettingsDialogPagesTest)
#include "tst_settingsdialogpages.moc"
