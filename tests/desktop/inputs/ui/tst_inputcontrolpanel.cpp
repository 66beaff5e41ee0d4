// The input control panel offscreen: what its list offers and selects, what its buttons emit, the
// capture actions through the real dispatcher, busy states, languages, and its look in every skin.
#include "inputs/ui/inputcontrolpanel.h"

#include "operations/controlleroperations.h"
#include "playlist/liveaudiouri.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "support/languageswitchcheck.h"
#include "support/testenv.h"
#include "support/textfit.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include <thread>

using namespace kelmar;

namespace {

// Drives the panel as a user and the application would: device lists go in through its setters,
// the combo box and buttons are found by object name and clicked, and signal spies record what
// comes out. The helpers below read the list's rows and values, so the tests compare whole lists
// at once. Some tests add a dispatcher, a language switch or a skin. Language, UI scale and skin
// outlast a single panel, so the order in which a test sets and restores them matters.
template <typename T>
T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QLatin1String(name));
}

QComboBox* combo(InputControlPanel& panel)
{
    return child<QComboBox>(&panel, "inputUvcDeviceComboBox");
}

// Each row of the list: its text, or "--" for a separator.
QStringList rows(InputControlPanel& panel)
{
    QStringList texts;
    QComboBox* list = combo(panel);
    // QComboBox marks the separators it inserts with this accessible description; their text alone
    // would not tell them from a row with an empty name.
    for (int i = 0; i < list->count(); ++i)
        texts << (list->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")
                      ? QStringLiteral("--")
                      : list->itemText(i));
    return texts;
}

QString currentValue(InputControlPanel& panel)
{
    // The value behind the selected row is a device path or source address, and an empty string
    // when the row carries none.
    return combo(panel)->currentData(Qt::UserRole).toString();
}

bool rowEnabled(InputControlPanel& panel, int row)
{
    // Only a standard item model can disable single rows, so another model counts as not enabled.
    // The row must exist, as its item is used without a null check.
    auto* model = qobject_cast<QStandardItemModel*>(combo(panel)->model());
    return model && model->item(row)->isEnabled();
}

// Display name first, then device id; the ids are what the addresses in the list are built from.
const QList<AudioInputDevice> kTwoAudio = {{"Headset", "alsa_input.headset", true}, {"Line In", "line-in", false}};

} // namespace

class InputControlPanelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listContents_data();
    void listContents();
    void duplicateNamesAndAdding();
    void selectionAcrossRefreshes();
    void moduleTitlesFollowTheEnabledKinds_data();
    void moduleTitlesFollowTheEnabledKinds();
    void equalListsAndRebuilds();
    void captureDurations_data();
    void captureDurations();
    void captureActionsThroughTheDispatcher();
    void busyStates();
    void heldStepButton();
    void japaneseTexts();
    void screenshots_data();
    void screenshots();
    void legibleAtEveryLook_data();
    void legibleAtEveryLook();

private:
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    // Set up together with the test object, so before initTestCase creates the language manager.
    kelmar::test::ScopedSettingsFile m_settings;
};

void InputControlPanelTest::initTestCase()
{
    m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
    // The tests compare English texts, so the language is fixed here rather than taken from the
    // system.
    QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
}

void InputControlPanelTest::listContents_data()
{
    QTest::addColumn<QList<UvcDevice>>("cameras");
    QTest::addColumn<QList<AudioInputDevice>>("audio");
    QTest::addColumn<QList<InputSourceEntry>>("ndi");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("usable");
    // The placeholder row is the current one, yet list and Add button are both disabled because it
    // has no value.
    QTest::newRow("all empty") << QList<UvcDevice>{} << QList<AudioInputDevice>{} << QList<InputSourceEntry>{}
                               << QStringList{"No UVC/UAC devices"} << 0 << false;
    // Audio inputs suppress the placeholder even without a camera, which leaves the separator as
    // row 0; the selection has to start at row 1.
    QTest::newRow("two audio inputs, no camera")
        << QList<UvcDevice>{} << kTwoAudio << QList<InputSourceEntry>{}
        << QStringList{"--", "Audio: Headset", "Audio: Line In"} << 1 << true;
    // Without cameras and audio inputs the placeholder stays on top of the NDI group, and the
    // selection skips both it and the separator to reach row 2.
    QTest::newRow("an NDI source only")
        << QList<UvcDevice>{} << QList<AudioInputDevice>{}
        << QList<InputSourceEntry>{{"STUDIO (Cam 2)", "network-video://U1RVRElP"}}
        << QStringList{"No UVC/UAC devices", "--", "STUDIO (Cam 2)"} << 2 << true;
    QTest::newRow("every kind")
        << QList<UvcDevice>{{"Desk", "/dev/video0"}} << kTwoAudio
        << QList<InputSourceEntry>{{"STUDIO (Cam 2)", "network-video://U1RVRElP"}}
        << QStringList{"Desk", "--", "Audio: Headset", "Audio: Line In", "--", "STUDIO (Cam 2)"} << 0 << true;
}

