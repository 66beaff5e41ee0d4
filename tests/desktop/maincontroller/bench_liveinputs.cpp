// Benchmark, not a test: one pass over the live-input items of a document (availability, the
// session manager's source sets) against the document snapshot it starts from, at 1,000 and
// 10,000 items. Prints each time and the ratio.
#include "maincontroller/maincontroller_p.h"

#include "playlist/liveaudiouri.h"
#include "playlist/playlistmodel.h"
#include "support/generatedmedia.h"
#include "support/testdeviceprovider.h"
#include "support/testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QWidget>

#include <cstdio>

using namespace kelmar;

namespace {

// Cameras, live audio inputs, add-on inputs without their add-on and files, in turn.
PlaylistDocument documentOf(int itemCount)
{
    // A scratch model turns the drafts into items, so the document has the same form as one taken
    // from a real playlist.
    PlaylistModel source;
    const int second = source.createPlaylist();
    QList<PlaylistItemDraft> drafts;
    drafts.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        PlaylistItemDraft draft;
        draft.sourceType = PlaylistSourceType::Uvc;
        draft.mediaType = PlaylistMediaType::Video;
        // Even indexes go to playlist 1 and odd ones to the second, so cameras and add-on inputs
        // of the first kind share one playlist, audio and network inputs the other.
        draft.playlistNumber = i % 2 ? second : 1;
        switch (i % 4) {
        case 0:
            // Only i = 0, 4, 8 and so on get here, so i % 8 is 0 or 4. Sources repeat in the other
            // cases too: the item count grows, the number of distinct sources does not.
            draft.filePath = QStringLiteral("/dev/video%1").arg(i % 8);
            break;
        case 1:
            draft.filePath = liveAudioUriFromDeviceId(QStringLiteral("input-%1").arg(i % 5));
            draft.mediaType = PlaylistMediaType::Audio;
            break;
        case 2:
            draft.filePath = QStringLiteral("decklink://1/%1/1/0").arg(i % 4);
            break;
        default:
            draft.filePath = QStringLiteral("network-video://HOST (%1)").arg(i % 3);
            break;
        }
        draft.displayName = draft.filePath;
        drafts << draft;
    }
    source.addItemsSkippingInvalid(drafts);
    return source.document();
}

// Returns the mean per call, loop included; runs must be above 0. For example, 100 runs in
// 5,000,000 ns give 50 us.
double microseconds(const std::function<void()>& work, int runs)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        work();
    return double(timer.nsecsElapsed()) / 1000.0 / runs;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which reads it to choose the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    kelmar::test::initTestGStreamer();
    kelmar::test::registerTestDeviceProvider();
    kelmar::test::setTestDevices({});
    kelmar::test::ScopedSettingsFile settings;
    // Static members, set before the controller is constructed so that it starts with the test
    // providers.
    MainController::Impl::cameraProviderFactory = kelmar::test::kTestDeviceProviderFactory;
    MainController::Impl::audioInputProviderFactory = kelmar::test::kTestDeviceProviderFactory;
    MainController::Impl::shutdownWatchdogMs = 600000;

    QWidget programWindow;
    auto* window = new QWidget;
    {
        // The inner block destroys the controller before the window it was given is deleted.
        MainController controller(&programWindow, window, false, nullptr);
        MainController::Impl& impl = controller.impl();
        // Lets the first camera listing finish, so that it does not fall into the timed passes.
        kelmar::test::waitFor([&] { return impl.liveInputs.uvcDevicesKnown; }, 5000);
        for (int count : {1000, 10000}) {
            QString error;
            if (!impl.model->importDocument(documentOf(count), &error)) {
                std::fprintf(stderr, "import failed: %s\n", qPrintable(error));
                return 1;
            }
            // Fewer passes over the larger document keep the run short; the results are means, so
            // they stay comparable.
            const int runs = count > 1000 ? 20 : 100;
            // The yardstick for the pass: 300 us against a 100 us snapshot prints ratio 3.00. A
            // ratio that holds from 1,000 to 10,000 items means both grow alike.
            const double snapshot = microseconds([&] { (void)impl.model->document(); }, runs);
            const double sync = microseconds([&] { impl.liveInputs.syncLiveInputItems(); }, runs);
            std::printf("%d items: syncLiveInputItems %.1f us, PlaylistModel::document %.1f us, ratio %.2f\n", count,
                        sync, snapshot, sync / snapshot);
        }
    }
    delete window;
    return 0;
}
