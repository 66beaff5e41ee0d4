#pragma once

// The two top-level windows as the program builds them, with their main controller, for the
// main controller's suites.
#include "maincontroller/maincontroller_p.h"

#include "playlist/playlistmodel.h"
#include "runtime/backgroundjob.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "support/generatedmedia.h"
#include "support/testcamerasource.h"
#include "support/testdeviceprovider.h"
#include "support/testenv.h"
#include "support/waitfor.h"

#include <QStandardPaths>
#include <QTest>

#include <QAction>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace kelmar::test {

// Per-user files go to the test folders; closing windows arms the shutdown watchdog, which must
// outlast the suite; the device monitors run on GStreamer as in the program.
inline void prepareMainControllerSuite()
{
    QStandardPaths::setTestModeEnabled(true);
    MainController::Impl::shutdownWatchdogMs = 600000;
    initTestGStreamer();
}

// A camera as the scripted device provider lists it.
inline TestDevice testCamera(const QString& name, const QString& path)
{
    return {name, QStringLiteral("Video/Source"), QStringLiteral("props, device.api=v4l2, device.path=") + path,
            QString(), false};
}

// Windows composed from now on watch the scripted device provider, which lists `devices`; their
// camera sessions use the test camera once setCameraSource names it.
inline void useTestInputDevices(const QList<TestDevice>& devices)
{
    registerTestDeviceProvider();
    registerTestCameraSource();
    setTestDevices(devices);
    MainController::Impl::cameraProviderFactory = kTestDeviceProviderFactory;
    MainController::Impl::audioInputProviderFactory = kTestDeviceProviderFactory;
}

struct ComposedWindow {
    explicit ComposedWindow(kelmar::UiLanguageManager* languages = nullptr)
        : programWindow(new QWidget), controllerWindow(new QWidget)
    {
        programWindow->setObjectName(QStringLiteral("programVideoWindow"));
        controllerWindow->setObjectName(QStringLiteral("controllerWindow"));
        controllerWindow->setAttribute(Qt::WA_DeleteOnClose);
        main = std::make_unique<MainController>(programWindow, controllerWindow, false, languages);
        controllerWindow->show();
        programWindow->show();
    }
    ~ComposedWindow()
    {
        // The players stop as at the window's close, so the controller releases them instead of
        // keeping them, and their threads, for good.
        if (main && !waitFor([this] { return !impl().shutdown.stopPlayers(); }, 20000))
            QTest::qFail("the players did not stop", __FILE__, __LINE__);
        main.reset();
        delete controllerWindow.data();
        delete programWindow.data();
        // What the controller started must end with it: a deck's thread left running at exit
        // draws while the process ends, which aborts in the software renderer.
        if (!waitFor([] { return reapedThreadsRunning() == 0; }, 10000))
            QTest::qFail("background threads still run after the controller was destroyed", __FILE__, __LINE__);
    }
    ComposedWindow(const ComposedWindow&) = delete;
    ComposedWindow& operator=(const ComposedWindow&) = delete;

    MainController::Impl& impl() const { return main->impl(); }
    ControllerOperations::Status invoke(ControllerOperations::Action action, const QVariantList& arguments) const
    {
        return impl().operations->invoke(action, arguments).status;
    }
    QAction* action(const char* name) const
    {
        return controllerWindow->findChild<QMenuBar*>()->findChild<QAction*>(QLatin1String(name));
    }
    // What the user info centre shows and holds, each as "text|detail" resolved now. The notices of
    // output devices missing on the test machine come at a time of their own and are left out.
    QStringList messages() const
    {
        QStringList texts;
        const auto keep = [&texts](const QString& text, const QString& detail) {
            if (text != kelmar::trId("startup.program_output_missing") && text != kelmar::trId("startup.pfl_output_missing"))
                texts << text + QLatin1Char('|') + detail;
        };
        if (!impl().userInfo->text().isEmpty())
            keep(impl().userInfo->text(), impl().userInfo->detail());
        for (const UserInfoMessage& message : impl().userInfo->queuedMessages())
            keep(message.text.toString(), message.detail);
        return texts;
    }

    QPointer<QWidget> programWindow;
    QPointer<QWidget> controllerWindow;
    std::unique_ptr<MainController> main;
};

// A video item on a file written for it; 0 when the model refused it.
inline quint64 addVideoItem(PlaylistModel* model, const QString& path, bool converting = false)
{
    if (!writeFile(path, QByteArray("x")))
        return 0;
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.mediaType = PlaylistMediaType::Video;
    if (converting)
        draft.conversionState = PlaylistItemConversionState{1, 0};
    const QList<quint64> ids = model->addItems({draft});
    return ids.isEmpty() ? 0 : ids.constFirst();
}

} // namespace kelmar::test
