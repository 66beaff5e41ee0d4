/*
 * Drives the MIDI settings page against a scripted backend with a single port and checks the
 * binding table, the status line and the settings file. A case may seed the file with writeMidi,
 * then startPage builds the input and the page, and chooseDevice connects the port. Raw messages
 * sent through the backend reach the page by way of MidiControlInput, which runs in its
 * settings-open state so that a learned message does not also trigger its action. Edits stay in
 * the page's working copy until save(), and storedMidi reads back what was written. Backend,
 * operations, input and page are built in that order and taken down in reverse, since later ones
 * use earlier ones.
 */
#include "settingsdialog/midicontrolsettingspage.h"

#include "midi/scriptedmidibackend.h"
#include "operations/controlleroperations.h"
#include "operations/midicontrolsettings.h"
#include "operations/midicontrolinput.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace kelmar;

using kelmar::MidiControlInput;
using kelmar::MidiControlSettingsPage;
using kelmar::midi::ScriptedMidiBackend;
namespace K = kelmar::SettingsKey;

class MidiControlSettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unassignedRowAndLearnAvailability();
    void learnsNotesOnlyOnOrdinaryActions();
    void learnsCcOnVolumeActions();
    void learnReassignsAndHandEditsAreRefused();
    void savesThroughTheSnapshot();
    void enabledWithoutDeviceIsNotSaved();
    void failedWriteIsReported();
    void volumeEditor();
    void clearAssignment();
    void savedDeviceNotListed_data();
    void savedDeviceNotListed();
    void noteStaysReadableWhileFadersStream();
    void learningEndsOnHideAndRowChange();
    void languageChangeStartsNewEnumeration();

private:
    // Call it before startPage: the page takes its working copy from the file when it is set up.
    void writeMidi(const QJsonObject& midi);
    QJsonObject storedMidi() const;
    void startPage(bool withInput = true);
    int rowOf(const QString& action) const;
    void selectRow(const QString& action);
    void chooseDevice();
    void learnWith(quint32 message);
    // Sends one message and returns once the input has reported it to the page.
    void deliver(quint32 message);
    // The lookups below go by object name on every call and keep no pointers, so they follow
    // whatever page the case has built. They need startPage first.
    QString status() const { return page->findChild<QLabel*>("midiSettingsStatus")->text(); }
    // Column 0 holds the action's label, 1 its keyboard shortcut and 2 the MIDI assignment.
    QString assignment(const QString& action) const { return table()->item(rowOf(action), 2)->text(); }
    QTableWidget* table() const { return page->findChild<QTableWidget*>("midiBindingsTable"); }
    QComboBox* typeCombo() const { return page->findChild<QComboBox*>("midiMessageType"); }
    QComboBox* deviceCombo() const { return page->findChild<QComboBox*>("midiInputDevice"); }
    QPushButton* learnButton() const { return page->findChild<QPushButton*>("midiLearnButton"); }
    QSpinBox* channel() const { return page->findChild<QSpinBox*>("midiChannel"); }
    QSpinBox* number() const { return page->findChild<QSpinBox*>("midiNumber"); }
    // The order of the result matters: index 0 is the minimum, index 1 the maximum.
    QList<QDoubleSpinBox*> rangeSpins() const { return page->findChildren<QDoubleSpinBox*>(); }

    // The id by which the backend addresses the port. The page stores the device differently, as
    // the JSON text ["Pad",0], so the two must not be mixed up.
    static constexpr quint32 kPad = 7;
    // Packs a short MIDI message with the status in the low byte, then the two data bytes.
    // Channels count from 1 here but from 0 on the wire: noteOn(2, 61) gives status 0x91, note
    // 0x3D and velocity 0x64, together 0x643D91.
    static quint32 noteOn(int ch, int note) { return quint32(0x90 | (ch - 1)) | quint32(note) << 8 | 100u << 16; }
    // The velocity byte stays 0.
    static quint32 noteOff(int ch, int note) { return quint32(0x80 | (ch - 1)) | quint32(note) << 8; }
    // For example, cc(3, 20, 127) gives 0x7F14B2: status 0xB2, controller 0x14, value 0x7F.
    static quint32 cc(int ch, int number, int value)
    {
        return quint32(0xB0 | (ch - 1)) | quint32(number) << 8 | quint32(value) << 16;
    }

    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<kelmar::UiLanguageManager> language;
    std::shared_ptr<ScriptedMidiBackend> backend;
    std::unique_ptr<ControllerOperations> operations;
    std::unique_ptr<MidiControlInput> input;
    std::unique_ptr<MidiControlSettingsPage> page;
    // Names of the actions the input has triggered, in order.
    QStringList buttons;
};

