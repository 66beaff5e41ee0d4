/*
 * Loads the built camera library into the test process and drives it as a Media Foundation client
 * would: class object, activation, media source, stream, samples. One loaded library serves all
 * the tests, and its answer to canUnloadNow() doubles as a leak check, so each test has to release
 * what it created. The source and its stream have separate event queues, and reading an event
 * consumes it, so the tests depend on the order of their reads. Samples are requested with tokens,
 * whose identity shows which request a delivered sample answers.
 */
#include "virtual-camera/camerahost.h"

#include "vcam/framesfile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <thread>

using namespace kelmar::vcam;

namespace {

// The environment variable takes precedence over the folder compiled in, so the same test binary
// can run against another build folder.
QString libraryPath()
{
    return qEnvironmentVariable("KELMAR_BINARY_DIR", QStringLiteral(KELMAR_TEST_BINARY_DIR))
        + QStringLiteral("/bin/kelmar-virtual-camera.so");
}

// The next event of a generator, waited for as long as `timeoutMs`.
template <typename Generator> ComPtr<IMFMediaEvent> nextEvent(Generator* generator, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    ComPtr<IMFMediaEvent> event;
    // Polling without waiting lets a missing event end as a null pointer and not as a hung test. A
    // result other than "no events" ends the loop at once, and the queue is asked at least once
    // even with a timeout of zero.
    while (generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) == MF_E_NO_EVENTS_AVAILABLE
           && timer.elapsed() < timeoutMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return event;
}

MediaEventType typeOf(const ComPtr<IMFMediaEvent>& event)
{
    // Zero stands for "no event", so a timed-out nextEvent() fails a comparison with a real type,
    // and a test can compare with zero to assert silence.
    MediaEventType type = 0;
    if (event)
        event->GetType(&type);
    return type;
}

// The next sample of the stream, skipping its other events.
ComPtr<IMFSample> nextSample(IMFMediaStream2* stream)
{
    // Each pass waits with a fresh timeout, so skipped events such as MEStreamStarted do not use
    // up the time for the sample. A timeout returns an empty pointer, which callers check.
    for (;;) {
        ComPtr<IMFMediaEvent> event = nextEvent(stream);
        if (!event)
            return {};
        if (typeOf(event) != MEMediaSample)
            continue;
        PropVariant value;
        event->GetValue(&value);
        ComPtr<IMFSample> sample;
        // The query gives the sample a reference of its own, so it outlives the event and the
        // value that carried it.
        value.unknown->QueryInterface(IID_IMFSample, sample.putVoid());
        return sample;
    }
}

// The result carries no reference and is meant for comparing identities while the caller still
// holds the sample or the token. Do not call through it after both are gone.
IUnknown* tokenOf(IMFSample* sample)
{
    ComPtr<IUnknown> token;
    sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.putVoid());
    return token.get();
}

// An empty attribute store serves as the token, since just its identity matters. It is returned as
// IUnknown because COM guarantees a stable pointer per object for that interface alone, which
// makes comparing with tokenOf() valid.
ComPtr<IUnknown> newToken()
{
    ComPtr<IMFAttributes> token;
    MFCreateAttributes(token.put(), 0);
    ComPtr<IUnknown> unknown;
    token->QueryInterface(IID_IUnknown, unknown.putVoid());
    return unknown;
}

} // namespace

class CameraLibraryTest : public QObject {
    Q_OBJECT

    CameraLibrary m_library;
    // Nothing is written here, so a frames path inside this folder names a file that does not
    // exist.
    QTemporaryDir m_folder;

