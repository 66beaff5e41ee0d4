/*
 * Carries program frames from GPU textures to the NDI and DeckLink outputs without waiting for a
 * copy to finish. Each output registers a port in a mutex-guarded global, and send fetches a fresh
 * copy of it for each frame, so an output that starts, stops or changes its mask is noticed at the
 * next frame. The ring, the allocation state and the sequence counters belong to one readback and
 * have no lock. Teardown hands the GL cleanup to the thread of the context that made the objects.
 */
#include "inputs/programoutputreadback.h"

#include "programclock/programclock.h"
#include "videooutput/programgpuoutput.h"

#include <gst/gl/gl.h>

#include <chrono>
#include <mutex>

namespace kelmar {

namespace {

// A copy that still cannot be read after 200 ms is given up, so a stuck one cannot hold its slot
// for good.
constexpr qint64 kSlotMaxAgeNs = 200'000'000;

std::mutex g_portsMutex;
ProgramOutputPort g_networkVideoPort;
ProgramOutputPort g_deckLinkPort;

ProgramOutputPort portOf(const ProgramOutputPort& stored)
{
    ProgramOutputPort port;
    {
        std::lock_guard lock(g_portsMutex);
        port = stored;
    }
    if (!port.token)
        port.token = [] { return quint64(0); };
    if (!port.mask)
        port.mask = [] { return quint32(0); };
    if (!port.post)
        port.post = [](QByteArray, QByteArray, int, int, quint64, qint64) {};
    if (!port.report)
        port.report = [](const QString&) {};
    return port;
}

qint64 steadyNow()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void setNetworkVideoOutputPort(ProgramOutputPort port)
{
    std::lock_guard lock(g_portsMutex);
    g_networkVideoPort = std::move(port);
}

void setDeckLinkOutputPort(ProgramOutputPort port)
{
    std::lock_guard lock(g_portsMutex);
    g_deckLinkPort = std::move(port);
}

void ProgramOutputReadback::releaseResources()
{
    if (layer)
        layer->release();
    for (Slot& slot : ring)
        slot = Slot{};
    // The sequence counters are left alone on purpose: if nextSequence restarted at 0, new copies
    // would rank below lastHandedOn and be dropped.
    device = nullptr;
    width = 0;
    height = 0;
    allocatedMask = 0;
}

void ProgramOutputReadback::send(const ProgramFrameView& view)
{
    const ProgramOutputPort output = port();
    const quint64 token = output.token();
    const quint32 mask = output.mask();
    if (token == 0 || view.programTexture == 0 || mask == 0) {
        // After a failed allocation width is 0 but device is still set, so both are tested.
        if (width != 0 || device)
            releaseResources();
        return;
    }
    const bool needComposite = mask & 1u;
    const bool needFill = mask & 0xeu;
    // Combined with the old value so that one output does not cancel another's request. It is set
    // before the texture check, so the need is recorded even when this frame is skipped for lack
    // of a transparent picture.
    view.transparentWanted = view.transparentWanted || needFill;
    if ((needFill && view.transparentTexture == 0) ||
        (needComposite && !layer->isReadableTexture(view.context, view.programTexture, view.size)) ||
        (needFill && !layer->isReadableTexture(view.context, view.transparentTexture, view.size)))
        return;

    // Layer buffers fit one context, size and set of pictures, so a change in any of them starts
    // over and drops the copies in flight.
    if (device != view.context || width != view.size.width() || height != view.size.height() || allocatedMask != mask) {
        releaseResources();
        device = view.context;
        width = view.size.width();
        height = view.size.height();
        allocatedMask = mask;
        if (!layer->allocate(view.context, int(ring.size()), view.size, needComposite, needFill)) {
            output.report(allocationFailed);
            layer->release();
            // No real frame size matches width 0, so the next frame tries the allocation again.
            width = 0;
            return;
        }
    }

    const qint64 now = steadyNs();
    for (int i = 0; i < int(ring.size()); ++i) {
        Slot& slot = ring[std::size_t(i)];
        if (slot.token == 0)
            continue;
        // A copy made under an earlier token belongs to settings that no longer run, so it is
        // discarded unread.
        if (slot.token != token || now - slot.copyTime > kSlotMaxAgeNs) {
            slot = Slot{};
            continue;
        }
        QByteArray composite;
        QByteArray fill;
        const kelmar::gl::ReadbackMap mapped =
            layer->tryMap(i, needComposite ? &composite : nullptr, needFill ? &fill : nullptr);
        if (mapped == kelmar::gl::ReadbackMap::StillDrawing)
            continue;
        if (mapped == kelmar::gl::ReadbackMap::Failed) {
            // Slots are visited by index, not by age. If slots 0, 1 and 2 hold sequences 4, 2 and
            // 3 and all are ready, 4 is posted and the other two are freed unposted, so the output
            // does not see time run backwards.
            output.report(readbackFailed);
        } else if (slot.sequence > lastHandedOn) {
            output.post(composite, fill, width, height, token, slot.timestamp);
            lastHandedOn = slot.sequence;
        }
        slot = Slot{};
    }

    // With all three slots still drawing, the loop ends without a copy and this frame is dropped
    // for the output.
    for (int i = 0; i < int(ring.size()); ++i) {
        Slot& slot = ring[std::size_t(i)];
        if (slot.token != 0)
            continue;
        if (!layer->copy(i, needComposite ? view.programTexture : 0, needFill ? view.transparentTexture : 0)) {
            output.report(readbackFailed);
            return;
        }
        // The slot is marked taken after the copy succeeds; a failed copy leaves it free for the
        // next frame.
        slot.token = token;
        slot.sequence = ++nextSequence;
        slot.copyTime = now;
        slot.timestamp = view.frameTime != 0 ? qint64(view.frameTime) : qint64(kelmar::networkVideoTimestampNow());
        return;
    }
}

std::unique_ptr<ProgramOutputReadback> createProgramOutputReadback(std::function<ProgramOutputPort()> port,
                                                                   std::unique_ptr<kelmar::gl::ReadbackLayer> layer,
                                                                   const char* outputName,
                                                                   std::function<qint64()> steadyNs)
{
    auto readback = std::make_unique<ProgramOutputReadback>();
    readback->port = std::move(port);
    readback->layer = std::move(layer);
    readback->steadyNs = steadyNs ? std::move(steadyNs) : steadyNow;
    readback->allocationFailed = QStringLiteral("%1 output: GPU readback allocation failed.").arg(QLatin1String(outputName));
    readback->readbackFailed = QStringLiteral("%1 output: GPU readback failed.").arg(QLatin1String(outputName));
    return readback;
}

std::unique_ptr<ProgramOutputReadback> createNetworkVideoReadback()
{
    // The getter runs on each send, so a port registered after this readback was made is still
    // picked up.
    return createProgramOutputReadback([] { return portOf(g_networkVideoPort); }, kelmar::gl::createGlReadbackLayer(),
                                       "NDI");
}

std::unique_ptr<ProgramOutputReadback> createDeckLinkReadback()
{
    return createProgramOutputReadback([] { return portOf(g_deckLinkPort); }, kelmar::gl::createGlReadbackLayer(),
                                       "DeckLink");
}

namespace {
// GL objects go on the GL thread of the context they were made in, while it still runs.
void destroyReadback(std::unique_ptr<ProgramOutputReadback> readback)
{
    if (!readback)
        return;
    GstGLContext* context = readback->device;
    GThread* thread = context ? gst_gl_context_get_thread(context) : nullptr;
    if (thread) {
        g_thread_unref(thread);
        // The context's last reference must not go on its own thread, which would wait for itself.
        gst_object_ref(context);
        // The call returns after the function has run on the GL thread, so the raw pointer stays
        // valid throughout.
        gst_gl_context_thread_add(
            context, [](GstGLContext*, gpointer data) { static_cast<ProgramOutputReadback*>(data)->releaseResources(); },
            readback.get());
        gst_object_unref(context);
    }
    // Covers a readback with no context or no running GL thread. It also follows the GL-thread
    // cleanup, so releasing the layer twice has to be harmless.
    readback->releaseResources();
}
} // namespace

void destroyNetworkVideoReadback(std::unique_ptr<ProgramOutputReadback> readback)
{
    destroyReadback(std::move(readback));
}

void destroyDeckLinkReadback(std::unique_ptr<ProgramOutputReadback> readback)
{
    destroyReadback(std::move(readback));
}

void sendNetworkVideoFrame(ProgramOutputReadback& readback, const ProgramFrameView& view)
{
    readback.send(view);
}

void sendDeckLinkFrame(ProgramOutputReadback& readback, const ProgramFrameView& view)
{
    readback.send(view);
}

std::vector<std::function<void(const ProgramFrameView&)>> createProgramOutputReadbackHooks()
{
    // std::function needs copyable captures, which rules out unique_ptr; the custom deleter keeps
    // the GL-thread teardown.
    std::shared_ptr<ProgramOutputReadback> deckLink(createDeckLinkReadback().release(), [](ProgramOutputReadback* r) {
        destroyDeckLinkReadback(std::unique_ptr<ProgramOutputReadback>(r));
    });
    std::shared_ptr<ProgramOutputReadback> networkVideo(createNetworkVideoReadback().release(),
                                                        [](ProgramOutputReadback* r) {
                                                            destroyNetworkVideoReadback(std::unique_ptr<ProgramOutputReadback>(r));
                                                        });
    return {[deckLink](const ProgramFrameView& view) { sendDeckLinkFrame(*deckLink, view); },
            [networkVideo](const ProgramFrameView& view) { sendNetworkVideoFrame(*networkVideo, view); }};
}

} // namespace kelmar