void MidiControlSettingsPageTest::init()
{
    settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
    language = std::make_unique<kelmar::UiLanguageManager>(QCoreApplication::instance());
    // Has to precede the page, whose labels are compared with trId texts in the current language.
    QVERIFY(language->setLanguage(kelmar::UiLanguage::English));
    backend = std::make_shared<ScriptedMidiBackend>();
    backend->setPorts({{"Pad", kPad}});
    // Set before any input exists, so that the input and the page find the scripted port instead
    // of real hardware.
    kelmar::midi::setCurrentMidiBackend(backend);
    operations = std::make_unique<ControllerOperations>();
    // One test object serves all cases, so names recorded by the previous case would still be
    // here.
    buttons.clear();
}

void MidiControlSettingsPageTest::cleanup()
{
    // The page was given a raw pointer to the input, and the input one to the operations, so each
    // user goes before what it uses. The global backend is unset before the last local reference
    // is dropped.
    page.reset();
    input.reset();
    operations.reset();
    kelmar::midi::setCurrentMidiBackend(nullptr);
    backend.reset();
    language.reset();
    settingsFile.reset();
}

void MidiControlSettingsPageTest::writeMidi(const QJsonObject& midi)
{
    // The local QSettings writes its changes out when it is destroyed at the end of this function,
    // so a page built next finds them in the file.
    QSettings settings(settingsFile->path(), QSettings::IniFormat);
    settings.setValue(K::MidiControl, midi.toVariantMap());
}

QJsonObject MidiControlSettingsPageTest::storedMidi() const
{
    QSettings settings(settingsFile->path(), QSettings::IniFormat);
    // A missing key gives an empty object, so cases that need to know whether anything was written
    // ask contains() instead.
    return QJsonObject::fromVariantMap(settings.value(K::MidiControl).toMap());
}

// Without an input the page is handed a null pointer, and helpers that use `input`, such as
// chooseDevice and deliver, must not be called.
void MidiControlSettingsPageTest::startPage(bool withInput)
{
    if (withInput) {
        input = std::make_unique<MidiControlInput>(operations.get(), [this](const QString& name) { buttons << name; });
        // Puts the input in the state it has while the settings are on screen.
        // savesThroughTheSnapshot turns this off to see a binding really run.
        input->setSettingsOpen(true);
    }
    page = std::make_unique<MidiControlSettingsPage>();
    page->setMidiInput(input.get());
    page->resize(800, 700);
    page->show();
    // The port list arrives after the page is shown, so this waits until Pad can be chosen. A
    // failure here returns only from this helper; the calling case goes on.
    QTRY_VERIFY(deviceCombo()->findData(QStringLiteral("[\"Pad\",0]")) >= 0);
}

int MidiControlSettingsPageTest::rowOf(const QString& action) const
{
    // Table rows follow the order of midiBindableActions, so the index is the row; an unknown
    // action gives -1.
    const QStringList names = midiBindableActions();
    return int(names.indexOf(action));
}

void MidiControlSettingsPageTest::selectRow(const QString& action)
{
    QVERIFY(rowOf(action) >= 0);
    table()->setCurrentCell(rowOf(action), 0);
}

void MidiControlSettingsPageTest::chooseDevice()
{
    deviceCombo()->setCurrentIndex(deviceCombo()->findData(QStringLiteral("[\"Pad\",0]")));
    // Connecting finishes later than the choice in the combo box. Messages sent before that could
    // get lost.
    QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.connected"));
}

void MidiControlSettingsPageTest::deliver(quint32 message)
{
    // The spy has to exist before the message is sent, or a quick report would be missed. Waiting
    // for it gives the "nothing was learned" checks their meaning: the message did arrive and was
    // passed over.
    QSignalSpy received(input.get(), &MidiControlInput::received);
    QVERIFY(backend->send(kPad, message));
    QTRY_COMPARE(received.count(), 1);
}

void MidiControlSettingsPageTest::learnWith(quint32 message)
{
    // A disabled button would still accept setChecked, so availability is checked first.
    QVERIFY(learnButton()->isEnabled());
    learnButton()->setChecked(true);
    QVERIFY(backend->send(kPad, message));
    // The button releases itself when a message is accepted, which makes it the sign that learning
    // is complete.
    QTRY_VERIFY(!learnButton()->isChecked());
}