void InputControlPanelTest::listContents()
{
    QFETCH(QList<UvcDevice>, cameras);
    QFETCH(QList<AudioInputDevice>, audio);
    QFETCH(QList<InputSourceEntry>, ndi);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);
    QFETCH(bool, usable);
    InputControlPanel panel(nullptr, nullptr);
    panel.setUvcDevices(cameras);
    panel.setAudioInputDevices(audio);
    // The flag turns NDI input on; with false the sources given here would not be listed.
    panel.setNetworkVideoSources(ndi, true);
    QCOMPARE(rows(panel), expected);
    QCOMPARE(combo(panel)->currentIndex(), selected);
    QCOMPARE(combo(panel)->isEnabled(), usable);
    QCOMPARE(child<QPushButton>(&panel, "inputUvcAddButton")->isEnabled(), usable);
    if (expected.first() == "No UVC/UAC devices") {
        QVERIFY(!rowEnabled(panel, 0));
        // An invalid variant, not an empty string: the panel has nothing here that could be added.
        QVERIFY(!combo(panel)->itemData(0, Qt::UserRole).isValid());
    }
    // An audio input's value is its "live-audio://" address, read back by the playlist's own codec.
    for (int i = 0; i < combo(panel)->count(); ++i)
        if (combo(panel)->itemText(i) == "Audio: Headset") {
            QCOMPARE(liveAudioDeviceIdFromUri(combo(panel)->itemData(i, Qt::UserRole).toString()),
                     QString("alsa_input.headset"));
            // The role after the value keeps the bare name, without the "Audio: " that the visible
            // text puts in front.
            QCOMPARE(combo(panel)->itemData(i, Qt::UserRole + 1).toString(), QString("Headset"));
            QCOMPARE(combo(panel)->itemData(i, Qt::ToolTipRole).toString(), QString("Headset"));
        }
}

void InputControlPanelTest::duplicateNamesAndAdding()
{
    InputControlPanel panel(nullptr, nullptr);
    QSignalSpy added(&panel, &InputControlPanel::uvcAddRequested);
    panel.setUvcDevices({{"Cam", "/dev/v4l/by-id/a"}, {"Cam", "/dev/v4l/by-id/b"}, {"Desk", "/dev/video4"}});
    panel.setAudioInputDevices({{"Mic", "m1", false}, {"Mic", "m2", false}});
    // Equal names are numbered within their own kind and in list order, while a name that occurs
    // once, such as Desk, stays as it is.
    QCOMPARE(rows(panel), (QStringList{"Cam (1)", "Cam (2)", "Desk", "--", "Audio: Mic (1)", "Audio: Mic (2)"}));
    QCOMPARE(combo(panel)->itemData(1, Qt::ToolTipRole).toString(), QString("/dev/v4l/by-id/b"));
    combo(panel)->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(&panel, "inputUvcAddButton"), Qt::LeftButton);
    QCOMPARE(added.size(), 1);
    // The number serves the list only: row 1 reads "Cam (2)", but the signal carries the plain
    // name, and the path tells the two cameras apart.
    QCOMPARE(added.at(0), (QVariantList{"Cam", "/dev/v4l/by-id/b"}));
    // The separator and an empty panel's placeholder emit nothing.
    combo(panel)->setCurrentIndex(3);
    QTest::mouseClick(child<QPushButton>(&panel, "inputUvcAddButton"), Qt::LeftButton);
    QCOMPARE(added.size(), 1);
    // A device name holding placeholders keeps them; only the number is added.
    panel.setUvcDevices({{"Card %2 %3", "decklink://1/0/1/0"}, {"Card %2 %3", "decklink://2/0/1/0"}});
    panel.setAudioInputDevices({});
    QCOMPARE(rows(panel).mid(0, 2), (QStringList{"Card %2 %3 (1)", "Card %2 %3 (2)"}));
}

