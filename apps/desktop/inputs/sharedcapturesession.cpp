// One pipeline per live input, its tee feeding a program branch per ON AIR deck, the thumbnail
// branch and the EDIT preview branch; branch images reach the GUI through mailboxes.
#include "inputs/uvcsourcesessionmanager_p.h"

#include "inputs/liveinputkinds.h"

#include <QMetaObject>
#include <QtDebug>

#include <gst/gl/gl.h>
#include <gst/video/video.h>

namespace kelmar {

namespace {

// The program branches convert and scale in system memory, then upload once into GL memory on
// the compositor's device, as the compositor's layers take their frames. Their app sinks hand
// frames on as soon as they are ready: a sink that waits on the clock behind the GL upload let
// only one frame in six of a 60 fps camera through, and the decks show the newest frame anyway.
constexpr char kTeePart[] =
    "tee name=%1-tee "
    "%1-tee. ! valve name=%1-program-a-valve drop=true ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 "
    "leaky=downstream ! videoconvertscale add-borders=true ! "
    "video/x-raw,format=RGBA,width=%2,height=%3,pixel-aspect-ratio=1/1 ! glupload ! glcolorconvert ! "
    "video/x-raw(memory:GLMemory),format=RGBA,texture-target=2D ! appsink name=%1-program-a-sink max-buffers=2 "
    "drop=true wait-on-eos=false sync=false qos=false async=false enable-last-sample=false "
    "%1-tee. ! valve name=%1-program-b-valve drop=true ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 "
    "leaky=downstream ! videoconvertscale add-borders=true ! "
    "video/x-raw,format=RGBA,width=%2,height=%3,pixel-aspect-ratio=1/1 ! glupload ! glcolorconvert ! "
    "video/x-raw(memory:GLMemory),format=RGBA,texture-target=2D ! appsink name=%1-program-b-sink max-buffers=2 "
    "drop=true wait-on-eos=false sync=false qos=false async=false enable-last-sample=false "
    "%1-tee. ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream ! videorate drop-only=true ! "
    "videoscale add-borders=true ! videoconvert ! "
    "video/x-raw,format=RGBA,width=%4,height=%5,pixel-aspect-ratio=1/1,framerate=%6/1 ! "
    "appsink name=%1-thumbnail-sink max-buffers=1 drop=true wait-on-eos=false sync=false enable-last-sample=false "
    "%1-tee. ! valve name=%1-edit-valve drop=true ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 "
    "leaky=downstream ! videorate drop-only=true ! videoscale add-borders=true ! videoconvert ! "
    "video/x-raw,format=RGBA,width=%7,height=%8,pixel-aspect-ratio=1/1,framerate=%9/1 ! "
    "appsink name=%1-edit-sink max-buffers=1 drop=true async=false wait-on-eos=false sync=false "
    "enable-last-sample=false";

// Start of the pipeline for inputs whose frames are pushed in by a receiver. Buffers are stamped
// on arrival, and with two waiting the older one is dropped instead of blocking the pusher; the
// zero limits turn off the byte and time bounds.
constexpr char kAppSourcePart[] = "appsrc name=%1-source is-live=true format=time do-timestamp=true block=false "
                                  "max-buffers=2 max-bytes=0 max-time=0 leaky-type=downstream ! ";

// Builds the launch text: a source part chosen by the kind of URI, then the shared tee part. Each
// arg call fills the lowest place marker left, so the order of the calls matters, and the name
// must not contain a percent marker of its own. With 1920 and 1080, both program branches get that
// size, while the thumbnail stays at 120x68 and 10 fps and the edit preview at 640x360 and 15 fps.
QString description(const UvcSession& session, const QString& name, int width, int height)
{
    QString source;
    if (isDeckLinkUri(session.devicePath))
        source = QLatin1String(kAppSourcePart) + QStringLiteral("videoconvert ! deinterlace mode=auto ! ");
    else if (isNetworkVideoUri(session.devicePath))
        source = QLatin1String(kAppSourcePart);
    else
        source = QString::fromLatin1(session.cameraFactory) + QStringLiteral(" name=%1-source do-timestamp=true ! decodebin ! ");
    return (source + QLatin1String(kTeePart))
        .arg(name)
        .arg(width)
        .arg(height)
        .arg(120)
        .arg(68)
        .arg(10)
        .arg(640)
        .arg(360)
        .arg(15);
}

// The returned element carries a reference that the caller has to drop; it is null when the name
// is not found.
GstElement* named(GstElement* pipeline, const QString& name)
{
    return gst_bin_get_by_name(GST_BIN(pipeline), name.toUtf8().constData());
}

// Both GL contexts the program branches need, from the compositor's app context.
void giveGlContexts(GstElement* pipeline, GstContext* appContext)
{
    // The structure hands out its own reference to the GL context, released at the end together
    // with the display and its wrapper.
    GstGLContext* gl = nullptr;
    if (!gst_structure_get(gst_context_get_structure(appContext), "context", GST_TYPE_GL_CONTEXT, &gl, nullptr) || !gl)
        return;
    GstGLDisplay* display = gst_gl_context_get_display(gl);
    GstContext* displayContext = gst_context_new(GST_GL_DISPLAY_CONTEXT_TYPE, TRUE);
    gst_context_set_gl_display(displayContext, display);
    // Setting a context on the pipeline passes it down to the elements inside, so the upload
    // elements share textures with the compositor instead of opening a display of their own.
    gst_element_set_context(pipeline, displayContext);
    gst_element_set_context(pipeline, appContext);
    gst_context_unref(displayContext);
    gst_object_unref(display);
    gst_object_unref(gl);
}

// An app sink callback gets just the sink and one pointer, so four small functions fix the two
// flags: preroll or running sample, thumbnail or edit branch.
GstFlowReturn thumbnailPreroll(GstAppSink* sink, gpointer session)
{
    return onBranchSample(sink, static_cast<UvcSession*>(session), true, false);
}
GstFlowReturn thumbnailSample(GstAppSink* sink, gpointer session)
{
    return onBranchSample(sink, static_cast<UvcSession*>(session), false, false);
}
GstFlowReturn editPreroll(GstAppSink* sink, gpointer session)
{
    return onBranchSample(sink, static_cast<UvcSession*>(session), true, true);
}
GstFlowReturn editSample(GstAppSink* sink, gpointer session)
{
    return onBranchSample(sink, static_cast<UvcSession*>(session), false, true);
}

} // namespace

// Stores the newest image and returns true only if no delivery is waiting. Three posts before a
// take return true, false, false, so one queued call is made and it picks up the third image.
bool UvcThumbnailMailbox::post(const QImage& next)
{
    std::lock_guard lock(mutex);
    image = next;
    return !std::exchange(pending, true);
}

QImage UvcThumbnailMailbox::take()
{
    std::lock_guard lock(mutex);
    // Cleared together with the read, so a later post queues a new delivery. The image itself
    // stays for latest.
    pending = false;
    return image;
}

QImage UvcThumbnailMailbox::latest()
{
    std::lock_guard lock(mutex);
    return image;
}

// Builds the pipeline, collects its elements, hooks up the sinks and starts it. On false,
// errorText says why. A failure after the pipeline is stored leaves it and the element references
// in the session, for the session's teardown to release. The program and edit valves start closed,
// so those branches carry nothing until they are opened.
bool createSharedSession(UvcStartup& startup, const QString& name, int width, int height, GstContext* context)
{
    UvcSession& session = *startup.session;
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(description(session, name, width, height).toUtf8().constData(), &parseError);
    // The parser can report an error and still return a pipeline, so the message is kept and the
    // pointer check below decides. Later failures keep this more exact text instead of their
    // general one.
    if (parseError) {
        session.errorText = QString::fromUtf8(parseError->message);
        qWarning().noquote() << "Failed to create shared UVC session:" << session.errorText;
        g_clear_error(&parseError);
    }
    if (!pipeline || !GST_IS_PIPELINE(pipeline)) {
        if (pipeline)
            gst_object_unref(pipeline);
        if (session.errorText.isEmpty())
            session.errorText = QStringLiteral("Could not create the shared UVC session.");
        return false;
    }
    session.pipeline = pipeline;
    session.source = named(pipeline, name + QStringLiteral("-source"));
    for (int deck = 0; deck < 2; ++deck) {
        // For a session named cam, deck 1 gives cam-program-b-valve and cam-program-b-sink,
        // matching the names in the launch text.
        const QString branch = name + QStringLiteral("-program-") + QChar(deck == 0 ? 'a' : 'b');
        session.programValves[deck] = named(pipeline, branch + QStringLiteral("-valve"));
        session.programSinks[deck] = named(pipeline, branch + QStringLiteral("-sink"));
    }
    session.thumbnailSink = named(pipeline, name + QStringLiteral("-thumbnail-sink"));
    session.editValve = named(pipeline, name + QStringLiteral("-edit-valve"));
    session.editSink = named(pipeline, name + QStringLiteral("-edit-sink"));
    session.bus = gst_element_get_bus(pipeline);
    const auto isAppSink = [](GstElement* element) { return element && GST_IS_APP_SINK(element); };
    if (!session.source || !session.programValves[0] || !session.programValves[1] || !session.editValve ||
        !isAppSink(session.programSinks[0]) || !isAppSink(session.programSinks[1]) ||
        !isAppSink(session.thumbnailSink) || !isAppSink(session.editSink) || !session.bus) {
        if (session.errorText.isEmpty())
            session.errorText = QStringLiteral("Could not create the shared UVC session elements.");
        return false;
    }
    // Set as a property instead of in the launch text, so spaces or quotes in a device path need
    // no escaping. App sources have no device to open; their receiver gets the URI.
    if (!isDeckLinkUri(session.devicePath) && !isNetworkVideoUri(session.devicePath))
        g_object_set(session.source, session.cameraDeviceProperty.constData(), session.devicePath.toUtf8().constData(),
                     nullptr);
    // Has to come before the state change, because GL elements look for their display and context
    // while starting.
    if (context)
        giveGlContexts(pipeline, context);
    {
        // Opened before the pipeline starts; otherwise the first samples would be answered with
        // flushing, which stops a branch.
        std::lock_guard lock(session.mutex);
        session.accepting = true;
    }
    // The callbacks hold a bare pointer to the session, so it must outlive them. The program sinks
    // get no callbacks here.
    GstAppSinkCallbacks thumbnail{};
    thumbnail.new_preroll = thumbnailPreroll;
    thumbnail.new_sample = thumbnailSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(session.thumbnailSink), &thumbnail, &session, nullptr);
    GstAppSinkCallbacks edit{};
    edit.new_preroll = editPreroll;
    edit.new_sample = editSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(session.editSink), &edit, &session, nullptr);
    // A live pipeline may answer that the change is still under way or that it has no preroll, so
    // just an outright failure counts here. Errors that come later arrive on the bus.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (session.errorText.isEmpty())
            session.errorText = QStringLiteral("Could not start the UVC device.");
        return false;
    }
    // Receivers come last, since an app source that has not been started refuses the frames pushed
    // into it.
    const LiveInputKindServices kinds = liveInputKindServices();
    if (isDeckLinkUri(session.devicePath) && kinds.createDeckLinkReceiver)
        session.deckLinkReceiver = kinds.createDeckLinkReceiver(session.devicePath, session.source);
    else if (isNetworkVideoUri(session.devicePath) && kinds.createNetworkVideoReceiver)
        session.networkVideoReceiver = kinds.createNetworkVideoReceiver(session.devicePath, session.source);
    return true;
}

