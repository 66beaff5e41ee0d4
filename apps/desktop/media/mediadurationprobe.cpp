#include "media/mediadurationprobe.h"

#include "media/parsedstreamprobe.h"
#include "media/stillimagecheck.h"

#include <QUrl>

#include <gst/pbutils/pbutils.h>

#include <mutex>
#include <vector>

namespace kelmar {

namespace {
constexpr GstClockTime kProbeTimeout = 5 * GST_SECOND;
constexpr std::size_t kMaxIdleDiscoverers = 4;

// Idle discoverers kept for the next probe, since making one builds a pipeline each time. A caller
// takes one for itself, so probes on several threads never share one.
class DiscovererPool {
public:
    GstDiscoverer* take(GError** error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                GstDiscoverer* discoverer = m_idle.back();
                m_idle.pop_back();
                return discoverer;
            }
        }
        return gst_discoverer_new(kProbeTimeout, error);
    }

    void give(GstDiscoverer* discoverer)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_idle.size() < kMaxIdleDiscoverers) {
                m_idle.push_back(discoverer);
                return;
            }
        }
        g_object_unref(discoverer);
    }

private:
    std::mutex m_mutex;
    std::vector<GstDiscoverer*> m_idle;
};

DiscovererPool& discovererPool()
{
    // Never destroyed: the discoverers may outlive the last use of GStreamer at exit.
    static auto* pool = new DiscovererPool;
    return *pool;
}

// A discoverer that timed out or could not start may still be winding its pipeline down; only one
// that finished a file, however it judged it, goes back for the next.
bool reusableAfter(const GstDiscovererInfo* info)
{
    if (!info)
        return false;
    const GstDiscovererResult code = gst_discoverer_info_get_result(info);
    return code == GST_DISCOVERER_OK || code == GST_DISCOVERER_ERROR || code == GST_DISCOVERER_MISSING_PLUGINS;
}

QString takeErrorMessage(GError*& error)
{
    const QString message = error && error->message ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    return message;
}
} // namespace

QByteArray encodedFileUri(const QString& filePath)
{
    return QUrl::fromLocalFile(filePath).toEncoded(QUrl::FullyEncoded);
}

QString mediaProbeErrorMessage(int resultCode)
{
    switch (resultCode) {
    case GST_DISCOVERER_URI_INVALID:
        return QStringLiteral("The media URI is invalid.");
    case GST_DISCOVERER_ERROR:
        return QStringLiteral("An error occurred while analyzing the media.");
    case GST_DISCOVERER_TIMEOUT:
        return QStringLiteral("Timed out while determining the media duration.");
    case GST_DISCOVERER_BUSY:
        return QStringLiteral("Could not start media analysis.");
    case GST_DISCOVERER_MISSING_PLUGINS:
        return QStringLiteral("A plugin required for media analysis is missing.");
    default:
        return QStringLiteral("Could not determine the media duration.");
    }
}

PlaylistMediaType classifyDiscoveredMedia(GstDiscovererInfo* info)
{
    bool hasVideo = false;
    bool hasImage = false;
    GList* videoStreams = gst_discoverer_info_get_video_streams(info);
    for (GList* node = videoStreams; node; node = node->next) {
        if (gst_discoverer_video_info_is_image(GST_DISCOVERER_VIDEO_INFO(node->data)))
            hasImage = true;
        else
            hasVideo = true;
    }
    gst_discoverer_stream_info_list_free(videoStreams);
    GList* audioStreams = gst_discoverer_info_get_audio_streams(info);
    const bool hasAudio = audioStreams != nullptr;
    gst_discoverer_stream_info_list_free(audioStreams);

    if (hasVideo)
        return PlaylistMediaType::Video;
    if (hasAudio)
        return PlaylistMediaType::Audio;
    if (hasImage)
        return PlaylistMediaType::StillImage;
    return PlaylistMediaType::Unknown;
}

MediaDurationProbeResult probeMediaDuration(const QString& filePath)
{
    MediaDurationProbeResult result;
    // A still is judged from its header: decoding it here would hold the whole picture in memory.
    // PNG and JPEG, which playout always decodes, need nothing more; other formats still go to
    // GStreamer to learn whether it can play them.
    const StillImageCheck still = checkStillImage(filePath);
    if (!still.problem.isEmpty()) {
        result.errorMessage = still.problem;
        return result;
    }
    if (still.format == "png" || still.format == "jpeg" || still.format == "jpg") {
        result.succeeded = true;
        result.stillImage = true;
        result.mediaType = PlaylistMediaType::StillImage;
        return result;
    }
    // Most files are told from their parsed streams; the rest get the discoverer's full look.
    if (std::optional<MediaDurationProbeResult> parsed = probeParsedStreams(filePath))
        return *parsed;
    return probeWithDiscoverer(filePath);
}

MediaDurationProbeResult probeWithDiscoverer(const QString& filePath)
{
    MediaDurationProbeResult result;
    GError* error = nullptr;
    GstDiscoverer* discoverer = discovererPool().take(&error);
    if (!discoverer) {
        result.errorMessage = takeErrorMessage(error);
        if (result.errorMessage.isEmpty())
            result.errorMessage = QStringLiteral("Could not initialize media analysis.");
        return result;
    }
    g_clear_error(&error);

    GstDiscovererInfo* info =
        gst_discoverer_discover_uri(discoverer, encodedFileUri(filePath).constData(), &error);
    const QString gstMessage = takeErrorMessage(error);
    if (reusableAfter(info))
        discovererPool().give(discoverer);
    else
        g_object_unref(discoverer);
    if (!info) {
        result.errorMessage = gstMessage.isEmpty() ? QStringLiteral("Could not analyze the media.") : gstMessage;
        return result;
    }

    const GstDiscovererResult code = gst_discoverer_info_get_result(info);
    if (code != GST_DISCOVERER_OK) {
        result.errorMessage = gstMessage.isEmpty() ? mediaProbeErrorMessage(code) : gstMessage;
    } else {
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        result.mediaType = classifyDiscoveredMedia(info);
        result.stillImage = result.mediaType == PlaylistMediaType::StillImage;
        const bool timed = result.mediaType == PlaylistMediaType::Video || result.mediaType == PlaylistMediaType::Audio;
        const qint64 durationMs = qint64(duration / GST_MSECOND);
        if (timed && duration != 0 && duration != GST_CLOCK_TIME_NONE && durationMs >= 1) {
            result.durationMs = durationMs;
            result.succeeded = true;
        } else {
            result.succeeded = result.stillImage;
            if (!result.stillImage)
                result.errorMessage = QStringLiteral("Could not determine the media duration.");
        }
    }
    gst_discoverer_info_unref(info);
    return result;
}

} // namespace kelmar