    // A factory that is still held keeps canUnloadNow() at S_FALSE, so callers use the result as a
    // temporary or reset it before checking.
    ComPtr<IClassFactory> factory()
    {
        ComPtr<IClassFactory> f;
        m_library.getClassObject(CLSID_KelmarVirtualCamera, IID_IClassFactory, f.putVoid());
        return f;
    }
    // The factory is a temporary that goes at the end of the statement; the activation alone
    // remains and has to live without it.
    ComPtr<IMFActivate> activation()
    {
        ComPtr<IMFActivate> a;
        factory()->CreateInstance(nullptr, IID_IMFActivate, a.putVoid());
        return a;
    }
    // Shuts the camera down when a test ends, also when a failed QCOMPARE returns early. Without
    // that, one failure could leave a running source behind and spoil the unload checks of later
    // tests.
    struct Camera {
        ComPtr<IMFActivate> activate;
        ComPtr<IMFMediaSourceEx> source;
        ComPtr<IMFMediaStream2> stream;
        ~Camera()
        {
            // Shutdown goes through the activation when there is one, and straight to the source
            // otherwise. The body runs before the members release their pointers, so the objects
            // are still alive here.
            if (activate)
                activate->ShutdownObject();
            else if (source)
                source->Shutdown();
        }
    };
    // A started camera and its stream, named by the source's first event.
    bool startCamera(Camera& camera)
    {
        // The order is fixed: activate, take the source's own description, start with it, then
        // read the stream from the event.
        camera.activate = activation();
        if (failed(camera.activate->ActivateObject(IID_IMFMediaSourceEx, camera.source.putVoid())))
            return false;
        ComPtr<IMFPresentationDescriptor> presentation;
        camera.source->CreatePresentationDescriptor(presentation.put());
        const PropVariant empty;
        if (failed(camera.source->Start(presentation.get(), nullptr, &empty)))
            return false;
        // Just MENewStream is taken from the source's queue. The events behind it stay unread,
        // which is why the sample tests use nextSample(), which skips what is not a sample.
        ComPtr<IMFMediaEvent> event = nextEvent(camera.source.get());
        if (typeOf(event) != MENewStream)
            return false;
        PropVariant value;
        event->GetValue(&value);
        return succeeded(value.unknown->QueryInterface(IID_IMFMediaStream2, camera.stream.putVoid()));
    }

private slots:
    void initTestCase()
    {
        // No controller runs: the camera shows black.
        qputenv("KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", QFile::encodeName(m_folder.filePath(QStringLiteral("none.bin"))));
        // The frames path is put into the environment before the library is opened. A library that
        // has handed out no objects yet must already report that it can be unloaded.
        std::string error;
        QVERIFY2(m_library.open(QFile::encodeName(libraryPath()).toStdString(), &error), error.c_str());
        QCOMPARE(m_library.canUnloadNow(), S_OK);
    }

