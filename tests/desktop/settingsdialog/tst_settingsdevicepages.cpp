// The device pages of the settings dialog: video output and GPU, audio output on a private
// PulseAudio server, the Roland and ATEM switcher pages, the shortcut keys and the test patterns.
#include "audio/audiooutputdevices.h"
#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcdevicemonitor.h"
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "operations/shortcutsettings.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/testpatterns.h"
#include "support/generatedmedia.h"
#include "support/pulseaudioserver.h"
#include "support/testdeviceprovider.h"
#include "switchers/switchercontroller.h"
#include "switchers/switchermodels.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelmar;

using kelmar::SwitcherControlSettings;
using kelmar::trId;
using kelmar::test::controlValue;
using kelmar::test::setControlValue;
namespace K = kelmar::SettingsKey;

// Each test builds a ControllerSettingsDialog on a settings file of its own, drives the widgets by
// object name, and then checks the widgets, the emitted signals and the file. Values that the
// dialog must find at start are written before open(), because the dialog loads them while it is
// built. Failure cases hold an UnwritableSettings guard and expect an error text and, on several
// pages, a control put back. The sound server and the test device provider are set up once and
// shared, so tests that change the device list empty it again. A second dialog, or a fresh read of
// the file, proves that a value was really saved.
class SettingsDevicePagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The type must be registered before a QSignalSpy can record the settings carried by
        // switcherControlSettingsChanged as a QVariant.
        qRegisterMetaType<SwitcherControlSettings>();
        // When the server does not start, pulseSkip receives the reason. The address goes into the
        // environment before GStreamer is initialised, so that PulseAudio clients of this process
        // connect to the private server and not to the desktop's.
        if (pulse.start(&pulseSkip))
            qputenv("PULSE_SERVER", pulse.address().toUtf8());
        kelmar::test::initTestGStreamer();
        // A provider can only be registered once GStreamer is initialised, so this stays after the
        // call above.
        kelmar::test::registerTestDeviceProvider();
    }
    void init()
    {
        // The settings file comes first, because applyStoredLanguage() two lines below reads the
        // stored language. A fresh file for each test also keeps one test's values out of the
        // next.
        settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
        language = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(language->applyStoredLanguage());
    }
    void cleanup()
    {
        // The dialog was given a pointer to the language manager, so it goes first and the manager
        // second. The settings file is released last, after its users.
        dialog.reset();
        language.reset();
        settingsFile.reset();
        // The application object outlives each test, so the pattern folder set by one test would
        // otherwise still be in force in the next. An invalid QVariant removes the property.
        qApp->setProperty("kelmar.testPatternFolder", QVariant());
    }

    // --- Video output and GPU ---

    void gpuChoicesAreStoredAndAMissingGpuIsKept()
    {
        // The stored adapter is one that the list will not offer, so the page has to add an item
        // for it instead of falling back to the first choice.
        store({{K::GpuAdapterId, "10de:2204:0:a1"}});
        open();
        auto* combo = find<QComboBox>("gpuAdapterComboBox");
        QCOMPARE(combo->currentData().toString(), QString("10de:2204:0:a1"));
        QCOMPARE(combo->currentText(), trId("settings.gpu.missing_choice"));
        // Item 0 is the automatic end of the list: its data is empty, and an empty value is also
        // what gets stored when it is chosen below.
        QCOMPARE(combo->itemData(0).toString(), QString());
        QCOMPARE(find<QLabel>("gpuRuntimeLabel")->text(), QString("GPU output has not started."));

        // Choosing the item that is already chosen saves the same value again.
        emit combo->activated(combo->currentIndex());
        QCOMPARE(stored(K::GpuAdapterId), QString("10de:2204:0:a1"));
        // setCurrentIndex() never emits activated(), which Qt sends for a choice by the user. The
        // test therefore emits it by hand, and without that nothing here would stand for the
        // operator's action.
        combo->setCurrentIndex(0);
        emit combo->activated(0);
        QCOMPARE(stored(K::GpuAdapterId), QString());
        QCOMPARE(combo->currentData().toString(), QString());
        setControlValue(find<QCheckBox>("softwareDecodingCheckBox"), true);
        QCOMPARE(stored(K::SoftwareDecoding), QString("true"));
        // An empty status after a successful save matters, since the same label carries the error
        // in the next step.
        QCOMPARE(find<QLabel>("gpuSaveStatusLabel")->text(), QString());

        // The guard lasts until the end of the test, so the saves from here on fail.
        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        setControlValue(find<QCheckBox>("softwareDecodingCheckBox"), false);
        QCOMPARE(find<QLabel>("gpuSaveStatusLabel")->text(), trId("settings.gpu.save_failed"));
        // The box stands at false after the failed save, although true was the last value written
        // successfully.
        QCOMPARE(controlValue(find<QCheckBox>("softwareDecodingCheckBox")), QVariant(false));
    }

    void videoOutputControlsArePlaced()
    {
        open();
        QWidget* page = dialog->videoOutputPage();
        QVERIFY(page);
        auto* group = find<QGroupBox>("gpuSettingsGroup");
        // The cast relies on the page using a vertical layout, since static_cast checks nothing at
        // run time.
        auto* pageLayout = static_cast<QVBoxLayout*>(page->layout());

        // This widget has no layout and no full screen box, so the GPU group cannot move into it.
        // It stays in the page, with exactly one layout item between the two: with the widget at
        // index 3 the group would be at 5.
        auto* plain = new QWidget(page);
        dialog->setVideoOutputControls(plain);
        QCOMPARE(pageLayout->indexOf(plain) + 2, pageLayout->indexOf(group));

        auto* controls = new QWidget(page);
        auto* controlsLayout = new QVBoxLayout(controls);
        auto* fullScreen = new QCheckBox(controls);
        // The object name is what marks this box as the place after which the GPU group is to be
        // inserted. It must be set before the controls are handed over.
        fullScreen->setObjectName("videoOutputControllerFullScreenCheckBox");
        controlsLayout->addWidget(fullScreen);
        dialog->setVideoOutputControls(controls);
        // With a layout and the named box present, the group changes parent. Index 1 puts it
        // directly below the full screen box at index 0.
        QCOMPARE(group->parentWidget(), controls);
        QCOMPARE(controlsLayout->indexOf(group), 1);
        QCOMPARE(pageLayout->indexOf(controls), pageLayout->count() - 2);
        // Moving a widget into another layout does not by itself change the tab order, so the
        // focus chain is checked separately from the position.
        QCOMPARE(fullScreen->nextInFocusChain(), static_cast<QWidget*>(find<QComboBox>("gpuAdapterComboBox")));
    }

    // --- Audio output ---

    void sameDeviceWarning_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("pfl");
        QTest::addColumn<bool>("warned");
        // An empty program id means the system default, while an empty PFL id means no PFL output
        // at all. That is why the first row warns and the second does not, although the program id
        // is the same in both.
        QTest::newRow("default and PFL default") << "" << "@system-default" << true;
        QTest::newRow("PFL none") << "" << "" << false;
        // This row needs kelmar_test to be the server's default sink, so that a named device and
        // the default resolve to one output. requirePulse() sets the default sink before each such
        // test.
        QTest::newRow("named default and PFL default") << "kelmar_test" << "@system-default" << true;
        // Device ids are compared without regard to case, so these two spellings count as one
        // device.
        QTest::newRow("same device in other case") << "KELMAR_TEST" << "kelmar_test" << true;
        QTest::newRow("two devices") << "kelmar_second" << "kelmar_test" << false;
    }
    void sameDeviceWarning()
    {
        requirePulse();
        QFETCH(QString, program);
        QFETCH(QString, pfl);
        QFETCH(bool, warned);
        // Both ids are stored before open(), since the dialog takes its initial choices from the
        // settings.
        QVERIFY(kelmar::setProgramOutputDeviceId(program));
        QVERIFY(kelmar::setEditPflOutputDeviceId(pfl));
        open();
        waitForDevices();
        // isHidden() reports explicit hiding. isVisible() would be no use here, because it is
        // false for every child of a dialog that is not shown.
        QCOMPARE(!find<QLabel>("audioOutputSameDeviceWarning")->isHidden(), warned);
    }

    void outputDevicesAreSavedAndAVanishedOneIsKept()
    {
        requirePulse();
        // No sink of this name is loaded, so the PFL list has to show a stored device that the
        // server does not report.
        QVERIFY(kelmar::setEditPflOutputDeviceId("kelmar_gone"));
        open();
        waitForDevices();
        auto* program = find<QComboBox>("programOutputDeviceComboBox");
        auto* pfl = find<QComboBox>("editPflOutputDeviceComboBox");
        QCOMPARE(pfl->currentText(), QString::fromUtf8("Unavailable — kelmar_gone"));
        // The PFL list starts with two fixed entries: index 0 has an empty id for no output, and
        // index 1 is the system default.
        QCOMPARE(pfl->itemData(1).toString(), QString("@system-default"));
        QSignalSpy programChanged(dialog.get(), &ControllerSettingsDialog::programOutputDeviceChanged);
        QSignalSpy pflChanged(dialog.get(), &ControllerSettingsDialog::editPflOutputDeviceChanged);

        // Unlike the GPU list, this one saves on a change of index alone, so no activated() has to
        // be emitted.
        program->setCurrentIndex(program->findData("kelmar_second"));
        QCOMPARE(kelmar::programOutputDeviceId(), QString("kelmar_second"));
        QCOMPARE(programChanged.count(), 1);
        QCOMPARE(programChanged.at(0).at(0).toString(), QString("kelmar_second"));
        // Choosing a device only stores and announces it. The state line says it is waiting until
        // setProgramOutputStatus() reports the result.
        QVERIFY(find<QLabel>("programOutputDeviceState")->text().endsWith("Waiting until ON AIR and BGM are stopped."));
        // The list is refilled every second; the vanished device keeps its place.
        QTRY_COMPARE(pfl->currentData().toString(), QString("kelmar_gone"));

        // The first argument is a device id and the second a text id. The label turns the id into
        // the sink's description, here Null Output, and puts the translated message on a second
        // line.
        dialog->setProgramOutputStatus("kelmar_second", "settings.output.applied");
        QCOMPARE(find<QLabel>("programOutputDeviceState")->text(),
                 QString("Current ON AIR output: Null Output\nON AIR output device applied."));
        pfl->setCurrentIndex(0);
        QCOMPARE(kelmar::editPflOutputDeviceId(), QString());
        // The spy has been watching since before the list was refilled, so a count of one also
        // shows that refilling and keeping the vanished device did not announce a change.
        QCOMPARE(pflChanged.count(), 1);

        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        program->setCurrentIndex(program->findData("kelmar_test"));
        QCOMPARE(find<QLabel>("audioOutputSaveStatusLabel")->text(), trId("settings.output.save_failed"));
        // A failed save puts the list back to kelmar_second, the last device stored, and the
        // unchanged signal count shows that nobody was told about kelmar_test.
        QCOMPARE(program->currentData().toString(), QString("kelmar_second"));
        QCOMPARE(programChanged.count(), 1);
        setControlValue(find<QCheckBox>("defaultAudioFallbackCheckBox"), true);
        // The fallback box is put back in the same way: true was asked for and false is shown.
        QCOMPARE(controlValue(find<QCheckBox>("defaultAudioFallbackCheckBox")), QVariant(false));
    }

    void withoutPluginHostTheVstCardIsHidden()
    {
        open();
        QVERIFY(find<QGroupBox>("vstSettingsCard")->isHidden());
        // Hiding a group does not disable what is in it, so the check box is tested on its own.
        QVERIFY(!find<QCheckBox>("useVstPluginsCheckBox")->isEnabled());
    }

    // --- UVC audio mapping ---

    void camerasArePairedWithAudioInputs()
    {
        using kelmar::test::TestDevice;
        // Cameras are told apart by device.path, which is also the key of their mapping. The
        // display name may repeat.
        const auto camera = [](const char* name, const char* path) {
            return TestDevice{name, "Video/Source", QString("props, device.api=v4l2, device.path=%1").arg(path), {}, false};
        };
        // Audio inputs carry an explicit id, which is the value that a mapping stores.
        const auto input = [](const char* name, const char* id) {
            return TestDevice{name, "Audio/Source", "props, device.class=sound, is-default=false", id, false};
        };
        kelmar::test::setTestDevices({camera("Studio Cam", "/dev/video1"), camera("Studio Cam", "/dev/video2"),
                                      camera("Desk Cam", "/dev/video3"), input("Mic A", "input.a"),
                                      input("Mic B", "input.b")});
        UvcDeviceMonitor cameras(nullptr, kelmar::test::kTestDeviceProviderFactory);
        AudioInputDeviceMonitor inputs(nullptr, kelmar::test::kTestDeviceProviderFactory);
        UvcAudioMappingStore store;
        // The monitors learn about devices asynchronously. The dialog is built only after both
        // lists are complete, so the checks right after its construction need no waiting.
        QTRY_COMPARE(cameras.devices().size(), 3);
        QTRY_COMPARE(inputs.devices().size(), 2);
        // The mapping is stored for the second of two cameras with the same name, which shows that
        // lookup goes by path and not by label.
        QVERIFY(store.setAudioDeviceId("/dev/video2", "input.b"));
        // No input has this id, so the row must show the stored id as unavailable rather than as
        // No Audio.
        QVERIFY(store.setAudioDeviceId("/dev/video3", "input.gone"));
        dialog = std::make_unique<ControllerSettingsDialog>(&cameras, &inputs, &store, nullptr, language.get());
        // Rows are in name order, so Desk Cam leads although it was listed third. Cameras that
        // share a name get a number: /dev/video1 and /dev/video2 become (1) and (2).
        QCOMPARE(rowLabels(), (QStringList{"Desk Cam", "Studio Cam (1)", "Studio Cam (2)"}));
        QCOMPARE(mappingCombo("/dev/video1")->currentText(), QString("No Audio"));
        QCOMPARE(mappingCombo("/dev/video2")->currentText(), QString("Mic B"));
        QCOMPARE(mappingCombo("/dev/video3")->currentText(), QString("Unavailable audio input (input.gone)"));
        auto* status = find<QLabel>("uvcAudioMappingStatusLabel");
        QCOMPARE(status->text(), QString("Mappings are saved automatically."));

        setControlValue(mappingCombo("/dev/video1"), "input.a");
        QCOMPARE(store.audioDeviceId("/dev/video1"), QString("input.a"));
        // The entry with empty data is No Audio. Choosing it removes the key from the file, as the
        // contains() check below shows, instead of leaving an empty value behind.
        setControlValue(mappingCombo("/dev/video2"), QString());
        QCOMPARE(store.audioDeviceId("/dev/video2"), QString());
        QVERIFY(!QSettings(settingsFile->path(), QSettings::IniFormat).contains(UvcAudioMappingStore::settingsKey("/dev/video2")));

        // A camera leaves while the dialog is open: the rows follow and keep every stored choice.
        kelmar::test::setTestDevices({camera("Studio Cam", "/dev/video1"), camera("Desk Cam", "/dev/video3"),
                                      input("Mic A", "input.a"), input("Mic B", "input.b")});
        // With one Studio Cam left the number is dropped, so labels depend on the whole list and
        // must be worked out again whenever it changes.
        QTRY_COMPARE(rowLabels(), (QStringList{"Desk Cam", "Studio Cam"}));
        QCOMPARE(mappingCombo("/dev/video1")->currentData().toString(), QString("input.a"));

        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        setControlValue(mappingCombo("/dev/video1"), "input.b");
        QCOMPARE(status->text(), QString("The UVC audio mapping could not be saved."));
        QVERIFY(status->property("error").toBool());
        // After the failed save the list shows neither the new input.b nor input.a, which was
        // stored before: its current value is empty.
        QCOMPARE(mappingCombo("/dev/video1")->currentData().toString(), QString());
        // The device list belongs to the provider registered once for the whole run, and cleanup()
        // does not touch it, so it is emptied here.
        kelmar::test::setTestDevices({});
    }

    void withoutCamerasOrMonitors()
    {
        // Without a camera monitor the page still shows its empty-list label, and the status names
        // the missing camera monitor.
        open();
        QVERIFY(find<QLabel>("noUvcDevicesLabel"));
        QCOMPARE(find<QLabel>("uvcAudioMappingStatusLabel")->text(), trId("settings.audio.uvc_monitor_unavailable"));
        kelmar::test::setTestDevices({});
        UvcDeviceMonitor cameras(nullptr, kelmar::test::kTestDeviceProviderFactory);
        // The monitor becomes available asynchronously. Building the dialog earlier could still
        // give the first message instead of the one expected below.
        QTRY_VERIFY(cameras.isAvailable());
        // Now there is a camera monitor without cameras, but no input monitor. The empty-list
        // label is the same as before, and only the status text tells the two cases apart.
        dialog = std::make_unique<ControllerSettingsDialog>(&cameras, nullptr, nullptr, nullptr, language.get());
        QVERIFY(find<QLabel>("noUvcDevicesLabel"));
        QCOMPARE(find<QLabel>("uvcAudioMappingStatusLabel")->text(), trId("settings.audio.input_monitor_unavailable"));
        QVERIFY(find<QLabel>("uvcAudioMappingStatusLabel")->property("error").toBool());
    }

    // --- Switchers ---

    void rolandControlsAreSavedAndShownAgain_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value");
        // An empty key means that the value has no settings key of its own but is part of the
        // model's connection profile. The test then reads it back through profileMember().
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        const auto row = [](const char* name, int model, const char* control, const QVariant& value, const char* key,
                            const char* stored) {
            QTest::newRow(name) << model << QString(control) << value << QString(key) << QString(stored);
        };
        // The last column is the text found in the file, so booleans and numbers are written here
        // as strings.
        row("enable", 0, "rolandV8HdEnabledCheckBox", true, K::RolandEnabled, "true");
        row("V-8HD source", 0, "rolandV8HdSourceSpinBox", 6, K::V8HdSourceNumber, "6");
        row("V-8HD take program", 0, "rolandTakeProgramWhenOnAirCheckBox", true, K::V8HdTakeProgramWhenOnAir, "true");
        row("V-8HD take ON AIR", 0, "rolandTakeOnAirWhenProgramSelectedCheckBox", true,
            K::V8HdTakeOnAirWhenProgramSelected, "true");
        row("V-8HD FTB", 0, "rolandFtbFollowsProgramCheckBox", true, K::V8HdFtbFollowsProgram, "true");
        row("VR-50HD host", 1, "rolandHostEdit", QString("192.168.2.20"), K::Vr50HdHost, "192.168.2.20");
        row("VR-50HD port", 1, "rolandPortSpinBox", 8100, K::Vr50HdPort, "8100");
        row("VR-50HD source", 1, "rolandV8HdSourceSpinBox", 3, K::Vr50HdSourceNumber, "3");
        // The model is stored by its text key and not by its number: choosing 3 writes v160hd.
        row("model", 3, "rolandModelComboBox", 3, K::RolandModel, "v160hd");
        row("V-1HD+ serial port", 6, "rolandSerialEdit", QString("ttyUSB0"), "", "ttyUSB0");
        row("V-1HD+ baud", 6, "rolandBaudCombo", 115200, "", "115200");
        row("V-1HD MIDI id", 8, "rolandMidiIdSpin", 5, "", "5");
        row("V-600UHD password", 2, "rolandPasswordEdit", QString("ab12"), "", "ab12");
    }
    void rolandControlsAreSavedAndShownAgain()
    {
        QFETCH(int, model);
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        // The model is stored first so that the dialog opens with the fields of that model. The
        // model row is left out, because there the choice itself is the edit under test.
        if (control != "rolandModelComboBox")
            store({{K::RolandModel, QString::fromLatin1(kelmar::switcherModelById(model).key)}});
        open();
        QSignalSpy saved(dialog.get(), &ControllerSettingsDialog::switcherControlSettingsChanged);
        setSwitcherControl(control, value);
        // One edit must give exactly one save. A count of two would mean that updating the page
        // after the save had triggered another one.
        QCOMPARE(saved.count(), 1);
        // The fetched column named stored hides the member function of the same name, hence the
        // explicit this in the call below.
        if (!key.isEmpty())
            QCOMPARE(this->stored(key), stored);
        else
            QCOMPARE(profileMember(model, control), stored);

        // The second dialog reads the file from scratch while the first is still open, so it can
        // only show the value if it was written. Comparing the complete settings also catches a
        // side effect on some other field.
        const std::unique_ptr<ControllerSettingsDialog> second = makeDialog();
        QCOMPARE(controlValue(second->findChild<QWidget*>(control)), value);
        QCOMPARE(second->switcherControlSettings(), dialog->switcherControlSettings());

        // The file is changed behind the open dialog's back, and reloadFromSettings() has to pick
        // the change up. The key vr4hd belongs to model 10.
        store({{K::RolandModel, "vr4hd"}});
        dialog->reloadFromSettings();
        QCOMPARE(find<QComboBox>("rolandModelComboBox")->currentData().toInt(), 10);
    }

    // Switching from one model to another and back shows the first model's edits again.
    void modelEditsAreFiledUnderTheirModel()
    {
        open();
        auto* model = find<QComboBox>("rolandModelComboBox");
        setControlValue(model, 3);
        setSwitcherControl("rolandHostEdit", QString("10.0.0.7"));
        // Source 12 fits this model's range of 16 but not the range of the next one, which makes
        // any mix-up of value and range visible.
        setSwitcherControl("rolandV8HdSourceSpinBox", 12);
        QCOMPARE(find<QSpinBox>("rolandV8HdSourceSpinBox")->maximum(), 16);
        setControlValue(model, 6);
        QCOMPARE(find<QLineEdit>("rolandHostEdit")->text(), QString());
        // The value 1 is the new model's own. Had the 12 merely been cut to the new maximum, it
        // would read 4 here.
        QCOMPARE(find<QSpinBox>("rolandV8HdSourceSpinBox")->value(), 1);
        QCOMPARE(find<QSpinBox>("rolandV8HdSourceSpinBox")->maximum(), 4);
        // The serial speed of a model that has not been edited is 38400.
        QCOMPARE(controlValue(find<QComboBox>("rolandBaudCombo")), QVariant(38400));
        setControlValue(model, 3);
        QCOMPARE(find<QLineEdit>("rolandHostEdit")->text(), QString("10.0.0.7"));
        // On the way back the range has to grow before the value is set: a spin box that still
        // ended at 4 would turn the 12 into 4.
        QCOMPARE(find<QSpinBox>("rolandV8HdSourceSpinBox")->value(), 12);
        // The address is checked in the file too, filed under model 3 although model 6 was
        // selected in between.
        QCOMPARE(profileMember(3, "rolandHostEdit"), QString("10.0.0.7"));
    }

    void modelShapesThePage_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("inputs");
        // This column is the longest password the model takes, and 0 means that the field is
        // hidden.
        QTest::addColumn<int>("password");
        QTest::addColumn<bool>("lan");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<bool>("midi");
        // This column says whether the fade-to-black option can be used. Where it is false the box
        // stays on the page but is disabled.
        QTest::addColumn<bool>("fade");
        QTest::newRow("V-8HD") << 0 << 8 << 0 << false << false << false << true;
        QTest::newRow("VR-50HD MK II") << 1 << 4 << 0 << true << false << false << true;
        QTest::newRow("V-600UHD") << 2 << 8 << 4 << true << false << false << true;
        QTest::newRow("V-160HD") << 3 << 16 << 4 << true << false << false << false;
        QTest::newRow("V-80HD") << 4 << 8 << 8 << true << false << false << false;
        QTest::newRow("V-1HD+") << 6 << 4 << 0 << false << true << false << true;
        QTest::newRow("V-1HD") << 8 << 4 << 0 << false << false << true << true;
    }
    void modelShapesThePage()
    {
        QFETCH(int, model);
        QFETCH(int, inputs);
        QFETCH(int, password);
        QFETCH(bool, lan);
        QFETCH(bool, serial);
        QFETCH(bool, midi);
        QFETCH(bool, fade);
        open();
        setControlValue(find<QComboBox>("rolandModelComboBox"), model);
        QCOMPARE(find<QSpinBox>("rolandV8HdSourceSpinBox")->maximum(), inputs);
        QCOMPARE(!find<QWidget>("rolandLanSettings")->isHidden(), lan);
        QCOMPARE(!find<QLineEdit>("rolandPasswordEdit")->isHidden(), password > 0);
        // A hidden password field has no length to check, so the limit is compared only for models
        // that have one.
        if (password > 0)
            QCOMPARE(find<QLineEdit>("rolandPasswordEdit")->maxLength(), password);
        QCOMPARE(!find<QWidget>("rolandSerialSettings")->isHidden(), serial);
        QCOMPARE(!find<QWidget>("rolandMidiSettings")->isHidden(), midi);
        // The MIDI id of a model that has not been edited is 16.
        if (midi)
            QCOMPARE(find<QSpinBox>("rolandMidiIdSpin")->value(), 16);
        auto* ftb = find<QCheckBox>("rolandFtbFollowsProgramCheckBox");
        QCOMPARE(ftb->isEnabled(), fade);
        // A disabled box explains itself in its tool tip. The tip must be empty again when the
        // option is usable, so both directions are compared.
        QCOMPARE(ftb->toolTip(), fade ? QString() : trId("switcher.trial.no_fade"));
        const QString hint = find<QLabel>("rolandHintLabel")->text();
        QVERIFY(hint.contains(kelmar::switcherInputRangeText(model)));
        QCOMPARE(hint.endsWith(trId("switcher.trial.no_fade")), !fade);
        // Each model in the rows except number 0 carries the trial mark at the end of its name.
        QCOMPARE(find<QComboBox>("rolandModelComboBox")->currentText().endsWith(" — trial"), model != 0);
    }

    void rolandAndAtemAreExclusive()
    {
        // The ATEM source and fade values are set to something other than a default, so that a
        // save which lost them would be noticed.
        store({{K::AtemEnabled, true}, {K::AtemSourceNumber, 7}, {K::AtemFtbFollowsProgram, true}});
        open();
        // Without the add-on there is no ATEM entry, yet its values travel through every save.
        QVERIFY(!navigationIds().contains("atem"));
        QVERIFY(find<QLabel>("switcherExclusiveLabel")->isHidden());
        QVERIFY(find<QCheckBox>("rolandV8HdEnabledCheckBox")->toolTip().isEmpty());
        QSignalSpy saved(dialog.get(), &ControllerSettingsDialog::switcherControlSettingsChanged);
        setSwitcherControl("rolandV8HdEnabledCheckBox", true);
        // Turning one switcher on and the other off is a single change, so the listener never gets
        // a state in which both are enabled.
        QCOMPARE(saved.count(), 1);
        const auto written = saved.at(0).at(0).value<SwitcherControlSettings>();
        QVERIFY(written.rolandEnabled);
        QVERIFY(!written.atemEnabled);
        QCOMPARE(stored(K::AtemEnabled), QString("false"));
        // Only the enable flag of the ATEM is cleared. Its source 7 and its fade option are
        // written back unchanged.
        QCOMPARE(stored(K::AtemSourceNumber), QString("7"));
        QCOMPARE(stored(K::AtemFtbFollowsProgram), QString("true"));
        // The ATEM box does nothing without the add-on.
        setControlValue(find<QCheckBox>("atemEnabledCheckBox"), true);
        // The count is still one, from the Roland edit, so ticking the ATEM box neither saved nor
        // announced anything.
        QCOMPARE(saved.count(), 1);
    }

    void fieldsTheProfileRulesWouldDropAreRefused_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("host name") << 1 << "rolandHostEdit" << "switcher.local" << "settings.switcher.invalid_host";
        QTest::newRow("IPv6 host") << 1 << "rolandHostEdit" << "fe80::1" << "settings.switcher.invalid_host";
        // A serial port may be given by its bare name, as ttyUSB0 is elsewhere. A path outside
        // /dev and a name containing a blank are refused.
        QTest::newRow("path out of /dev") << 6 << "rolandSerialEdit" << "/tmp/ttyS0" << "settings.switcher.invalid_serial_port";
        QTest::newRow("blank in a port") << 6 << "rolandSerialEdit" << "tty S0" << "settings.switcher.invalid_serial_port";
    }
    void fieldsTheProfileRulesWouldDropAreRefused()
    {
        QFETCH(int, model);
        QFETCH(QString, control);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // The model decides whether the network or the serial fields are in use, so it is stored
        // before the dialog opens.
        store({{K::RolandModel, QString::fromLatin1(kelmar::switcherModelById(model).key)}});
        open();
        // The bytes are taken after open(), so that the comparison covers the refused edit alone.
        // Comparing the whole file also rules out a rewrite of other keys.
        const QByteArray before = kelmar::test::fileBytes(settingsFile->path());
        QSignalSpy saved(dialog.get(), &ControllerSettingsDialog::switcherControlSettingsChanged);
        setSwitcherControl(control, text);
        QCOMPARE(saved.count(), 0);
        QCOMPARE(kelmar::test::fileBytes(settingsFile->path()), before);
        auto* status = find<QLabel>("switcherStatusLabel");
        QCOMPARE(status->text(), trId(message.toLatin1().constData()));
        QVERIFY(status->property("error").toBool());
        // The refused text is replaced by the stored value, which is empty because only the model
        // was written.
        QCOMPARE(find<QLineEdit>(control)->text(), QString());
        // The dialog's copy in memory must match the file as well, otherwise the refused text
        // could be written along with the next valid edit.
        QCOMPARE(kelmar::selectedSwitcherProfile(dialog->switcherControlSettings()),
                 kelmar::selectedSwitcherProfile(kelmar::readSwitcherControlSettings()));
    }

    // After a failed save the stored copy and the controls are what the file holds: the main
    // controller hands that copy to the switcher once the dialog closes.
    void failedSwitcherSaveShowsTheFileAgain()
    {
        open();
        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        QSignalSpy saved(dialog.get(), &ControllerSettingsDialog::switcherControlSettingsChanged);
        setSwitcherControl("rolandV8HdEnabledCheckBox", true);
        // A second edit after the first failure shows that the rejected enable flag is not carried
        // along in the dialog's copy.
        setSwitcherControl("rolandV8HdSourceSpinBox", 5);
        QCOMPARE(saved.count(), 0);
        // The Roland and ATEM pages share one save, so both status labels report its failure.
        for (const char* name : {"switcherStatusLabel", "atemSaveStatusLabel"}) {
            QCOMPARE(find<QLabel>(name)->text(), trId("settings.switcher.save_failed"));
            QVERIFY(find<QLabel>(name)->property("error").toBool());
        }
        // Nothing was stored before the guard, so what the file holds equals a default-constructed
        // settings object, with source 1 and both switchers off.
        QCOMPARE(dialog->switcherControlSettings(), SwitcherControlSettings());
        QVERIFY(!find<QCheckBox>("rolandV8HdEnabledCheckBox")->isChecked());
        QCOMPARE(find<QSpinBox>("rolandV8HdSourceSpinBox")->value(), 1);
    }

    void connectionLabelsFollowTheController()
    {
        kelmar::SwitcherController controller;
        dialog = std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, &controller, language.get());
        auto* label = find<QLabel>("rolandConnectionLabel");
        QVERIFY(find<QPushButton>("rolandCheckButton")->isEnabled());
        QCOMPARE(label->text(), QString("Disabled"));
        // The label also carries its state in the properties enabled and ready, which are checked
        // here independently of the translated text.
        QCOMPARE(label->property("enabled").toBool(), false);
        // The controller has reported nothing yet, so enabling alone takes the label from Disabled
        // to No Connection.
        setSwitcherControl("rolandV8HdEnabledCheckBox", true);
        QCOMPARE(label->text(), QString("No Connection"));
        // While there is no connection, the detail text from the controller appears as the tool
        // tip.
        controller.reportConnectionState(false, "No MIDI port named V-8HD");
        QCOMPARE(label->toolTip(), QString("No MIDI port named V-8HD"));
        controller.reportConnectionState(true, "V-8HD");
        QCOMPARE(label->text(), QString("Ready"));
        QCOMPARE(label->property("ready").toBool(), true);
        // The detail passed with a good connection is not shown, and the earlier failure reason
        // must be gone.
        QVERIFY(label->toolTip().isEmpty());

        // This dialog has no controller. It finds the Roland already enabled in the file and so
        // shows No Connection, not Disabled, and the check button has nothing to act on.
        const std::unique_ptr<ControllerSettingsDialog> without = makeDialog();
        QVERIFY(!without->findChild<QPushButton*>("rolandCheckButton")->isEnabled());
        QCOMPARE(without->findChild<QLabel*>("rolandConnectionLabel")->text(), QString("No Connection"));
    }

    // --- Shortcut keys ---

    void shortcutsAreValidatedThenStored()
    {
        open();
        QSignalSpy changed(dialog.get(), &ControllerSettingsDialog::shortcutsChanged);
        auto* status = find<QLabel>("shortcutsStatusLabel");
        // The suffix _2 is the action's second key field, so the first binding stays in place.
        press("shortcut_TakeOnAir_2", Qt::Key_F9);
        press("shortcut_OffAir_2", Qt::Key_F9);
        find<QPushButton>("saveShortcutsButton")->click();
        // A conflict stops the whole save: no signal is sent, and the message names both actions
        // and the shared key.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(status->text(), kelmar::fillPlaceholders(trId("settings.shortcuts.conflict"),
                                                          {"ON AIR selected item / OFF AIR : F9"}));

        // This replaces F9 and so ends the first conflict, but the combination is reserved, which
        // is refused with the same message and the word reserved as the other party.
        press("shortcut_OffAir_2", Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        find<QPushButton>("saveShortcutsButton")->click();
        QCOMPARE(status->text(),
                 kelmar::fillPlaceholders(trId("settings.shortcuts.conflict"), {"OFF AIR / reserved : Ctrl+Alt+S"}));

        // A second combination replaces the first.
        press("shortcut_OffAir_2", Qt::Key_F10);
        press("shortcut_OffAir_2", Qt::Key_F11, Qt::ShiftModifier);
        // A QKeySequenceEdit normally gathers several presses into one sequence, which would read
        // F10, Shift+F11 here. The exact comparison shows that only the last press is kept.
        QCOMPARE(find<QKeySequenceEdit>("shortcut_OffAir_2")->keySequence(), QKeySequence("Shift+F11"));
        find<QKeySequenceEdit>("shortcut_SelectItem3_1")->clear();
        find<QPushButton>("saveShortcutsButton")->click();
        QCOMPARE(status->text(), trId("settings.shortcuts.saved"));
        QCOMPARE(changed.count(), 1);
        const QJsonObject bindings = storedShortcuts();
        // last() picks the binding from the second key field.
        QCOMPARE(bindings.value("OffAir").toArray().last().toString(), QString("Shift+F11"));
        QCOMPARE(bindings.value("TakeOnAir").toArray().last().toString(), QString("F9"));
        // Clearing the action's key must survive loading: its default, 3, does not come back for
        // an action that was deliberately left empty.
        QCOMPARE(bindings.value("SelectItem3").toArray(), QJsonArray());

        {
            // The block limits the guard, so that the file can be read again afterwards.
            const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
            press("shortcut_OffAir_2", Qt::Key_F12);
            find<QPushButton>("saveShortcutsButton")->click();
            QCOMPARE(status->text(), trId("settings.manage.failed"));
            QVERIFY(status->property("error").toBool());
            QCOMPARE(changed.count(), 1);
        }
        // The failed F12 left the previous binding in the file.
        QCOMPARE(storedShortcuts().value("OffAir").toArray().last().toString(), QString("Shift+F11"));

        const QByteArray before = kelmar::test::fileBytes(settingsFile->path());
        // Reset only fills the editors with the defaults and marks them as pending. It needs a
        // click on save to reach the file.
        find<QPushButton>("resetShortcutsButton")->click();
        QCOMPARE(status->text(), trId("settings.shortcuts.pending"));
        QCOMPARE(find<QKeySequenceEdit>("shortcut_SelectItem3_1")->keySequence(), QKeySequence("3"));
        // Closing the dialog must drop the pending reset, so the file is compared only after the
        // destructor has run.
        dialog.reset();
        QCOMPARE(kelmar::test::fileBytes(settingsFile->path()), before);
    }

    void shortcutRowsAreLabelled()
    {
        open();
        auto* table = find<QTableWidget>("shortcutBindingsTable");
        // The cast gives both sides of QCOMPARE the same type, since rowCount() returns int.
        QCOMPARE(table->rowCount(), int(kelmar::shortcutSettings::shortcutActionTable().size()));
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() == "Select item 7") {
                // Column 0 holds the label and the key fields follow, so column 2 is the second
                // field. That is where the _2 in its name and the 2 in its accessible name come
                // from.
                auto* editor = qobject_cast<QKeySequenceEdit*>(table->cellWidget(row, 2));
                QCOMPARE(editor->objectName(), QString("shortcut_SelectItem7_2"));
                QCOMPARE(editor->accessibleName(), QString("Select item 7 2"));
                return;
            }
        }
        // The loop returns as soon as the row is found and checked, so this line is reached only
        // when no label matched.
        QFAIL("no row for SelectItem7");
    }

    // --- Test patterns ---

    void testPatternsFollowTheCatalogueAndTheOperator()
    {
        QTemporaryDir assets;
        // Only plain file names count as catalogue entries: the path with a folder, the empty
        // string and the number are skipped, which leaves bars.png and tone.wav.
        QVERIFY(kelmar::test::writeFile(assets.filePath("catalog.json"),
                                        R"(["bars.png", "tone.wav", "sub/skip.png", "", 7])"));
        // The folder is set before open(), so that the dialog builds its list from this catalogue.
        qApp->setProperty("kelmar.testPatternFolder", assets.path());
        QTemporaryDir media;
        QVERIFY(kelmar::test::writeStill(media.filePath("SLATE.PNG"), 64, 36, 0x336699));
        QVERIFY(kelmar::test::writeStill(media.filePath("logo.png"), 64, 36, 0x993366));
        QVERIFY(kelmar::test::writeFile(media.filePath("anim.gif"), "GIF89a"));
        open();
        auto* list = find<QListWidget>("testPatternList");
        QCOMPARE(texts(list), (QStringList{"bars.png", "tone.wav"}));
        QSignalSpy changed(dialog.get(), &ControllerSettingsDialog::testPatternsChanged);

        // Upper-case PNG accepted, GIF named as rejected, a file chosen twice added once.
        chooseFiles({media.filePath("SLATE.PNG"), media.filePath("anim.gif"), media.filePath("SLATE.PNG"),
                     media.filePath("logo.png")});
        QCOMPARE(texts(list), (QStringList{"bars.png", "tone.wav", "SLATE.PNG", "logo.png"}));
        QCOMPARE(find<QLabel>("testPatternStatus")->text(), QString("Could not register: anim.gif"));
        // Two files were added in one go, and the change is announced once for the whole
        // selection.
        QCOMPARE(changed.count(), 1);
        chooseFiles({media.filePath("logo.png")});
        QCOMPARE(list->count(), 4);
        // The operator's files are stored by canonical path, with links resolved, so the expected
        // path has to be resolved in the same way.
        QCOMPARE(storedPatterns().last(), QFileInfo(media.filePath("logo.png")).canonicalFilePath());

        // Row 3 is the last of four, so there is nowhere further down to go.
        list->setCurrentRow(3);
        QVERIFY(!find<QPushButton>("test_patterns.down")->isEnabled());
        find<QPushButton>("test_patterns.up")->click();
        QCOMPARE(texts(list), (QStringList{"bars.png", "tone.wav", "logo.png", "SLATE.PNG"}));
        // The selection moves with the entry, from row 3 to row 2, so that repeated clicks keep
        // moving the same file.
        QCOMPARE(list->currentRow(), 2);
        list->setCurrentRow(0);
        QVERIFY(!find<QPushButton>("test_patterns.up")->isEnabled());
        find<QPushButton>("test_patterns.remove")->click();
        QCOMPARE(texts(list), (QStringList{"tone.wav", "logo.png", "SLATE.PNG"}));
        find<QPushButton>("test_patterns.restore")->click();
        // Restoring adds the missing built-in pattern at the end, not at its old place, and leaves
        // the operator's files and their order alone.
        QCOMPARE(texts(list), (QStringList{"tone.wav", "logo.png", "SLATE.PNG", "bars.png"}));
        // Built-in patterns are stored with the prefix builtin: instead of a path, which keeps
        // them independent of the folder they are read from.
        QCOMPARE(storedPatterns().first(), QString("builtin:tone.wav"));

        const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
        list->setCurrentRow(0);
        find<QPushButton>("test_patterns.remove")->click();
        QCOMPARE(find<QLabel>("testPatternStatus")->text(), trId("test_patterns.save_failed"));
        // The removal is undone when it cannot be saved, so the list still has its four entries.
        QCOMPARE(list->count(), 4);
    }

    void emptyStoredPatternListStaysEmpty()
    {
        QTemporaryDir assets;
        QVERIFY(kelmar::test::writeFile(assets.filePath("catalog.json"), R"(["bars.png"])"));
        qApp->setProperty("kelmar.testPatternFolder", assets.path());
        {
            // The inner block destroys the QSettings object, which writes pending values to the
            // file before the dialog reads it.
            QSettings settings(settingsFile->path(), QSettings::IniFormat);
            QVERIFY(saveTestPatternEntries(settings, {"builtin:bars.png"}));
        }
        open();
        auto* list = find<QListWidget>("testPatternList");
        list->setCurrentRow(0);
        find<QPushButton>("test_patterns.remove")->click();
        QCOMPARE(list->count(), 0);
        // With no entry left there is no current row, and the path label must not keep the text of
        // the removed pattern.
        QCOMPARE(list->currentRow(), -1);
        QVERIFY(find<QLabel>("testPatternPath")->text().isEmpty());
        const std::unique_ptr<ControllerSettingsDialog> again = makeDialog();
        // A stored empty list differs from having stored nothing: in the latter case the catalogue
        // would have filled the list with bars.png.
        QCOMPARE(again->findChild<QListWidget*>("testPatternList")->count(), 0);
    }

