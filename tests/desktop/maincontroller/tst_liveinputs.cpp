// Live input items in the controller window: what the input panel offers from the device monitors
// (on the scripted test provider) and the add-on runtimes' published status, what adding one makes
// of it, the availability of live-input items, and which paths reach the capture session manager.
// Camera sessions need the ON AIR compositor's GL context and so an X server: tst_livecamera and
// tst_operatorrun open them.
#include "composedwindow.h"

#include "inputs/audioinputdevicemonitor.h"
#include "inputs/ui/inputcontrolpanel.h"
#include "inputs/liveinputkinds.h"
#include "inputs/liveinputstatus.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "media/playlistthumbnailstore.h"
#include "playlist/liveaudiouri.h"
#include "playlistpanel/playlistpanel.h"
#include "runtime/uilanguage.h"
#include "support/testdeviceprovider.h"
#include "support/testenv.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using kelmar::test::TestDevice;

namespace {

// The id given here is the one the audio address must decode back to. The values are set by
// position, so their order has to follow the fields of TestDevice.
TestDevice audioInput(const QString& name, const QString& id)
{
    return {name, QStringLiteral("Audio/Source"), QStringLiteral("props, device.class=sound, is-default=false"), id,
            false};
}

// Leaving modes empty gives a channel with no named formats, which is enough where a test asks
// only for the automatic format, the one whose address ends in 0.
kelmar::DeckLinkInputChannel channel(const QString& name, const QString& address,
                                     QList<std::pair<quint32, QByteArray>> modes = {})
{
    kelmar::DeckLinkInputChannel record;
    record.displayName = name;
    record.address = address;
    record.available = true;
    for (const auto& [id, text] : modes) {
        kelmar::DeckLinkVideoMode mode;
        mode.modeId = id;
        std::copy(text.begin(), text.end(), mode.name.begin());
        record.videoModes << mode;
    }
    return record;
}

// Puts the item straight into the model, past the checks of addSelectedInput, so a test can set up
// an item whose input is offline or not offered. DeckLink and network addresses get the Uvc source
// type as cameras do. The result is 0 when the model adds nothing, since value(0) reads index 0
// and falls back to a default id.
quint64 addLiveItem(PlaylistModel* model, const QString& path, int playlistNumber = 1)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.displayName = path;
    draft.sourceType = PlaylistSourceType::Uvc;
    draft.mediaType = PlaylistMediaType::Video;
    draft.playlistNumber = playlistNumber;
    return model->addItems({draft}).value(0);
}

} // namespace