void MidiControlSettingsPageTest::unassignedRowAndLearnAvailability()
{
    startPage();
    QCOMPARE(page->property("settingsRole").toString(), QStringLiteral("page"));
    QVERIFY(page->testAttribute(Qt::WA_StyledBackground));
    QCOMPARE(page->findChild<QPushButton*>("midiSaveButton")->property("settingsRole").toString(),
             QStringLiteral("primaryButton"));
    QCOMPARE(page->findChild<QLabel*>("midiSettingsStatus")->property("settingsRole").toString(), QStringLiteral("status"));
    selectRow("TakeOnAir");
    QCOMPARE(assignment("TakeOnAir"), kelmar::trId("midi.unassigned"));
    QCOMPARE(typeCombo()->currentText(), kelmar::trId("midi.unassigned"));
    // Channel 1 and number 0 are what the editor shows for a row without a binding.
    QCOMPARE(channel()->value(), 1);
    QCOMPARE(number()->value(), 0);
    QCOMPARE(table()->item(rowOf("TakeOnAir"), 0)->text(), kelmar::trId("settings.shortcuts.TakeOnAir"));
    // The shortcut cell may list several keys, so only the presence of the Up key in its native
    // spelling is checked.
    QVERIFY(table()->item(rowOf("SelectPreviousItem"), 1)->text().contains(QKeySequence(Qt::Key_Up).toString(QKeySequence::NativeText)));
    // Volume actions take their label from the "midi." texts and have no keyboard shortcut, hence
    // the empty cell below.
    QCOMPARE(table()->item(rowOf("SetMasterVolume"), 0)->text(), kelmar::trId("midi.SetMasterVolume"));
    QCOMPARE(table()->item(rowOf("SetMasterVolume"), 1)->text(), QString());

    // "Select a MIDI input" is chosen: no learning until a device is.
    QCOMPARE(deviceCombo()->currentData().toString(), QString());
    QVERIFY(!learnButton()->isEnabled());
    chooseDevice();
    QVERIFY(learnButton()->isEnabled());

    // The device is still selected here; losing the input alone is enough to switch learning off.
    page->setMidiInput(nullptr);
    QVERIFY(!learnButton()->isEnabled());
}

void MidiControlSettingsPageTest::learnsNotesOnlyOnOrdinaryActions()
{
    startPage();
    chooseDevice();
    selectRow("TakeOnAir");
    learnButton()->setChecked(true);
    QCOMPARE(status(), kelmar::trId("midi.learning_note"));
    // Neither a note off nor a CC may end the learning on an ordinary action with no type chosen.
    // Both go through deliver, so they have certainly arrived before the button is checked.
    deliver(noteOff(1, 60));
    deliver(cc(1, 7, 64));
    QVERIFY(learnButton()->isChecked());
    QCOMPARE(assignment("TakeOnAir"), kelmar::trId("midi.unassigned"));

    QVERIFY(backend->send(kPad, noteOn(2, 61)));
    QTRY_VERIFY(!learnButton()->isChecked());
    QCOMPARE(assignment("TakeOnAir"), QStringLiteral("Note  Ch 2  #61"));
    QCOMPARE(status(), kelmar::trId("midi.learned"));
    QCOMPARE(typeCombo()->currentData().toString(), QStringLiteral("note"));
    QCOMPARE(channel()->value(), 2);
    QCOMPARE(number()->value(), 61);
    // The note was learned, not carried out as an action.
    QVERIFY(buttons.isEmpty());

    // With the type on CC, only a CC completes the learn.
    selectRow("OffAir");
    typeCombo()->setCurrentIndex(typeCombo()->findData("cc"));
    learnButton()->setChecked(true);
    // The prompt changes with the type: this one is the general text, where the unassigned row
    // above asked for a note.
    QCOMPARE(status(), kelmar::trId("midi.learning"));
    deliver(noteOn(1, 62));
    QVERIFY(learnButton()->isChecked());
    QVERIFY(backend->send(kPad, cc(3, 20, 127)));
    QTRY_VERIFY(!learnButton()->isChecked());
    QCOMPARE(assignment("OffAir"), QStringLiteral("CC  Ch 3  #20"));
}