void InputControlPanelTest::selectionAcrossRefreshes()
{
    InputControlPanel panel(nullptr, nullptr);
    panel.setUvcDevices({{"A", "/dev/video0"}, {"B", "/dev/video1"}});
    combo(panel)->setCurrentIndex(1);
    // The new camera in front moves B from row 1 to row 2, so a selection remembered by row number
    // would land on A.
    panel.setUvcDevices({{"New", "/dev/video7"}, {"A", "/dev/video0"}, {"B", "/dev/video1"}});
    QCOMPARE(currentValue(panel), QString("/dev/video1"));   // kept though it moved
    panel.setUvcDevices({{"New", "/dev/video7"}, {"A", "/dev/video0"}});
    QCOMPARE(combo(panel)->currentIndex(), 0);   // gone: the first entry with a value
    // Emptying the cameras first removes the old selection's value, so the audio list has to find
    // a fresh one.
    panel.setUvcDevices({});
    panel.setAudioInputDevices(kTwoAudio);
    QCOMPARE(combo(panel)->currentIndex(), 1);   // the first value, past the leading separator
}

void InputControlPanelTest::moduleTitlesFollowTheEnabledKinds_data()
{
    QTest::addColumn<bool>("ndi");
    QTest::addColumn<bool>("deckLink");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("addName");
    QTest::newRow("cameras and audio") << false << false << "UVC/UAC INPUT" << "Add selected UVC/UAC input to playlist";
    QTest::newRow("NDI") << true << false << "UVC/UAC/NDI INPUT"
                         << "Add the selected UVC/UAC input or NDI source to the playlist";
    QTest::newRow("DeckLink") << false << true << "UVC/UAC / NDI / DeckLink Input" << "Add selected input to playlist";
    // With both kinds enabled the DeckLink wording is used, as it names NDI as well.
    QTest::newRow("both: DeckLink wins") << true << true << "UVC/UAC / NDI / DeckLink Input"
                                         << "Add selected input to playlist";
}

void InputControlPanelTest::moduleTitlesFollowTheEnabledKinds()
{
    QFETCH(bool, ndi);
    QFETCH(bool, deckLink);
    QFETCH(QString, title);
    QFETCH(QString, addName);
    InputControlPanel panel(nullptr, nullptr);
    const QList<InputSourceEntry> sources = {{"STUDIO (Cam 2)", "network-video://U1RVRElP"}};
    // The sources are handed over even when the flag is false, so the row checks below show that
    // the flag alone hides them.
    panel.setNetworkVideoSources(sources, ndi);
    panel.setDeckLinkSources({{"DeckLink 1 SDI", "decklink://0/1/sdi/auto"}}, deckLink);
    // Searched inside the module, since the title's object name says nothing about which module it
    // belongs to.
    QCOMPARE(child<QWidget>(&panel, "inputUvcModule")->findChild<QLabel*>("inputControlModuleTitle")->text(), title);
    QCOMPARE(child<QPushButton>(&panel, "inputUvcAddButton")->accessibleName(), addName);
    QCOMPARE(rows(panel).contains("STUDIO (Cam 2)"), ndi);   // disabled NDI input lists nothing
    QCOMPARE(rows(panel).contains("DeckLink 1 SDI"), deckLink);
}

void InputControlPanelTest::equalListsAndRebuilds()
{
    InputControlPanel panel(nullptr, nullptr);
    panel.setUvcDevices({{"A", "/dev/video0"}, {"B", "/dev/video1"}});
    panel.setAudioInputDevices(kTwoAudio);
    // Rows are A, B, a separator, Headset and Line In, so 4 is Line In, the last one.
    combo(panel)->setCurrentIndex(4);
    // Rebuilding the list inserts rows into the model, so this spy tells a rebuild from a call
    // that left the list alone.
    QSignalSpy inserted(combo(panel)->model(), &QAbstractItemModel::rowsInserted);
    panel.setAudioInputDevices(kTwoAudio);   // equal: untouched
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(combo(panel)->currentIndex(), 4);
    panel.setUvcDevices({{"A", "/dev/video0"}, {"B", "/dev/video1"}});   // equal, rebuilt all the same
    QVERIFY(inserted.size() > 0);
    // The rebuild must put the selection back on Line In; the row number is the same because the
    // lists are equal.
    QCOMPARE(combo(panel)->currentIndex(), 4);
}

