// As an operator, under a private X server: add the test camera from the input panel, take a
// generated clip ON AIR and capture an ON AIR still, then run a macro from its editor, opened from
// the Tools menu. Each step is done with the window's own widgets and leaves a screenshot in
// build/screenshots/.
#include "composedwindow.h"

#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "macros/macrorunner.h"
#include "macros/ui/macroeditorwindow.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;

namespace {

// The folder is taken from KELMAR_BINARY_DIR, or is the current directory if that is unset;
// mkpath() also succeeds when it already exists. A failed QVERIFY here marks the test as failed
// but returns only from this helper, so the calling test goes on.
void screenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(".")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(folder + QLatin1Char('/') + name));
}

// Searches the whole tree below root by object name and type, and returns null with a warning if
// either doesn't match. Asking for a base class such as QAbstractButton accepts whichever kind of
// button the window uses.
template <typename T>
T* child(QWidget* root, const char* name)
{
    T* found = root->findChild<T*>(QLatin1String(name));
    if (!found)
        qWarning() << "missing" << name;
    return found;
}

} // namespace

// One long test walks through the operator's session, and its parts build on each other: the
// camera is item 0, the clip item 1 and the still item 2, so the counts and indexes below depend
// on that order.
class OperatorRunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        KELMAR_REQUIRE_XVFB();
        kelmar::test::prepareMainControllerSuite();
        // The device list is replaced with a single test camera; its name is what the combo box is
        // searched for, and its path is what the playlist item and the session are checked
        // against.
        kelmar::test::useTestInputDevices(
            {kelmar::test::testCamera(QStringLiteral("Desk camera"), QStringLiteral("/dev/video0"))});
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        kelmar::test::GeneratedClip clip;
        clip.durationMs = 20000;
        // The green part is 0xa0, or 160, which leaves a margin over the threshold of 120 used on
        // the captured pictures. Another colour would need another check.
        clip.rgb = 0x20a040;
        QString error;
        m_clip = m_media.make(QStringLiteral("on-air.mp4"), clip, &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
    }

    void addCaptureAndRunAMacro()
    {
        kelmar::test::ScopedSettingsFile settings;
        // Written before the window is built so that the still folder is already set when the
        // controller starts. The temporary QSettings object writes the value to the file as it is
        // destroyed at the end of the statement.
        QSettings(settingsFilePath(), QSettings::IniFormat)
            .setValue(QStringLiteral("files/stillCaptureDirectory"), m_folder.filePath(QStringLiteral("stills")));
        ComposedWindow composed(m_languages.get());
        MainController::Impl& impl = composed.impl();
        // Has to come before the camera is added below, because adding it leads to a session that
        // plays "/dev/video0" and should take its frames from the test source.
        impl.uvcSessions->setCameraSource(kelmar::test::kTestCameraSourceFactory, "device");
        QWidget* window = composed.controllerWindow;
        window->resize(1600, 900);
        PlaylistModel* model = impl.model;

        // The camera, chosen and added from the input panel.
        auto* devices = child<QComboBox>(window, "inputUvcDeviceComboBox");
        QVERIFY(devices);
        // The panel fills its device list in its own time, so the entry is waited for before its
        // index is used.
        QVERIFY(kelmar::test::waitFor([&] { return devices->findText(QStringLiteral("Desk camera")) >= 0; }, 10000));
        devices->setCurrentIndex(devices->findText(QStringLiteral("Desk camera")));
        auto* add = child<QAbstractButton>(window, "inputUvcAddButton");
        QVERIFY(add && add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);
        // The item is expected as soon as the click returns; only the camera's playback, checked
        // further down, needs a wait.
        QCOMPARE(model->activePlaylistItemCount(), 1);
        const quint64 cameraItem = model->activePlaylistItemIdAt(0);
        QCOMPARE(model->item(cameraItem)->filePath, QStringLiteral("/dev/video0"));
        QVERIFY(kelmar::test::waitFor([&] { return impl.uvcSessions->isSourcePlaying(QStringLiteral("/dev/video0")); },
                                      10000));
        QTest::qWait(300); // a few camera frames for the item's thumbnail
        screenshot(window, QStringLiteral("operator-live-input-item.png"));

        // A clip ON AIR, then its still from the ON AIR capture button.
        PlaylistItemDraft draft;
        draft.filePath = m_clip;
        draft.mediaType = PlaylistMediaType::Video;
        // value(0) yields 0 if the model added nothing, and the next line catches that.
        const quint64 clipItem = model->addItems({draft}).value(0);
        QVERIFY(clipItem);
        QCOMPARE(composed.invoke(ControllerOperations::SelectItem, {qulonglong(clipItem)}), ControllerOperations::Invoked);
        auto* onAir = child<QAbstractButton>(window, "playlistOnAirButton");
        QVERIFY(onAir);
        // A simulated click on a disabled button has no effect, so the test waits until the
        // selected clip can be taken.
        QVERIFY(kelmar::test::waitFor([&] { return onAir->isEnabled(); }, 10000));
        QTest::mouseClick(onAir, Qt::LeftButton);
        QVERIFY(kelmar::test::waitFor([&] { return model->onAirItemId() == clipItem; }, 15000));
        // The program is drawn when it changes: wait until the clip's picture has been drawn.
        QVERIFY(kelmar::test::waitFor([&] {
            // The capture function is fetched anew on each try, and a missing function or a null
            // image counts as not drawn yet. The centre pixel of a black program has green 0, so
            // the wait goes on until the clip's 160 shows.
            const auto grab = impl.playout->programFrameCapture();
            const QImage frame = grab ? grab() : QImage();
            return !frame.isNull() && QColor(frame.pixel(frame.width() / 2, frame.height() / 2)).green() > 120;
        }, 15000));
        auto* capture = child<QAbstractButton>(window, "programCaptureButton");
        QVERIFY(capture && capture->isEnabled());
        QTest::mouseClick(capture, Qt::LeftButton);
        // Both conditions are needed: the third item shows that the still was added, and the
        // cleared flag that the capture has finished, before the file is opened.
        QVERIFY(kelmar::test::waitFor([&] { return model->activePlaylistItemCount() == 3 && !impl.still.stillCaptureInProgress; },
                                      15000));
        const std::optional<PlaylistItemRecord> still = model->item(model->activePlaylistItemIdAt(2));
        QCOMPARE(still->mediaType, PlaylistMediaType::StillImage);
        QVERIFY(QFileInfo(still->filePath).fileName().startsWith(QLatin1String("program-")));
        const QImage picture(still->filePath);
        // The still has the full 1920x1080 program size whatever the window's size, so the pixel
        // at 960, 540 below is its centre.
        QCOMPARE(picture.size(), QSize(1920, 1080));
        QVERIFY(QColor(picture.pixel(960, 540)).green() > 120); // the clip's green
        QTest::qWait(300);
        screenshot(window, QStringLiteral("operator-on-air-still.png"));

        // A macro run from its editor, which the Tools menu opens.
        MacroDefinition macro;
        macro.name = QStringLiteral("Opening");
        MacroStep volume;
        volume.type = MacroStepType::RuntimeSetting;
        volume.operation = QStringLiteral("masterVolume");
        volume.value = -60;
        MacroStep hold;
        hold.type = MacroStepType::Delay;
        hold.durationMs = 60000;
        macro.steps = {volume, hold};
        QString error;
        // The macro is stored in the playlist model, from which the editor offers it; it is not
        // handed to the runner directly as in the other macro tests.
        QVERIFY2(model->setMacros({macro}, &error), qPrintable(error));
        QAction* editorEntry = composed.action("macroEditorAction");
        QVERIFY(editorEntry);
        editorEntry->trigger();
        MacroEditorWindow* editor = impl.macroControls.macroEditor;
        QVERIFY(editor && editor->isVisible());
        auto* run = child<QAbstractButton>(editor, "macroRunButton");
        QVERIFY(run);
        QVERIFY(kelmar::test::waitFor([&] { return run->isEnabled(); }, 5000));
        QTest::mouseClick(run, Qt::LeftButton);
        // Waiting is reached once the volume step is done and the 60 s delay has begun. The long
        // delay keeps the bar up while the label is checked and both screenshots are taken.
        QVERIFY(kelmar::test::waitFor([&] { return impl.macroRunner->state() == MacroRunner::Waiting; }, 5000));
        auto* bar = child<QWidget>(window, "macroStatusBar");
        auto* label = child<QLabel>(window, "macroStatusLabel");
        QVERIFY(bar && bar->isVisible());
        QVERIFY(kelmar::test::waitFor([&] { return label->text().startsWith(QStringLiteral("Opening — ")); }, 5000));
        // The delay is the second step, index 1, and the bar counts from one.
        QVERIFY(label->text().contains(QLatin1String("(#2)")));
        screenshot(window, QStringLiteral("operator-macro-bar.png"));
        screenshot(editor, QStringLiteral("operator-macro-editor.png"));
        // The stop button is looked up under the bar, so it is the bar's own control that ends a
        // run started from the editor.
        QTest::mouseClick(child<QAbstractButton>(bar, "macroStopButton"), Qt::LeftButton);
        QCOMPARE(impl.macroRunner->state(), MacroRunner::Stopped);
    }

private:
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    // Holds the folder of the generated clip, so it has to last as long as the playlist may play
    // the file at m_clip.
    kelmar::test::GeneratedMediaFolder m_media;
    // Receives the captured stills in its "stills" subfolder, away from the operator's own files,
    // and is removed with the test object.
    QTemporaryDir m_folder;
    QString m_clip;
};

KELMAR_XVFB_TEST_MAIN(OperatorRunTest)
#include "tst_operatorrun.moc"