void MidiControlSettingsPageTest::learnsCcOnVolumeActions()
{
    startPage();
    chooseDevice();
    selectRow("SetItemVolume");
    learnButton()->setChecked(true);
    QCOMPARE(status(), kelmar::trId("midi.learning"));
    // Volume actions wait for a CC from the start, without the type being set by hand, so this
    // note is passed over.
    deliver(noteOn(1, 60));
    QVERIFY(learnButton()->isChecked());
    QVERIFY(backend->send(kPad, cc(1, 7, 90)));
    QTRY_VERIFY(!learnButton()->isChecked());
    QCOMPARE(assignment("SetItemVolume"), QStringLiteral("CC  Ch 1  #7"));
    QSignalSpy saved(page.get(), &MidiControlSettingsPage::saved);
    page->save();
    QCOMPARE(saved.count(), 1);
    const QJsonObject binding = storedMidi().value("bindings")["SetItemVolume"].toObject();
    // Learning sets only channel and number; the other fields are the defaults for a volume
    // action. The limits are stored in tenths of what the editor shows, so -960 and 60 stand for
    // -96.0 and 6.0.
    QCOMPARE(binding, QJsonDocument::fromJson(R"({"type": "cc", "channel": 1, "number": 7, "scale": "fader",
        "mode": "absolute", "pickup": false, "reverse": false, "minimum": -960, "maximum": 60})").object());
}

