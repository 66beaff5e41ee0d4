// A camera item of a playlist that is not active is marked present, but its shared capture session
// opens only once its playlist becomes active. The session shares the ON AIR compositor's GL
// context, so the window runs on a private X server; one window per process.
#include "composedwindow.h"

#include "inputs/uvcsourcesessionmanager.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;

class LiveCameraTest : public QObject {
    Q_OBJECT
private slots:
    void anInactivePlaylistsCameraOpensWhenItsPlaylistIs()
    {
        KELMAR_REQUIRE_XVFB();
        kelmar::test::prepareMainControllerSuite();
        kelmar::test::useTestInputDevices(
            {kelmar::test::testCamera(QStringLiteral("Desk camera"), QStringLiteral("/dev/video0"))});
        kelmar::test::ScopedSettingsFile settings;
        ComposedWindow composed;
        MainController::Impl& impl = composed.impl();
        impl.uvcSessions->setCameraSource(kelmar::test::kTestCameraSourceFactory, "device");
        QVERIFY(kelmar::test::waitFor([&] { return impl.liveInputs.uvcDevicesKnown; }, 5000));

        PlaylistModel* model = impl.model;
        const int second = model->createPlaylist();
        PlaylistItemDraft draft;
        draft.filePath = QStringLiteral("/dev/video0");
        draft.displayName = QStringLiteral("Desk camera");
        draft.sourceType = PlaylistSourceType::Uvc;
        draft.mediaType = PlaylistMediaType::Video;
        draft.playlistNumber = second;
        const quint64 item = model->addItems({draft}).value(0);
        QVERIFY(item);
        QVERIFY(!model->isItemOffline(item));
        QCoreApplication::processEvents();
        QVERIFY(!impl.uvcSessions->isSourcePlaying(draft.filePath));
        QVERIFY(!impl.uvcSessions->isSourceAvailable(draft.filePath));

        QVERIFY(model->setActivePlaylist(second));
        QVERIFY(kelmar::test::waitFor([&] { return impl.uvcSessions->isSourcePlaying(draft.filePath); }, 10000));
    }
};

KELMAR_XVFB_TEST_MAIN(LiveCameraTest)
#include "tst_livecamera.moc"