private:
    // Stands for a dialog without monitors, mapping store or switcher controller. Tests that need
    // one of these build the dialog themselves. It must be called after init(), which creates the
    // language manager.
    std::unique_ptr<ControllerSettingsDialog> makeDialog()
    {
        return std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, nullptr, language.get());
    }
    // The assignment destroys an earlier dialog, so widget pointers taken from it are no longer
    // valid afterwards.
    void open() { dialog = makeDialog(); }
    // Looks up a widget anywhere below the current dialog by object name and type. The default
    // type matches any widget, and the warning names the one that was not found.
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        T* widget = dialog->findChild<T*>(name);
        if (!widget)
            qWarning() << "no widget" << name;
        return widget;
    }
    QStringList navigationIds() const
    {
        auto* list = find<QListWidget>("settingsNavigationList");
        QStringList ids;
        for (int row = 0; row < list->count(); ++row)
            ids << list->item(row)->data(Qt::UserRole).toString();
        return ids;
    }
    // Writes to the file directly, past the dialog. An open dialog takes such values in only
    // through reloadFromSettings().
    void store(const QVariantMap& values) { kelmar::test::storeSettings(settingsFile->path(), values); }
    QString stored(const QString& key) const { return kelmar::test::storedSetting(settingsFile->path(), key); }
    QComboBox* mappingCombo(const QString& path) const
    {
        // The lists of all camera rows share one object name, so the row is recognised by the
        // device path kept as a property. Tests look it up anew after each change of devices
        // instead of keeping the pointer.
        for (QComboBox* combo : dialog->findChildren<QComboBox*>("uvcAudioDeviceComboBox")) {
            if (combo->property("uvcDevicePath").toString() == path)
                return combo;
        }
        return nullptr;
    }
    QStringList rowLabels() const
    {
        QStringList labels;
        // The label is the first item in the layout that holds the row's list, so this depends on
        // the order of widgets within a row.
        for (QComboBox* combo : dialog->findChildren<QComboBox*>("uvcAudioDeviceComboBox"))
            labels << qobject_cast<QLabel*>(combo->parentWidget()->layout()->itemAt(0)->widget())->text();
        return labels;
    }
    QString profileMember(int model, const QString& control) const
    {
        // The profile is read from the file and not from the dialog. For a model without a stored
        // profile, value() gives a default one, so a missing save appears as a default value.
        const kelmar::SwitcherConnectionProfile profile =
            kelmar::readSwitcherControlSettings().rolandProfiles.value(kelmar::switcherModelById(model).key);
        if (control == "rolandSerialEdit")
            return profile.serialPort;
        if (control == "rolandBaudCombo")
            return QString::number(profile.baudRate);
        if (control == "rolandMidiIdSpin")
            return QString::number(profile.midiDeviceId);
        if (control == "rolandPasswordEdit")
            return profile.password;
        // Control names not handled above end here, so for a new profile field a branch has to be
        // added or the host would be compared instead.
        return profile.host;
    }
    // Line edits and the port spin box save when editing finishes, as when the operator leaves them.
    void setSwitcherControl(const QString& name, const QVariant& value)
    {
        QWidget* control = find(name);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // setText() does not emit editingFinished(), so the signal is emitted by hand to start
            // the save.
            edit->setText(value.toString());
            emit edit->editingFinished();
        } else if (name == "rolandPortSpinBox") {
            // The port box needs the same treatment, while the other spin boxes save through the
            // value change made by setControlValue() and must not get a second signal.
            qobject_cast<QSpinBox*>(control)->setValue(value.toInt());
            emit qobject_cast<QSpinBox*>(control)->editingFinished();
        } else {
            setControlValue(control, value);
        }
    }
    void press(const QString& editor, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(find<QKeySequenceEdit>(editor), key, modifiers);
    }
    QJsonObject storedShortcuts() const
    {
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        // Uses the program's own loader, so a test sees the bindings that the next start would
        // see.
        return kelmar::shortcutSettings::loadShortcutBindings(settings);
    }
    QStringList storedPatterns() const
    {
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        return readTestPatternEntries(settings);
    }
    static QStringList texts(QListWidget* list)
    {
        QStringList result;
        for (int row = 0; row < list->count(); ++row)
            result << list->item(row)->text();
        return result;
    }
    // Answers Qt's own file dialog with the files, as an operator would type them.
    void chooseFiles(const QStringList& files)
    {
        // The click at the end blocks inside the modal dialog's event loop, so the answer has to
        // be armed beforehand. The timer fires within that nested loop.
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        // Capturing the locals by reference works because click() returns only after the dialog
        // has closed, and the timer is destroyed together with them.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!fileDialog || !fileDialog->isVisible()) {
                // If no visible file dialog has appeared within 20 seconds, whatever modal window
                // is open gets closed. The click then returns and the test fails instead of
                // hanging.
                if (waited.hasExpired(20000) && QApplication::activeModalWidget())
                    QApplication::activeModalWidget()->close();
                return;
            }
            // Stopping first keeps a later tick from answering the same dialog again while it
            // closes.
            poll.stop();
            // Qt's dialog takes several names in one field when each is in quotation marks and
            // blanks stand between them.
            QStringList quoted;
            for (const QString& file : files)
                quoted << '"' + file + '"';
            // The object name fileNameEdit is set inside Qt's own widget dialog. A native dialog
            // of the platform would have no such field.
            fileDialog->findChild<QLineEdit*>("fileNameEdit")->setText(quoted.join(' '));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
        poll.start(10);
        find<QPushButton>("test_patterns.add")->click();
    }
    void waitForDevices()
    {
        // The device list arrives asynchronously. kelmar_second, the sink loaded by
        // requirePulse(), serves as the sign that the server's devices are in the list.
        QTRY_VERIFY_WITH_TIMEOUT(find<QComboBox>("programOutputDeviceComboBox")->findData("kelmar_second") >= 0, 20000);
    }
    void requirePulse()
    {
        if (!pulse.isRunning())
            QSKIP(qPrintable(pulseSkip));
        // The server lives for the whole run, so the second sink is loaded by the first test that
        // needs it and found by the later ones.
        if (!pulse.names("sinks").contains("kelmar_second"))
            QVERIFY(pulse.loadModule("module-null-sink", "sink_name=kelmar_second") >= 0);
        // The default is set again for each test, because the expected warnings depend on which
        // sink it is.
        QVERIFY(pulse.setDefaultSink(kelmar::test::PulseAudioServer::kNullSinkName));
    }

    // The server and the skip reason last for the whole run, unlike the three pointers below,
    // which init() and cleanup() renew for each test.
    kelmar::test::PulseAudioServer pulse;
    QString pulseSkip;
    // These three are declared in the order in which they depend on each other. Members are
    // destroyed in reverse, so the dialog would go first here too, as in cleanup().
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<kelmar::UiLanguageManager> language;
    std::unique_ptr<ControllerSettingsDialog> dialog;
};

// The macro creates the QApplication that the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(SettingsDevicePagesTest)
#include "tst_settingsdevicepages.moc"