void MidiControlSettingsPageTest::learnReassignsAndHandEditsAreRefused()
{
    writeMidi(QJsonDocument::fromJson(R"({"enabled": true, "device": "[\"Pad\",0]", "bindings": {
        "TakeOnAir": {"type": "note", "channel": 1, "number": 60}}})").object());
    startPage();
    QCOMPARE(deviceCombo()->currentData().toString(), QStringLiteral("[\"Pad\",0]"));
    // The saved device is enabled, so the input connects without chooseDevice.
    QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.connected"));

    // The same message set by hand takes nothing away; Save refuses the duplicate.
    selectRow("OffAir");
    typeCombo()->setCurrentIndex(typeCombo()->findData("note"));
    // The channel is still at its default of 1, so this makes exactly the message TakeOnAir
    // already has.
    number()->setValue(60);
    QCOMPARE(status(), kelmar::trId("midi.pending"));
    QCOMPARE(assignment("TakeOnAir"), QStringLiteral("Note  Ch 1  #60"));
    QCOMPARE(assignment("OffAir"), QStringLiteral("Note  Ch 1  #60"));
    const QJsonObject before = storedMidi();
    QSignalSpy saved(page.get(), &MidiControlSettingsPage::saved);
    page->save();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(storedMidi(), before);
    // Filled with nothing, the text leaves only its fixed wording, which can be matched without
    // depending on the order in which the clashing actions are named.
    const QString prefix = kelmar::fillPlaceholders(kelmar::trId("midi.duplicate"), {QString()});
    QVERIFY2(status().startsWith(prefix), qPrintable(status()));
    QVERIFY(status().contains(kelmar::trId("settings.shortcuts.TakeOnAir")));
    QVERIFY(status().contains(kelmar::trId("settings.shortcuts.OffAir")));
    // The message must use the translated labels, never the internal action names.
    QVERIFY(!status().contains("TakeOnAir"));
    // The working copy stays as it was.
    QCOMPARE(assignment("OffAir"), QStringLiteral("Note  Ch 1  #60"));

    // Learning the message elsewhere takes it from both.
    selectRow("LoadEdit");
    learnWith(noteOn(1, 60));
    QCOMPARE(assignment("TakeOnAir"), kelmar::trId("midi.unassigned"));
    QCOMPARE(assignment("OffAir"), kelmar::trId("midi.unassigned"));
    QCOMPARE(assignment("LoadEdit"), QStringLiteral("Note  Ch 1  #60"));
    // Both former holders are named, joined by " / ", followed by the action that took the
    // message.
    QCOMPARE(status(), kelmar::fillPlaceholders(kelmar::trId("midi.reassigned"),
                                                {kelmar::trId("settings.shortcuts.OffAir") + " / "
                                                     + kelmar::trId("settings.shortcuts.TakeOnAir"),
                                                 kelmar::trId("settings.shortcuts.LoadEdit")}));
    page->save();
    QCOMPARE(saved.count(), 1);
    // Rows that lost their assignment leave no entry behind in the stored bindings.
    QCOMPARE(storedMidi().value("bindings").toObject().keys(), QStringList{"LoadEdit"});
}

void MidiControlSettingsPageTest::savesThroughTheSnapshot()
{
    {
        // Seeds settings that do not belong to this page, to show below that saving MIDI leaves
        // them intact. The block closes the object, and so writes the file, before the page is
        // built.
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        settings.setValue(K::UiLanguage, "en");
        settings.setValue(K::RolandProfiles, QJsonDocument::fromJson(
            R"({"vr50hd-mk2": {"host": "192.168.0.20", "password": "secret"}})").object().toVariantMap());
    }
    startPage();
    chooseDevice();
    page->findChild<QCheckBox*>("midiEnabled")->setChecked(true);
    selectRow("TakeOnAir");
    learnWith(noteOn(1, 36));
    QSignalSpy saved(page.get(), &MidiControlSettingsPage::saved);
    page->findChild<QPushButton*>("midiSaveButton")->click();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(status(), kelmar::trId("midi.saved"));
    // A note binding is stored with three fields only; scale, mode and range belong to volume
    // actions.
    QCOMPARE(storedMidi(), QJsonDocument::fromJson(R"({"enabled": true, "device": "[\"Pad\",0]", "bindings": {
        "TakeOnAir": {"type": "note", "channel": 1, "number": 36}}})").object());
    QSettings settings(settingsFile->path(), QSettings::IniFormat);
    QCOMPARE(QJsonObject::fromVariantMap(settings.value(K::RolandProfiles).toMap())
                 .value("vr50hd-mk2").toObject().value("password").toString(),
             QStringLiteral("secret"));

    // The input runs the saved binding once the settings close.
    input->applySettings();
    // From here on messages trigger actions instead of serving the page.
    input->setSettingsOpen(false);
    QTRY_COMPARE(input->statusKey(), QStringLiteral("midi.connected"));
    // The note learned above was never released, so it is let go first and the next note on is a
    // fresh press. The list must then hold exactly one action: neither the learning press nor the
    // release may add one.
    QVERIFY(backend->send(kPad, noteOff(1, 36)));
    QVERIFY(backend->send(kPad, noteOn(1, 36)));
    QTRY_COMPARE(buttons, QStringList{"TakeOnAir"});
}

void MidiControlSettingsPageTest::enabledWithoutDeviceIsNotSaved()
{
    startPage();
    selectRow("TakeOnAir");
    typeCombo()->setCurrentIndex(typeCombo()->findData("note"));
    auto* enable = page->findChild<QCheckBox*>("midiEnabled");
    enable->setChecked(true);
    QSignalSpy saved(page.get(), &MidiControlSettingsPage::saved);
    page->save();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(status(), kelmar::trId("midi.select_device"));
    QSettings settings(settingsFile->path(), QSettings::IniFormat);
    // The key must be absent altogether, not merely hold an unchanged value.
    QVERIFY(!settings.contains(K::MidiControl));

    // A device is required only while MIDI control is enabled; the same bindings can be saved once
    // it is off.
    enable->setChecked(false);
    page->save();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(storedMidi().value("bindings")["TakeOnAir"]["number"].toInt(), 0);
}

void MidiControlSettingsPageTest::failedWriteIsReported()
{
    startPage();
    QTemporaryDir dir;
    // With a regular file where the parent folder should be, the settings file cannot be created,
    // whatever rights the test runs with.
    const QString blocker = dir.filePath("blocker");
    QVERIFY(kelmar::test::writeFile(blocker, "a file, not a folder"));
    qApp->setProperty("kelmar.settingsFile", blocker + "/user.ini");
    QSignalSpy saved(page.get(), &MidiControlSettingsPage::saved);
    page->save();
    // Put back before the checks, because a failing QCOMPARE returns at once and would leave later
    // code pointing at the blocked path.
    qApp->setProperty("kelmar.settingsFile", settingsFile->path());
    QCOMPARE(saved.count(), 0);
    QCOMPARE(status(), kelmar::trId("settings.manage.failed"));
}

void MidiControlSettingsPageTest::volumeEditor()
{
    startPage();
    selectRow("SetBgmVolume");
    auto* mode = page->findChild<QComboBox*>("midiCcMode");
    auto* pickup = page->findChild<QCheckBox*>("midiPickup");
    QVERIFY(mode->isVisibleTo(page.get()));
    QCOMPARE(rangeSpins().size(), 2);
    QCOMPARE(rangeSpins()[0]->value(), -96.0);
    QCOMPARE(rangeSpins()[1]->value(), 6.0);

    // A volume action takes only CC.
    typeCombo()->setCurrentIndex(typeCombo()->findData("note"));
    // The combo box goes straight back to CC, so the choice above has no effect.
    QCOMPARE(typeCombo()->currentData().toString(), QStringLiteral("cc"));
    rangeSpins()[0]->setValue(-12.5);
    mode->setCurrentIndex(mode->findData("twos-complement"));
    // Pickup is not available in this mode and comes back with the absolute one.
    QVERIFY(!pickup->isEnabled());
    mode->setCurrentIndex(mode->findData("absolute"));
    QVERIFY(pickup->isEnabled());
    page->save();
    const QJsonObject binding = storedMidi().value("bindings")["SetBgmVolume"].toObject();
    QCOMPARE(binding.value("type").toString(), QStringLiteral("cc"));
    // -12.5 in the editor is stored as -125 tenths.
    QCOMPARE(binding.value("minimum").toInt(), -125);
    QCOMPARE(binding.value("maximum").toInt(), 60);

    // A range whose minimum is not below its maximum is refused with the action's label.
    rangeSpins()[0]->setValue(-10.0);
    rangeSpins()[1]->setValue(-20.0);
    const QJsonObject before = storedMidi();
    page->save();
    QCOMPARE(status(), kelmar::fillPlaceholders(kelmar::trId("midi.conflict"), {kelmar::trId("midi.SetBgmVolume")}));
    QCOMPARE(storedMidi(), before);

    // Other actions hide the volume widgets but keep their room.
    selectRow("TakeOnAir");
    // isVisibleTo asks whether the widget itself is hidden within the page, regardless of whether
    // the page is on screen.
    QVERIFY(!mode->isVisibleTo(page.get()));
    QVERIFY(mode->sizePolicy().retainSizeWhenHidden());
}

void MidiControlSettingsPageTest::clearAssignment()
{
    writeMidi(QJsonDocument::fromJson(R"({"enabled": false, "device": "", "bindings": {
        "TakeOnAir": {"type": "note", "channel": 1, "number": 60}}})").object());
    startPage();
    // The button is found by its translated text. The cast gives both return statements the same
    // type, without which the lambda's return type could not be deduced.
    auto* clear = [this] {
        for (QPushButton* button : page->findChildren<QPushButton*>()) {
            if (button->text() == kelmar::trId("midi.remove"))
                return button;
        }
        return static_cast<QPushButton*>(nullptr);
    }();
    QVERIFY(clear);
    selectRow("OffAir");
    // Clearing a row with no assignment is no change, so no "pending" message may appear.
    clear->click();
    QCOMPARE(status(), QString());
    selectRow("TakeOnAir");
    QCOMPARE(assignment("TakeOnAir"), QStringLiteral("Note  Ch 1  #60"));
    clear->click();
    QCOMPARE(assignment("TakeOnAir"), kelmar::trId("midi.unassigned"));
    QCOMPARE(status(), kelmar::trId("midi.pending"));
}

void MidiControlSettingsPageTest::savedDeviceNotListed_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("shownName");
    // The name is taken out of the saved JSON text; the second row has none to take, so the page
    // falls back to a general word for the device.
    QTest::newRow("unplugged") << QStringLiteral("[\"Gone\",0]") << QStringLiteral("Gone");
    QTest::newRow("not JSON") << QStringLiteral("garbage") << QString();
}