    void activationCases_data()
    {
        // The row names are also the keys of the scenario table in activationCases(). A name
        // without an entry there makes at() throw, so add both together.
        QTest::addColumn<QString>("scenario");
        for (const char* row : {"other class", "factory refuses activation interface", "null out pointer",
                                "held factory", "server locks", "aggregation", "attributes are the activation",
                                "one source until shut down", "detach leaves the source", "attributes reach the source"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void activationCases()
    {
        // The table is built once and shared by all rows, so its functions take the test object as
        // an argument and capture nothing.
        QFETCH(QString, scenario);
        static const std::map<QString, std::function<void(CameraLibraryTest*)>> scenarios = {
            {"other class",
             [](CameraLibraryTest* t) {
                 // The pointer starts out non-null so that the check below proves the library
                 // clears it on failure, and does not just leave it alone.
                 void* object = reinterpret_cast<void*>(1);
                 QCOMPARE(t->m_library.getClassObject(IID_IClassFactory, IID_IClassFactory, &object),
                          CLASS_E_CLASSNOTAVAILABLE);
                 QVERIFY(!object);
             }},
            {"factory refuses activation interface",
             [](CameraLibraryTest* t) {
                 void* object = reinterpret_cast<void*>(1);
                 QCOMPARE(t->m_library.getClassObject(CLSID_KelmarVirtualCamera, IID_IMFActivate, &object),
                          E_NOINTERFACE);
                 QVERIFY(!object);
             }},
            {"null out pointer",
             [](CameraLibraryTest* t) {
                 // A null out pointer must be answered with E_POINTER at all three levels:
                 // library, factory and activation.
                 QCOMPARE(t->m_library.getClassObject(CLSID_KelmarVirtualCamera, IID_IClassFactory, nullptr),
                          E_POINTER);
                 QCOMPARE(t->factory()->CreateInstance(nullptr, IID_IMFActivate, nullptr), E_POINTER);
                 QCOMPARE(t->activation()->ActivateObject(IID_IMFMediaSource, nullptr), E_POINTER);
             }},
            {"held factory",
             [](CameraLibraryTest* t) {
                 ComPtr<IClassFactory> f = t->factory();
                 QVERIFY(f);
                 QCOMPARE(t->m_library.canUnloadNow(), S_FALSE);
                 f.reset();
                 QCOMPARE(t->m_library.canUnloadNow(), S_OK);
             }},
            {"server locks",
             [](CameraLibraryTest* t) {
                 // Two locks and one unlock leave a count of one, so the library has to stay
                 // loaded even after the factory is released.
                 ComPtr<IClassFactory> f = t->factory();
                 QCOMPARE(f->LockServer(1), S_OK);
                 QCOMPARE(f->LockServer(1), S_OK);
                 QCOMPARE(f->LockServer(0), S_OK);
                 f.reset();
                 QCOMPARE(t->m_library.canUnloadNow(), S_FALSE);
                 // The last unlock goes through a different factory, so the count must belong to
                 // the library and not to one factory object. The shared check after the scenario
                 // then expects S_OK.
                 t->factory()->LockServer(0);
             }},
            {"aggregation",
             [](CameraLibraryTest* t) {
                 // An attribute store is enough as the outer object, because the request has to be
                 // refused whatever the outer object is.
                 ComPtr<IMFAttributes> outer;
                 MFCreateAttributes(outer.put(), 0);
                 void* object = reinterpret_cast<void*>(1);
                 QCOMPARE(t->factory()->CreateInstance(outer.get(), IID_IMFActivate, &object), CLASS_E_NOAGGREGATION);
                 QVERIFY(!object);
             }},
            {"attributes are the activation",
             [](CameraLibraryTest* t) {
                 ComPtr<IMFAttributes> attributes;
                 QCOMPARE(t->factory()->CreateInstance(nullptr, IID_IMFAttributes, attributes.putVoid()), S_OK);
                 ComPtr<IMFActivate> activate;
                 QCOMPARE(attributes->QueryInterface(IID_IMFActivate, activate.putVoid()), S_OK);
                 // Both pointers are brought to the same interface type before they are compared,
                 // so equality means one object answers for both and no separate store is handed
                 // out.
                 QCOMPARE(static_cast<void*>(static_cast<IMFAttributes*>(activate.get())),
                          static_cast<void*>(attributes.get()));
             }},
            {"one source until shut down",
             [](CameraLibraryTest* t) {
                 // Activating twice must return the same source, and activating after
                 // ShutdownObject() a new one. The first source stays held throughout, so its
                 // address cannot be reused and the pointer comparison is meaningful.
                 ComPtr<IMFActivate> activate = t->activation();
                 ComPtr<IMFMediaSource> first, again, next;
                 QCOMPARE(activate->ActivateObject(IID_IMFMediaSource, first.putVoid()), S_OK);
                 QCOMPARE(activate->ActivateObject(IID_IMFMediaSource, again.putVoid()), S_OK);
                 QCOMPARE(first.get(), again.get());
                 QCOMPARE(activate->ShutdownObject(), S_OK);
                 QCOMPARE(activate->ActivateObject(IID_IMFMediaSource, next.putVoid()), S_OK);
                 QVERIFY(next.get() != first.get());
                 ComPtr<IMFPresentationDescriptor> presentation;
                 QCOMPARE(first->CreatePresentationDescriptor(presentation.put()), MF_E_SHUTDOWN);
                 QCOMPARE(first->Stop(), MF_E_SHUTDOWN);
                 const PropVariant empty;
                 QCOMPARE(first->Start(nullptr, nullptr, &empty), E_INVALIDARG); // checked before the state
                 // A source that is shut down gives out no description, so a valid one is borrowed
                 // from the new source. With it the argument check passes and the first source's
                 // state decides the answer.
                 next->CreatePresentationDescriptor(presentation.put());
                 QCOMPARE(first->Start(presentation.get(), nullptr, &empty), MF_E_SHUTDOWN);
                 activate->ShutdownObject();
             }},
            {"detach leaves the source",
             [](CameraLibraryTest* t) {
                 // Detaching makes the activation forget its source without shutting it down. The
                 // first source therefore keeps working beside the second, and needs its own
                 // Shutdown() at the end, since ShutdownObject() no longer reaches it.
                 ComPtr<IMFActivate> activate = t->activation();
                 ComPtr<IMFMediaSource> first, second;
                 activate->ActivateObject(IID_IMFMediaSource, first.putVoid());
                 QCOMPARE(activate->DetachObject(), S_OK);
                 std::uint32_t characteristics = 0;
                 QCOMPARE(first->GetCharacteristics(&characteristics), S_OK);
                 QCOMPARE(characteristics, MFMEDIASOURCE_IS_LIVE);
                 activate->ActivateObject(IID_IMFMediaSource, second.putVoid());
                 QVERIFY(second.get() != first.get());
                 QCOMPARE(first->GetCharacteristics(&characteristics), S_OK);
                 first->Shutdown();
                 activate->ShutdownObject();
             }},
            {"attributes reach the source",
             [](CameraLibraryTest* t) {
                 // The source takes the attributes as they are at activation: 900, set before,
                 // arrives, and 901, set after, does not. MF_DEVICESTREAM_FRAMESERVER_SHARED is
                 // found although this test did not set it.
                 ComPtr<IMFActivate> activate = t->activation();
                 activate->SetUINT32(key(900), 7);
                 ComPtr<IMFMediaSourceEx> source;
                 activate->ActivateObject(IID_IMFMediaSourceEx, source.putVoid());
                 activate->SetUINT32(key(901), 8);
                 ComPtr<IMFAttributes> attributes;
                 QCOMPARE(source->GetSourceAttributes(attributes.put()), S_OK);
                 std::uint32_t value = 0;
                 QCOMPARE(attributes->GetUINT32(key(900), &value), S_OK);
                 QCOMPARE(value, 7u);
                 QCOMPARE(attributes->GetUINT32(key(901), &value), MF_E_ATTRIBUTENOTFOUND);
                 QCOMPARE(attributes->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &value), S_OK);
                 activate->ShutdownObject();
             }},
        };
        scenarios.at(scenario)(this);
        // A failed QCOMPARE inside a scenario returns from that function alone, so the failure has
        // to be looked up here. Otherwise the unload check would add a second, misleading failure.
        if (QTest::currentTestFailed())
            return;
        // The scenario's local pointers are gone by now, so S_FALSE means an object or a server
        // lock was left behind.
        QCOMPARE(m_library.canUnloadNow(), S_OK);
    }

    void startChecks_data()
    {
        // The change column selects one departure from a valid start. A null string matches no
        // branch and leaves the position empty. Result codes travel as int so that they fit a
        // plain test column.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expected");
        QTest::newRow("position 5") << QStringLiteral("position 5") << int(MF_E_INVALIDREQUEST);
        QTest::newRow("position 0") << QStringLiteral("position 0") << int(S_OK);
        QTest::newRow("empty position") << QString() << int(S_OK);
        QTest::newRow("time format") << QStringLiteral("time format") << int(MF_E_UNSUPPORTED_TIME_FORMAT);
        QTest::newRow("deselected stream") << QStringLiteral("deselect") << int(E_INVALIDARG);
        QTest::newRow("other media type") << QStringLiteral("720p") << int(MF_E_INVALIDMEDIATYPE);
    }
    void startChecks()
    {
        QFETCH(QString, change);
        QFETCH(int, expected);
        Camera camera;
        camera.activate = activation();
        QCOMPARE(camera.activate->ActivateObject(IID_IMFMediaSourceEx, camera.source.putVoid()), S_OK);
        ComPtr<IMFPresentationDescriptor> presentation;
        QCOMPARE(camera.source->CreatePresentationDescriptor(presentation.put()), S_OK);
        // Position, format and description start out valid, and each row alters at most one of
        // them, so the expected code can be traced to that change.
        PropVariant position;
        const GUID* format = nullptr;
        const GUID other = key(999);
        // The last character picks the value: "position 5" gives 5, anything else 0. Zero is
        // accepted as a start position and 5 is refused.
        if (change.startsWith(QLatin1String("position")))
            position = PropVariant::ofInt64(change.endsWith(QLatin1Char('5')) ? 5 : 0);
        else if (change == QLatin1String("time format"))
            format = &other;
        else if (change == QLatin1String("deselect"))
            presentation->DeselectStream(0);
        else if (change == QLatin1String("720p")) {
            // Builds a complete description with a single selected NV12 video stream, so that the
            // frame size of 1280 by 720 is what sets it apart. Selecting the stream matters: a
            // deselected one is refused earlier in this table with E_INVALIDARG.
            ComPtr<IMFMediaType> type;
            MFCreateMediaType(type.put());
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
            type->SetUINT64(MF_MT_FRAME_SIZE, packPair(1280, 720));
            ComPtr<IMFStreamDescriptor> stream;
            IMFMediaType* types[] = {type.get()};
            MFCreateStreamDescriptor(0, 1, types, stream.put());
            IMFStreamDescriptor* streams[] = {stream.get()};
            MFCreatePresentationDescriptor(1, streams, presentation.put());
            presentation->SelectStream(0);
        }
        QCOMPARE(int(camera.source->Start(presentation.get(), format, &position)), expected);
    }

    void eventsAndStates()
    {
        // One camera goes through its whole life here, so the steps build on each other; moving or
        // dropping a read shifts what the later reads of that queue return.
        Camera camera;
        camera.activate = activation();
        camera.activate->ActivateObject(IID_IMFMediaSourceEx, camera.source.putVoid());
        ComPtr<IMFPresentationDescriptor> presentation;
        camera.source->CreatePresentationDescriptor(presentation.put());
        ComPtr<IMFAttributes> streamAttributes;
        QCOMPARE(camera.source->GetStreamAttributes(1, streamAttributes.put()), MF_E_INVALIDSTREAMNUMBER);
        int selected = 0;
        ComPtr<IMFStreamDescriptor> descriptor;
        presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.put());
        QVERIFY(selected);

        const PropVariant empty;
        QCOMPARE(camera.source->Start(presentation.get(), nullptr, &empty), S_OK);
        // Kept in a variable because its value carries the stream, which is needed after the next
        // source event has been read.
        ComPtr<IMFMediaEvent> first = nextEvent(camera.source.get());
        QCOMPARE(typeOf(first), MENewStream);
        QCOMPARE(typeOf(nextEvent(camera.source.get())), MESourceStarted);
        PropVariant value;
        first->GetValue(&value);
        QCOMPARE(value.unknown->QueryInterface(IID_IMFMediaStream2, camera.stream.putVoid()), S_OK);
        QCOMPARE(typeOf(nextEvent(camera.stream.get())), MEStreamStarted);
        // The 9 is a filler, so that the comparison below shows the call really wrote the state.
        std::uint32_t state = 9;
        QCOMPARE(camera.stream->GetStreamState(&state), S_OK);
        QCOMPARE(state, std::uint32_t(MF_STREAM_STATE_RUNNING));

        QCOMPARE(camera.source->Start(presentation.get(), nullptr, &empty), S_OK); // restart while started
        // The stream exists already, so a restart announces it as updated and not as new. The same
        // holds for the start after the stop further down.
        QCOMPARE(typeOf(nextEvent(camera.stream.get())), MEStreamStarted);
        QCOMPARE(typeOf(nextEvent(camera.source.get())), MEUpdatedStream);
        QCOMPARE(typeOf(nextEvent(camera.source.get())), MESourceStarted);
        QCOMPARE(camera.source->Stop(), S_OK);
        QCOMPARE(typeOf(nextEvent(camera.stream.get())), MEStreamStopped);
        QCOMPARE(typeOf(nextEvent(camera.source.get())), MESourceStopped);
        QCOMPARE(camera.stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
        QCOMPARE(camera.source->Start(presentation.get(), nullptr, &empty), S_OK);
        QCOMPARE(typeOf(nextEvent(camera.stream.get())), MEStreamStarted);
        QCOMPARE(typeOf(nextEvent(camera.source.get())), MEUpdatedStream);

        // Refused requests are tried while the source is started, so the answers come from the
        // transition rules and not from a shutdown.
        QCOMPARE(camera.stream->SetStreamState(3), MF_E_INVALID_STATE_TRANSITION);
        QCOMPARE(camera.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
        std::uint32_t usage = 9, input = 9;
        QCOMPARE(camera.source->QueryInterface(IID_IKsControl, nullptr), E_POINTER);
        ComPtr<IMFSampleAllocatorControl> control;
        QCOMPARE(camera.source->QueryInterface(IID_IMFSampleAllocatorControl, control.putVoid()), S_OK);
        QCOMPARE(control->GetAllocatorUsage(0, &input, &usage), S_OK);
        QCOMPARE(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
        ComPtr<IKsControl> ks;
        camera.source->QueryInterface(IID_IKsControl, ks.putVoid());
        // Starts at 5 to show that the call sets the returned length to zero even though it fails.
        std::uint32_t returned = 5;
        QCOMPARE(ks->KsProperty(nullptr, 0, nullptr, 0, &returned), HRESULT_ERROR_SET_NOT_FOUND);
        QCOMPARE(returned, 0u);
        ComPtr<IMFGetService> service;
        camera.source->QueryInterface(IID_IMFGetService, service.putVoid());
        void* object = reinterpret_cast<void*>(1);
        QCOMPARE(service->GetService(GUID_NULL, IID_IUnknown, &object), MF_E_UNSUPPORTED_SERVICE);
        QVERIFY(!object);

        // From here on the calls report the shutdown, a second Shutdown() included. Pause() is the
        // exception: it gives the same answer as before, so its refusal does not depend on the
        // state.
        QCOMPARE(camera.source->Shutdown(), S_OK);
        std::uint32_t characteristics = 0;
        QCOMPARE(camera.source->Start(presentation.get(), nullptr, &empty), MF_E_SHUTDOWN);
        QCOMPARE(camera.source->Stop(), MF_E_SHUTDOWN);
        QCOMPARE(camera.source->CreatePresentationDescriptor(presentation.put()), MF_E_SHUTDOWN);
        QCOMPARE(camera.source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
        QCOMPARE(camera.stream->GetStreamState(&state), MF_E_SHUTDOWN);
        QCOMPARE(camera.stream->RequestSample(nullptr), MF_E_SHUTDOWN);
        QCOMPARE(camera.source->Pause(), MF_E_INVALID_STATE_TRANSITION);
        QCOMPARE(camera.source->Shutdown(), MF_E_SHUTDOWN);
    }

    void requestsWithoutAnAllocator()
    {
        // The stream is only named by a start; after a stop its allocator is given back, so a
        // paused stream has none, as a never-started one.
        Camera camera;
        QVERIFY(startCamera(camera));
        QCOMPARE(camera.source->Stop(), S_OK);
        // The same request fails in two ways: while stopped the state is wrong, while paused the
        // state is acceptable and the lack of an allocator shows.
        QCOMPARE(camera.stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
        QCOMPARE(camera.stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
        QCOMPARE(camera.stream->RequestSample(nullptr), MF_E_NOT_INITIALIZED);
    }

    void samplesArePacedAndCounted()
    {
        Camera camera;
        QVERIFY(startCamera(camera));
        // Eight samples held by the consumer.
        std::vector<ComPtr<IMFSample>> held;
        // Each request is answered before the next is made. Keeping the samples uses up the
        // supply, which the second half of the test relies on.
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(camera.stream->RequestSample(nullptr), S_OK);
            held.push_back(nextSample(camera.stream.get()));
            QVERIFY(held.back());
        }
        // Starting from zero also requires the first sample time to be positive; after that each
        // time must be strictly later than the one before.
        std::int64_t previous = 0;
        for (const ComPtr<IMFSample>& sample : held) {
            std::int64_t time = 0, duration = 0;
            sample->GetSampleTime(&time);
            sample->GetSampleDuration(&duration);
            QCOMPARE(duration, kSampleDuration);
            QVERIFY(time > previous);
            previous = time;
            ComPtr<IMFMediaBuffer> buffer;
            sample->GetBufferByIndex(0, buffer.put());
            std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            buffer->Lock(&data, nullptr, &length);
            QCOMPARE(length, std::uint32_t(kPictureBytes));
            QCOMPARE(int(data[0]), 16); // no controller: black
            // The first byte of an NV12 picture is luma and the last is chroma, so 16 and 128
            // together are black in video range and show that both planes were filled.
            QCOMPARE(int(data[kPictureBytes - 1]), 128);
            buffer->Unlock();
        }
        // Eight more requests wait for samples; a ninth is dropped.
        std::vector<ComPtr<IUnknown>> tokens;
        for (int i = 0; i < 8; ++i) {
            tokens.push_back(newToken());
            QCOMPARE(camera.stream->RequestSample(tokens.back().get()), S_OK);
        }
        // The ninth request still returns S_OK, so the caller is not told about the drop; it shows
        // just in the tokens that come back.
        const ComPtr<IUnknown> dropped = newToken();
        QCOMPARE(camera.stream->RequestSample(dropped.get()), S_OK);
        QCOMPARE(typeOf(nextEvent(camera.stream.get(), 100)), MediaEventType(0)); // nothing while all are held
        // Releasing the samples is what lets the waiting requests go ahead. They must then be
        // answered in the order they were made.
        held.clear();
        std::vector<std::int64_t> times;
        for (int i = 0; i < 8; ++i) {
            ComPtr<IMFSample> sample = nextSample(camera.stream.get());
            QVERIFY(sample);
            QCOMPARE(tokenOf(sample.get()), tokens[std::size_t(i)].get()); // retried, not consumed
            std::int64_t time = 0;
            sample->GetSampleTime(&time);
            times.push_back(time);
        }
        // The first two after the stall go at once (the deadline was behind the clock and is set
        // to now), then one frame apart again: no burst to catch up. A sample's time is when it
        // went out, so one delivered late on a loaded machine sits close to the next; over the six
        // after the first two that costs at most one frame of the five.
        for (std::size_t i = 1; i < times.size(); ++i)
            QVERIFY(times[i] > times[i - 1]);
        // Times 2 to 7 span five intervals, and 8 - 4 = 4 sample durations are required, which
        // leaves room for the one late frame.
        const std::int64_t span = times.back() - times[2];
        QVERIFY2(span >= std::int64_t(times.size() - 4) * kSampleDuration, qPrintable(QString::number(span)));
        // One more request exposes a ninth that was merely delayed: its sample would arrive first,
        // with the dropped token.
        const ComPtr<IUnknown> last = newToken();
        QCOMPARE(camera.stream->RequestSample(last.get()), S_OK);
        ComPtr<IMFSample> sample = nextSample(camera.stream.get());
        QCOMPARE(tokenOf(sample.get()), last.get()); // the dropped request never got one
    }

    void stoppedStreamDropsItsRequests()
    {
        Camera camera;
        QVERIFY(startCamera(camera));
        // With eight samples held, the next request cannot be served and stays waiting, which is
        // the state the stop has to clear.
        std::vector<ComPtr<IMFSample>> held;
        for (int i = 0; i < 8; ++i) {
            camera.stream->RequestSample(nullptr);
            held.push_back(nextSample(camera.stream.get()));
        }
        const ComPtr<IUnknown> waiting = newToken();
        QCOMPARE(camera.stream->RequestSample(waiting.get()), S_OK);
        // The samples are released after the stream runs again, so a waiting request that survived
        // the stop would now be served.
        QCOMPARE(camera.stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
        QCOMPARE(camera.stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
        held.clear();
        const ComPtr<IUnknown> after = newToken();
        QCOMPARE(camera.stream->RequestSample(after.get()), S_OK);
        ComPtr<IMFSample> sample = nextSample(camera.stream.get());
        QVERIFY(sample);
        // Had the earlier request survived, its token would come back first, since requests are
        // served in order.
        QCOMPARE(tokenOf(sample.get()), after.get());
    }

    // The last check for the library as a whole: after all tests no object or lock may remain, the
    // cameras having been shut down by their destructors.
    void cleanupTestCase() { QCOMPARE(m_library.canUnloadNow(), S_OK); }
};

QTEST_GUILESS_MAIN(CameraLibraryTest)
#include "tst_cameralibrary.moc"