// Each test gets a new settings file and the same two devices from init(), but composes its window
// itself: the add-on variable and the published channels have to be in place before that, and some
// tests leave them out on purpose. cleanup() takes back what is process-wide.
class LiveInputsTest : public QObject {
    Q_OBJECT
private slots:
    // English is fixed because the tests compare whole message texts.
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        kelmar::test::useTestInputDevices({});
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        m_deckLinkAddon = m_files.filePath(QStringLiteral("kelmar-decklink-addon.so"));
        // The file exists but cannot be loaded as a library, so the channels a test sees are those
        // publishChannels() sets and not ones from a running add-on.
        QVERIFY(kelmar::test::writeFile(m_deckLinkAddon, "not a library"));
    }

    void init()
    {
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        kelmar::test::setTestDevices({kelmar::test::testCamera(QStringLiteral("Desk camera"), QStringLiteral("/dev/video0")),
                                      audioInput(QStringLiteral("Studio mic"), m_endpointId)});
    }

    // The window goes first, while the settings file and the published status it was composed with
    // still exist. The variable, the status and the services belong to the process and would
    // otherwise reach the next test; addOnItemsWithoutTheirAddOn relies on the variable being
    // unset.
    void cleanup()
    {
        m_window.reset();
        m_settings.reset();
        qunsetenv("KELMAR_DECKLINK_ADDON_FILE");
        kelmar::publishDeckLinkRuntimeStatus({});
        setLiveInputKindServices({});
    }

    void audioInputsBecomeUrlSafeAddresses()
    {
        compose();
        waitForDevices();
        QList<UvcDevice> audio;
        for (const UvcDevice& input : impl().liveInputs.availableInputs())
            if (isLiveAudioUri(input.devicePath))
                audio << input;
        // The camera is offered too but fails the isLiveAudioUri filter, so only the microphone is
        // left.
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio.first().displayName, QStringLiteral("Studio mic"));
        // The endpoint id holds braces and dots, which this pattern does not allow, so a match
        // shows that the id was encoded; the comparison below shows that nothing was lost on the
        // way.
        QVERIFY2(QRegularExpression(QStringLiteral("^live-audio://[A-Za-z0-9_-]+$")).match(audio.first().devicePath).hasMatch(),
                 qPrintable(audio.first().devicePath));
        QCOMPARE(liveAudioDeviceIdFromUri(audio.first().devicePath), m_endpointId);
    }

    void addingLiveAudioOpensNoSession()
    {
        compose();
        waitForDevices();
        const QString path = liveAudioUriFromDeviceId(m_endpointId);
        // Name and path both match the scripted microphone; aRenamedDeviceIsRefused covers a name
        // that does not.
        impl().liveInputs.addSelectedInput(QStringLiteral("Studio mic"), path);
        QCOMPARE(impl().model->activePlaylistItemCount(), 1);
        const std::optional<PlaylistItemRecord> item = impl().model->item(impl().model->activePlaylistItemIdAt(0));
        QCOMPARE(item->filePath, path);
        QCOMPARE(item->displayName, QStringLiteral("Studio mic"));
        // Live audio keeps the Uvc source type, and only the media type tells it from a camera
        // item.
        QCOMPARE(item->sourceType, PlaylistSourceType::Uvc);
        QCOMPARE(item->mediaType, PlaylistMediaType::Audio);
        QCOMPARE(item->settings.startMode, PlaylistStartMode::Play);
        QCOMPARE(item->settings.endMode, PlaylistEndMode::Pause);
        QVERIFY(!impl().uvcSessions->isCaptureWorkerActive(path));
        // There is no picture to take from an audio input, yet the item has a thumbnail of the
        // full size.
        QCOMPARE(impl().playlistPanel->thumbnailStore()->thumbnail(item->id).size(), QSize(240, 136));
        QVERIFY(!impl().model->isItemOffline(item->id));
        QVERIFY(m_window->messages().isEmpty());
    }

    void aRenamedDeviceIsRefused()
    {
        compose();
        impl().liveInputs.addSelectedInput(QStringLiteral("Old name"), QStringLiteral("/dev/video0"));
        QCOMPARE(impl().model->activePlaylistItemCount(), 0);
        // The part after the bar is the message's detail, which is empty here.
        QCOMPARE(m_window->messages(), QStringList{QStringLiteral("The selected UVC device is currently unavailable.|")});
        QCOMPARE(impl().userInfo->source(), QStringLiteral("UVC"));
    }

    // The last number of an address selects the format: 0 is automatic, 7 is the one mode the
    // channel lists, and 9 is unknown, which leaves the channel name alone. An address that
    // matches no channel, or is written with a leading zero, comes back as it was given.
    void deckLinkLabels_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("label");
        QTest::newRow("automatic") << "decklink://1/0/1/0" << "Card A (1) / Auto (device detection)";
        QTest::newRow("known format") << "decklink://1/0/1/7" << "Card A (1) / 1080p 59.94";
        QTest::newRow("unknown format") << "decklink://1/0/1/9" << "Card A (1)";
        QTest::newRow("channel not detected") << "decklink://1/3/1/7" << "decklink://1/3/1/7";
        QTest::newRow("not canonical") << "decklink://01/0/1/7" << "decklink://01/0/1/7";
    }
    void deckLinkLabels()
    {
        QFETCH(QString, uri);
        QFETCH(QString, label);
        // The channel's own address ends in 0 but must also be found for 1/0/1/7 and 1/0/1/9, so
        // the format takes no part in the match. The label function is static and needs no window.
        const QList<kelmar::DeckLinkInputChannel> channels{
            channel(QStringLiteral("Card A (1)"), QStringLiteral("decklink://1/0/1/0"), {{7, "1080p 59.94"}})};
        QCOMPARE(MainController::Impl::LiveInputs::deckLinkInputLabel(channels, uri), label);
    }

    // Another connector of a channel that an item holds is refused, naming both inputs.
    void aConflictingDeckLinkInputIsRefused()
    {
        qputenv("KELMAR_DECKLINK_ADDON_FILE", m_deckLinkAddon.toUtf8());
        publishChannels();
        compose();
        // This item is what holds the channel: 1/0/1/0 and the requested 1/0/2/0 differ in the
        // third number only, so both have the hardware key "1/0".
        addLiveItem(impl().model, QStringLiteral("decklink://1/0/1/0"));
        impl().liveInputs.addSelectedInput(QStringLiteral("Card A (2)"), QStringLiteral("decklink://1/0/2/0"));
        QCOMPARE(impl().model->activePlaylistItemCount(), 1);
        const QString expected =
            QStringLiteral("Cannot add this DeckLink input: the channel is exclusively in use by another input.|"
                           "Requested input: Card A (2) / Auto (device detection)\n"
                           "Registered or active input: Card A (1) / Auto (device detection)\n");
        QStringList conflicts;
        for (const QString& message : m_window->messages())
            if (message.startsWith(QLatin1String("Cannot add this DeckLink")))
                conflicts << message;
        // Other messages may be present, so only the conflicts are counted, and the text is
        // compared by its start because more may follow the two inputs.
        QCOMPARE(conflicts.size(), 1);
        QVERIFY2(conflicts.first().startsWith(expected), qPrintable(conflicts.first()));
    }

    // Without the add-on its items are offline and kept from the session manager.
    void addOnItemsWithoutTheirAddOn()
    {
        // Channels are published although the add-on variable is not set, so the items are offline
        // for want of the add-on and not for want of a channel.
        publishChannels();
        compose();
        const quint64 deckLink = addLiveItem(impl().model, QStringLiteral("decklink://1/0/1/0"));
        const quint64 networkVideo = addLiveItem(impl().model, QStringLiteral("network-video://HOST (Program)"));
        // In a playlist that is not active, so no session opens (none could without an X server).
        const quint64 cameraItem =
            addLiveItem(impl().model, QStringLiteral("/dev/video0"), impl().model->createPlaylist());
        QVERIFY(impl().model->isItemOffline(deckLink));
        QVERIFY(impl().model->isItemOffline(networkVideo));
        QVERIFY(kelmar::test::waitFor([&] { return impl().liveInputs.uvcDevicesKnown; }, 5000));
        QVERIFY(kelmar::test::waitFor([&] { return !impl().model->isItemOffline(cameraItem); }, 5000));
        // Not registered: another connector of the same channel meets no conflict.
        QVERIFY(impl().uvcSessions->conflictingHardwareSource(QStringLiteral("decklink://1/0/2/0")).isEmpty());
        // The published channels must not be offered for adding either.
        for (const UvcDevice& input : impl().liveInputs.availableInputs())
            QVERIFY(!isDeckLinkUri(input.devicePath));
    }

    void noPresentSetBeforeTheFirstCameraList()
    {
        qputenv("KELMAR_DECKLINK_ADDON_FILE", m_deckLinkAddon.toUtf8());
        publishChannels();
        compose();
        // The monitors report on the event loop, which has not run yet.
        QVERIFY(!impl().liveInputs.uvcDevicesKnown);
        // Until the first camera list arrives, a missing camera cannot be told from one not yet
        // reported, so even a path that no test device has is not called unavailable.
        QVERIFY(!impl().uvcSessions->isSourceUnavailable(QStringLiteral("/dev/video7")));
        QVERIFY(kelmar::test::waitFor([&] { return impl().liveInputs.uvcDevicesKnown; }, 5000));
        QVERIFY(impl().uvcSessions->isSourceUnavailable(QStringLiteral("/dev/video7")));
        QVERIFY(!impl().uvcSessions->isSourceUnavailable(QStringLiteral("/dev/video0")));
        // A DeckLink address is never in the camera list, so its absence there must not mark it
        // unavailable.
        QVERIFY(!impl().uvcSessions->isSourceUnavailable(QStringLiteral("decklink://1/0/1/0")));
    }