void MidiControlSettingsPageTest::savedDeviceNotListed()
{
    QFETCH(QString, device);
    QFETCH(QString, shownName);
    writeMidi(QJsonObject{{"enabled", true}, {"device", device}, {"bindings", QJsonObject()}});
    startPage();
    QCOMPARE(deviceCombo()->currentData().toString(), device);
    QCOMPARE(deviceCombo()->currentText(),
             kelmar::fillPlaceholders(kelmar::trId("midi.saved_device"),
                                      {shownName.isEmpty() ? kelmar::trId("midi.device") : shownName}));
    // The prompt to select a device, the connected Pad, and the saved device that is not present.
    QCOMPARE(deviceCombo()->count(), 3);
    page->save();
    // The saved text has to come back unaltered, even when it is not JSON, so that saving other
    // changes does not forget an absent device.
    QCOMPARE(storedMidi().value("device").toString(), device);
}

void MidiControlSettingsPageTest::noteStaysReadableWhileFadersStream()
{
    startPage();
    auto* label = page->findChild<QLabel*>("midiLastReceived");
    QCOMPARE(label->text(), kelmar::trId("midi.waiting"));
    const auto received = [](const char* kind, int ch, int number, int value) {
        return kelmar::fillPlaceholders(kelmar::trId("midi.received"),
                                        {kind, QString::number(ch), QString::number(number), QString::number(value)});
    };
    // The page's hold clock starts inside the emit, so "before" never shows less time than it has
    // run and "after" never more. A stalled machine only costs another round, never a false result.
    bool held = false;
    for (int round = 0; round < 5 && !held; ++round) {
        // Two clocks bracket the emit: `before` is used to decide that the hold is still running,
        // `after` that it must be over.
        QElapsedTimer before;
        before.start();
        // Emitted directly on the input, past the backend, so the moment of arrival is known. The
        // note number rises with each round, so a label left from an earlier round cannot pass for
        // the new one.
        emit input->received("note", 1, 60 + round, 100, true);
        QElapsedTimer after;
        after.start();
        QTRY_COMPARE(label->text(), received("Note On", 1, 60 + round, 100));
        emit input->received("cc", 1, 7, 10, false);
        emit input->received("cc", 1, 7, 11, false);
        // The check comes 100 ms later and has to fall within the one-second hold. Past 900 ms it
        // would prove nothing, so the round is repeated.
        if (before.elapsed() >= 900)
            continue;
        // Gives a delayed label update the chance to show the fader values wrongly before the
        // label is compared.
        QTest::qWait(100);
        QCOMPARE(label->text(), received("Note On", 1, 60 + round, 100));
        held = true;
        // Waits out the rest of the second, looping in case a single wait ends early, so that the
        // next CC may be shown.
        while (after.elapsed() < 1000)
            QTest::qWait(int(1000 - after.elapsed()));
    }
    // Reached with false only if all five rounds ran past the 900 ms limit.
    QVERIFY(held);
    emit input->received("cc", 1, 7, 12, false);
    QTRY_COMPARE(label->text(), received("CC", 1, 7, 12));
    // The last argument separates the two kinds of note message: false is shown as "Note Off".
    emit input->received("note", 2, 61, 0, false);
    QTRY_COMPARE(label->text(), received("Note Off", 2, 61, 0));
}