// Copies an RGBA sample into an image of its own; other formats, missing caps or a failed map give
// a null image.
QImage captureSampleToImage(GstSample* sample)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA)
        return {};
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return {};
    const auto* data = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    QImage image;
    if (data && stride > 0)
        image = QImage(GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame), QImage::Format_RGBA8888);
    // Rows are copied one by one because the frame's stride may include padding. A 120 pixel row
    // takes 480 bytes whatever the stride. The copy also lets the image outlive the unmap below.
    if (!image.isNull())
        for (int y = 0; y < image.height(); ++y)
            memcpy(image.scanLine(y), data + qsizetype(y) * stride, size_t(image.width()) * 4);
    gst_video_frame_unmap(&frame);
    return image;
}

// Runs on a streaming thread: pulls one sample, converts it, puts it in the branch's mailbox and,
// if none is waiting, queues a delivery to the manager's thread.
GstFlowReturn onBranchSample(GstAppSink* sink, UvcSession* session, bool isPreroll, bool isEdit)
{
    {
        // The test and the count share one lock, so code that clears accepting and then waits for
        // the count to reach zero cannot miss a callback that was just let in.
        std::lock_guard lock(session->mutex);
        if (!session->accepting)
            return GST_FLOW_FLUSHING;
        ++session->activeCallbacks;
    }
    GstFlowReturn result = GST_FLOW_OK;
    try {
        GstSample* sample = isPreroll ? gst_app_sink_pull_preroll(sink) : gst_app_sink_pull_sample(sink);
        // No sample means the sink has stopped or reached its end.
        if (!sample) {
            result = GST_FLOW_EOS;
        } else {
            const QImage image = captureSampleToImage(sample);
            gst_sample_unref(sample);
            if (!image.isNull()) {
                // Just the thumbnail branch marks the input as alive, as it has no valve and runs
                // whether or not the edit preview is open.
                if (!isEdit)
                    session->lastFrameAtMs.store(steadyNowMs());
                const std::shared_ptr<UvcThumbnailMailbox> mailbox =
                    isEdit ? session->editMailbox : session->thumbnailMailbox;
                if (mailbox->post(image)) {
                    // The session may have been closed during the conversion, so accepting and the
                    // owner are checked again under the lock.
                    std::lock_guard lock(session->mutex);
                    UvcSourceSessionManager* owner = session->owner.data();
                    if (session->accepting && owner) {
                        const QString path = session->devicePath;
                        // The call captures the path and the shared mailbox, not the session, so
                        // it may run after the session is gone. With the owner as its context
                        // object, Qt drops it if the owner is destroyed first.
                        const bool queued = QMetaObject::invokeMethod(
                            owner, [owner, path, mailbox, isEdit] { UvcSourceSessionManager::Impl::deliver(owner, path, mailbox, isEdit); },
                            Qt::QueuedConnection);
                        // Without this the mailbox would stay pending, and no later image would be
                        // announced.
                        if (!queued)
                            mailbox->take();
                    } else {
                        result = GST_FLOW_FLUSHING;
                    }
                }
            }
        }
    } catch (...) {
        // An exception must not unwind through GStreamer's C code, so it becomes a flow error and
        // the count below is still lowered.
        result = GST_FLOW_ERROR;
    }
    {
        std::lock_guard lock(session->mutex);
        --session->activeCallbacks;
    }
    session->callbacksIdle.notify_all();
    return result;
}

} // namespace kelmar