private:
    // Call it after the variable and the channels are set; impl() is valid only from here until
    // cleanup().
    void compose() { m_window = std::make_unique<ComposedWindow>(m_languages.get()); }
    MainController::Impl& impl() const { return m_window->impl(); }
    // Cameras and audio inputs come from separate monitors, so one being ready says nothing about
    // the other.
    void waitForDevices() const
    {
        QVERIFY(kelmar::test::waitFor([&] { return impl().liveInputs.uvcDevicesKnown; }, 5000));
        QVERIFY(kelmar::test::waitFor([&] { return !impl().audioInputs->devices().isEmpty(); }, 5000));
    }

    void publishChannels()
    {
        kelmar::DeckLinkRuntimeStatus status;
        status.inputChannels << channel(QStringLiteral("Card A (1)"), QStringLiteral("decklink://1/0/1/0"))
                             << channel(QStringLiteral("Card A (2)"), QStringLiteral("decklink://1/0/2/0"));
        kelmar::publishDeckLinkRuntimeStatus(status);
        LiveInputKindServices services;
        services.deckLinkHardwareKey = [](const QString& uri) {
            DeckLinkSourceAddress address;
            return parseDeckLinkUri(uri, &address) ? QStringLiteral("%1/%2").arg(address.device).arg(address.channel)
                                                   : QString();
        };
        setLiveInputKindServices(services);
    }

    const QString m_endpointId = QStringLiteral("{0.0.1.00000000}.{4f1c-9a.b2}");
    QString m_deckLinkAddon;
    // Declared before m_window, which is handed a plain pointer to it, so it is destroyed after
    // the window.
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<ComposedWindow> m_window;
    QTemporaryDir m_files;
};

QTEST_MAIN(LiveInputsTest)
#include "tst_liveinputs.moc"