void MidiControlSettingsPageTest::learningEndsOnHideAndRowChange()
{
    startPage();
    chooseDevice();
    selectRow("TakeOnAir");
    learnButton()->setChecked(true);
    QVERIFY(!status().isEmpty());
    selectRow("OffAir");
    // Changing the row ends the learning and clears its prompt, so a late message cannot land on
    // the newly selected action.
    QVERIFY(!learnButton()->isChecked());
    QCOMPARE(status(), QString());

    learnButton()->setChecked(true);
    page->hide();
    QVERIFY(!learnButton()->isChecked());
    // The input still reports messages while the page is hidden; the page just must not assign
    // them any more.
    deliver(noteOn(1, 60));
    QCOMPARE(assignment("OffAir"), kelmar::trId("midi.unassigned"));
}

void MidiControlSettingsPageTest::languageChangeStartsNewEnumeration()
{
    startPage();
    const int listed = backend->listCount();
    QVERIFY(language->setLanguage(kelmar::UiLanguage::Japanese));
    // Compared with the count taken before the switch, since building the page has already listed
    // the ports.
    QTRY_VERIFY(backend->listCount() > listed);
    QCOMPARE(page->findChild<QPushButton*>("midiLearnButton")->text(), kelmar::trId("midi.learn"));
    QCOMPARE(table()->horizontalHeaderItem(2)->text(), kelmar::trId("midi.assignment"));
    // Makes sure the text really differs from the English one; otherwise the button check above
    // would pass even if nothing had been retranslated.
    QVERIFY(kelmar::trId("midi.learn") != QStringLiteral("MIDI Learn"));
    // The combo box is refilled only when the new port list arrives, hence the wait. After that
    // Pad has to be on offer again.
    QTRY_COMPARE(deviceCombo()->itemText(0), kelmar::trId("midi.select_device"));
    QVERIFY(deviceCombo()->findData(QStringLiteral("[\"Pad\",0]")) >= 0);
}

QTEST_MAIN(MidiControlSettingsPageTest)
#include "tst_midicontrolsettingspage.moc"