void InputControlPanelTest::captureDurations_data()
{
    QTest::addColumn<QString>("typed");   // empty: the value as set
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qlonglong>("durationMs");
    QTest::newRow("initial") << QString() << 5.0 << qlonglong(5000);
    QTest::newRow("lowest") << QString() << 0.1 << qlonglong(100);
    QTest::newRow("highest") << QString() << 600.0 << qlonglong(600000);
    // No Enter and no loss of focus by hand before the click: the capture has to use the typed
    // 12.5, which is 12500 ms, not the 5.0 set before.
    QTest::newRow("typed, not confirmed") << "12.5" << 5.0 << qlonglong(12500);
}

void InputControlPanelTest::captureDurations()
{
    QFETCH(QString, typed);
    QFETCH(double, seconds);
    QFETCH(qlonglong, durationMs);
    InputControlPanel panel(nullptr, nullptr);
    QSignalSpy requested(&panel, &InputControlPanel::stillCaptureRequested);
    auto* spin = child<QDoubleSpinBox>(&panel, "stillCaptureDuration");
    QCOMPARE(spin->value(), 5.0);
    spin->setValue(seconds);
    if (!typed.isEmpty()) {
        QLineEdit* edit = spin->findChild<QLineEdit*>();
        // Typing replaces the selected text; without this the digits would be added to the 5.0
        // already there.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
    }
    QTest::mouseClick(child<QPushButton>(&panel, "programCaptureButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&panel, "previewCaptureButton"), Qt::LeftButton);
    QCOMPARE(requested.size(), 2);
    // The first argument tells the pictures apart: true for program, false for preview. The
    // duration goes out in whole milliseconds, so 0.1 s must arrive as exactly 100.
    QCOMPARE(requested.at(0), (QVariantList{true, durationMs}));
    QCOMPARE(requested.at(1), (QVariantList{false, durationMs}));
}

void InputControlPanelTest::captureActionsThroughTheDispatcher()
{
    // Declared before the panels so that it outlives them; they are bound to it until they are
    // destroyed.
    ControllerOperations operations;
    // Held by pointer because the test destroys this panel halfway, while the dispatcher lives on.
    auto panel = std::make_unique<InputControlPanel>(nullptr, &operations);
    QSignalSpy requested(panel.get(), &InputControlPanel::stillCaptureRequested);
    QCOMPARE(operations.invoke(ControllerOperations::ProgramCapture, {}).status, ControllerOperations::Invoked);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.at(0).at(0).toBool(), true);

    panel->setCaptureInProgress(true);
    QVERIFY(!child<QPushButton>(panel.get(), "programCaptureButton")->isEnabled());
    QVERIFY(!child<QPushButton>(panel.get(), "previewCaptureButton")->isEnabled());
    // The dispatcher has to refuse just as the disabled buttons do, or a remote call could start a
    // second capture during the first.
    QCOMPARE(operations.invoke(ControllerOperations::ProgramCapture, {}).status, ControllerOperations::Rejected);
    QCOMPARE(operations.invoke(ControllerOperations::PreviewCapture, {}).status, ControllerOperations::Rejected);
    panel->setCaptureInProgress(false);
    QCOMPARE(operations.invoke(ControllerOperations::PreviewCapture, {}).status, ControllerOperations::Invoked);
    QCOMPARE(requested.size(), 2);
    QCOMPARE(requested.at(1).at(0).toBool(), false);

    // The action takes no arguments, so one too many is refused before the panel hears of it.
    QCOMPARE(operations.invoke(ControllerOperations::PreviewCapture, {5}).status,
             ControllerOperations::InvalidArguments);
    // Starts as Invoked, a value the check below does not accept, so a call that never assigned
    // its result would be noticed.
    ControllerOperations::Status elsewhere = ControllerOperations::Invoked;
    // Joined at once, so the result is complete when read and no other call overlaps this one.
    std::thread([&] { elsewhere = operations.invoke(ControllerOperations::PreviewCapture, {}).status; }).join();
    QCOMPARE(elsewhere, ControllerOperations::WrongThread);
    // Still two: neither the surplus argument nor the foreign thread led to a signal.
    QCOMPARE(requested.size(), 2);

    // A second panel on the same dispatcher leaves the first binding in place.
    InputControlPanel second(nullptr, &operations);
    QSignalSpy secondRequested(&second, &InputControlPanel::stillCaptureRequested);
    QCOMPARE(operations.invoke(ControllerOperations::ProgramCapture, {}).status, ControllerOperations::Invoked);
    QCOMPARE(requested.size(), 3);
    QCOMPARE(secondRequested.size(), 0);
    // Destroying the first panel removes its binding, and the second, though still alive, does not
    // take over: the action becomes unavailable.
    panel.reset();
    QCOMPARE(operations.invoke(ControllerOperations::ProgramCapture, {}).status, ControllerOperations::Unavailable);
}

void InputControlPanelTest::busyStates()
{
    InputControlPanel panel(nullptr, nullptr);
    auto* add = child<QPushButton>(&panel, "inputUvcAddButton");
    panel.setUvcDevices({{"Cam", "/dev/video0"}});
    QCOMPARE(add->text(), QString("Add"));
    panel.setStillCaptureBusy(true);
    // Busy disables the list as well as the button, so the selection cannot change while the
    // button shows the capture text.
    QVERIFY(!add->isEnabled() && !combo(panel)->isEnabled());
    QCOMPARE(add->text(), QString("Capturing…"));
    panel.setUvcDevices({{"Cam", "/dev/video0"}, {"Desk", "/dev/video2"}});   // still busy after a refresh
    QVERIFY(!add->isEnabled());
    panel.setStillCaptureBusy(false);
    QVERIFY(add->isEnabled() && combo(panel)->isEnabled());
    QCOMPARE(add->text(), QString("Add"));
    // With the only cameras gone the placeholder returns, so ending the busy state must not simply
    // switch the button on.
    panel.setUvcDevices({});
    panel.setStillCaptureBusy(false);   // the placeholder carries no value: stays disabled
    QVERIFY(!add->isEnabled());
}

void InputControlPanelTest::heldStepButton()
{
    InputControlPanel panel(nullptr, nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* spin = child<QDoubleSpinBox>(&panel, "stillCaptureDuration");
    auto* increase = child<QToolButton>(&panel, "stillDurationIncrease");
    auto* decrease = child<QToolButton>(&panel, "stillDurationDecrease");
    QTest::mouseClick(increase, Qt::LeftButton);
    QCOMPARE(spin->value(), 5.5);
    QTest::mouseClick(decrease, Qt::LeftButton);
    QCOMPARE(spin->value(), 5.0);

    // Held: nothing before 400 ms, then a step every 80 ms; a loaded machine only delays steps.
    QElapsedTimer held;
    // The clock starts just after the press, so the measured time is slightly shorter than the
    // real hold; the limits below leave room for that.
    QTest::mousePress(increase, Qt::LeftButton);
    held.start();
    QTest::qWait(300);
    const qint64 early = held.elapsed();
    const double afterEarly = spin->value();
    QTest::qWait(700);
    QTest::mouseRelease(increase, Qt::LeftButton);
    const qint64 total = held.elapsed();
    // On a slow machine the 300 ms wait may run past the 400 ms delay, and a step would then be
    // right, so the value is checked only when the wait ended in time.
    if (early < 390)
        QCOMPARE(afterEarly, 5.0);
    // Rounded, because repeated additions in floating point may leave the quotient a little below
    // a whole number.
    const int steps = int(std::lround((spin->value() - 5.0) / 0.5));
    // For a hold of 1000 ms the limit is 2 + 600 / 80 = 9: one step at 400 ms, seven more up to
    // 960 ms, and one to spare. The lower limit is a single step, as a loaded machine may drop the
    // rest.
    QVERIFY2(steps >= 1 && steps <= 2 + int((total - 400) / 80), qPrintable(QString::number(steps)));

    // A full step would give 600.4, so the value stops at the upper limit instead of refusing to
    // move.
    spin->setValue(599.9);
    QTest::mouseClick(increase, Qt::LeftButton);
    QCOMPARE(spin->value(), 600.0);
    // Here a full step would give -0.2, and the value stops at the lower limit of 0.1.
    spin->setValue(0.3);
    QTest::mouseClick(decrease, Qt::LeftButton);
    QCOMPARE(spin->value(), 0.1);
}

void InputControlPanelTest::japaneseTexts()
{
    InputControlPanel panel(nullptr, nullptr);
    panel.setUvcDevices({{"Cam", "/dev/video0"}});
    panel.setAudioInputDevices(kTwoAudio);
    kelmar::test::LanguageSwitchCheck check(&panel, *m_languages);
    // The check returns a list of problems, so an empty list is the pass, and a failure prints
    // what was found.
    QCOMPARE(check.toJapanese(), QStringList{});
    // The expected text is looked up while Japanese is active, so it follows the current language;
    // the device name is put in untranslated.
    QVERIFY(rows(panel).contains(kelmar::trId("input.audio.device").arg("Headset")));
    // The language manager is shared by the whole test object, so English has to be back before
    // the next test runs.
    QCOMPARE(check.backToEnglish(), QStringList{});
    QVERIFY(rows(panel).contains("Audio: Headset"));
}

void InputControlPanelTest::screenshots_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<double>("scale");
    for (const char* skin : {"hardware", "material-dark", "kelmar-clasic"})
        for (const double scale : {1.0, 1.5})
            QTest::addRow("%s %.1f", skin, scale) << QString(skin) << scale;
}

void InputControlPanelTest::screenshots()
{
    QFETCH(QString, skin);
    QFETCH(double, scale);
    // Scale and skin are set before the panel is built, so that it is laid out with them from the
    // start.
    kelmar::setUiScale(scale);
    QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
    {
        // The inner block destroys the panel before the scale goes back to 1.0, so it never sees
        // that change.
        InputControlPanel panel(nullptr, nullptr);
        panel.setUvcDevices({{"Studio Cam", "/dev/video0"}});
        panel.setAudioInputDevices(kTwoAudio);
        panel.setNetworkVideoSources({{"STUDIO (Cam 2)", "network-video://U1RVRElP"}}, true);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.resize(panel.sizeHint());
        QTest::qWait(30);
        const QImage picture = panel.grab().toImage();
        // The panel is 558 units wide at scale 1, so at 1.5 on a screen with pixel ratio 1 the
        // picture must measure 837 pixels. The grab is in device pixels, hence the ratio.
        QCOMPARE(picture.width(), int(std::lround(558 * scale * picture.devicePixelRatio())));
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));
        // The scale is written in its shortest form: "hardware" at 1.0 gives
        // input-panel-hardware-1.png, at 1.5 input-panel-hardware-1.5.png.
        QVERIFY(picture.save(kelmar::test::screenshotFolder() + QString("/input-panel-%1-%2.png").arg(skin).arg(scale)));
    }
    kelmar::setUiScale(1.0);
}

// Every word of the panel fits its control in each skin, at both UI scales and every text size.
void InputControlPanelTest::legibleAtEveryLook_data()
{
    kelmar::test::addTextLookRows();
}

void InputControlPanelTest::legibleAtEveryLook()
{
    // Has to come before the panel, which is built under this look, and stays in force until the
    // panel is gone, as locals are destroyed in reverse order.
    kelmar::test::ScopedTextLook look;
    QVERIFY(look.applied());
    InputControlPanel panel(nullptr, nullptr);
    panel.setUvcDevices({{"Studio Cam", "/dev/video0"}});
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Measured at its preferred size: a text that does not fit here is cut off by the panel's own
    // layout, not by a window that is too small.
    panel.resize(panel.sizeHint());
    const QStringList problems = kelmar::test::textFitProblems(&panel);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

int main(int argc, char** argv)
{
    // Created first and destroyed last: the test object holds a language manager built on qApp,
    // which must be gone before the application is.
    QApplication app(argc, argv);
    InputControlPanelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inputcontrolpanel.moc"
