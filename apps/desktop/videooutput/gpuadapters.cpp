/*
 * Turns the machine's DRM render nodes into a list of adapters, picks the one a run uses and ranks
 * GStreamer's hardware video decoders to suit. The 64-bit luid ties these steps together: it is
 * built from a render node's device number, compared with the display's adapter during selection,
 * and compared again with the device a VA decoder names. Stored preferences can be read and
 * written here, while the run's own choice comes from the values frozen at start-up. The outcome
 * goes into properties of the application object and into the log.
 */
#include "videooutput/gpuadapters.h"

#include "videooutput/gpustartuppreferences.h"

#include "gpu/drmrendernodes.h"
#include "runtime/settingskeys.h"

#include <QCoreApplication>
#include <QHash>
#include <QSettings>

#include <gst/gst.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kelmar {

quint64 renderNodeLuid(quint32 major, quint32 minor)
{
    // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. Major 226 and
    // minor 128 give 970662609024.
    return quint64(major) << 32 | minor;
}

QList<GpuAdapterInfo> gpuAdaptersFromRenderNodes(const QList<gpu::DrmRenderNode>& nodes)
{
    QList<GpuAdapterInfo> adapters;
    QHash<QString, int> seen;
    for (const gpu::DrmRenderNode& node : nodes) {
        const QString base = QStringLiteral("%1:%2:%3:%4")
                                 .arg(node.vendorId, 4, 16, QLatin1Char('0'))
                                 .arg(node.deviceId, 4, 16, QLatin1Char('0'))
                                 .arg(node.subsystemId, 8, 16, QLatin1Char('0'))
                                 .arg(node.revision, 2, 16, QLatin1Char('0'))
                                 .toLower();
        // Cards of the same model share the base, so a running count tells them apart: the first
        // gets ":0", the second ":1". The count follows the order of the list, so a stored id of
        // one of two equal cards holds only while that order does.
        const int earlier = seen.value(base, 0);
        seen.insert(base, earlier + 1);
        GpuAdapterInfo info;
        info.id = base + QLatin1Char(':') + QString::number(earlier);
        const QString driver = node.driver.isEmpty() ? QStringLiteral("GPU") : node.driver;
        // The slot and node name go in with one call, so a percent sign in the slot is not taken
        // for the next placeholder.
        info.name = QStringLiteral("%1 %2:%3 (%4, %5)")
                        .arg(driver)
                        .arg(node.vendorId, 4, 16, QLatin1Char('0'))
                        .arg(node.deviceId, 4, 16, QLatin1Char('0'))
                        .arg(node.pciSlot, node.nodeName);
        info.luid = renderNodeLuid(node.major, node.minor);
        adapters.append(info);
    }
    return adapters;
}

GpuAdapterInfo displayRendererAdapter(const QString& rendererName, bool software)
{
    GpuAdapterInfo info;
    info.id = QLatin1String(kDisplayRendererAdapterId);
    const QString name = rendererName.isEmpty() ? QStringLiteral("OpenGL renderer") : rendererName;
    info.name = software ? name + QStringLiteral(" (software renderer of the display; no hardware GPU)")
                         : name + QStringLiteral(" (renderer of the display)");
    // A fixed value that selectGpuAdapter can match when the caller passes it as the display's
    // luid. Read as a device number it would be major 0, minor 1, which no DRM node has.
    info.luid = kDisplayRendererLuid;
    return info;
}

QList<GpuAdapterInfo> enumerateGpuAdapters()
{
    return kelmar::gpuAdaptersFromRenderNodes(kelmar::gpu::listDrmRenderNodes());
}

GpuPreferences readGpuPreferences(QSettings& settings)
{
    GpuPreferences preferences;
    // Keys that are not there give an empty id and false: no adapter requested, hardware decoding
    // allowed.
    preferences.adapterId = settings.value(QLatin1String(kelmar::SettingsKey::GpuAdapterId), QString()).toString();
    preferences.softwareDecoding = settings.value(QLatin1String(kelmar::SettingsKey::SoftwareDecoding), false).toBool();
    return preferences;
}

bool writeGpuPreferences(QSettings& settings, const GpuPreferences& preferences)
{
    return kelmar::writeSettingsValues(
        settings, {{QLatin1String(kelmar::SettingsKey::GpuAdapterId), preferences.adapterId},
                   {QLatin1String(kelmar::SettingsKey::SoftwareDecoding), preferences.softwareDecoding}});
}

GpuPreferences startupGpuPreferences()
{
    // Freezing first makes the call order irrelevant: the first caller fixes the values and later
    // ones get the same, even if the settings have been rewritten since. Without an application
    // object the result is the empty id and false.
    freezeStartupGpuPreferences();
    GpuPreferences preferences;
    preferences.adapterId = kelmar::startupGpuAdapterId();
    preferences.softwareDecoding = kelmar::startupSoftwareDecoding();
    return preferences;
}

// An exact id match wins. Otherwise the first adapter with the display's luid is taken, and a
// request that was not met is flagged: asking for "a" in a list of "b" and "c" with the display on
// "c" gives "c" with requestedAdapterMissing set. If neither matches, id and name stay empty and
// luid 0, but the flag still tells of the unmet request.
GpuAdapterSelection selectGpuAdapter(const QList<GpuAdapterInfo>& adapters, const QString& requestedId,
                                     quint64 displayAdapterLuid)
{
    GpuAdapterSelection selection;
    auto take = [&](const GpuAdapterInfo& info) {
        selection.id = info.id;
        selection.name = info.name;
        selection.luid = info.luid;
    };
    if (!requestedId.isEmpty()) {
        for (const GpuAdapterInfo& info : adapters) {
            if (info.id == requestedId) {
                take(info);
                return selection;
            }
        }
    }
    selection.requestedAdapterMissing = !requestedId.isEmpty();
    for (const GpuAdapterInfo& info : adapters) {
        if (info.luid == displayAdapterLuid) {
            take(info);
            return selection;
        }
    }
    return selection;
}

namespace {

// Trusts the "Hardware" class first and falls back to the name, for decoders whose metadata does
// not say so.
bool isHardwareDecoder(GstElementFactory* factory)
{
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass && strstr(klass, "Hardware"))
        return true;
    const QByteArray name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    static const char* const prefixes[] = {"va", "vaapi", "nv", "v4l2", "qsv", "msdk", "amf", "d3d11", "d3d12", "mf"};
    for (const char* prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

// The VA decoders name their render node in "device-path"; the first VA device has none.
bool vaDecoderOnAdapter(GstElementFactory* factory, quint64 adapterLuid)
{
    const QByteArray name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    if (!name.startsWith("va") || name.startsWith("vaapi"))
        return false;
    // The device path is read from an instance, so one has to be created for the check; it is
    // released below.
    GstElement* element = gst_element_factory_create(factory, nullptr);
    if (!element)
        return false;
    bool match = false;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device-path")) {
        gchar* path = nullptr;
        g_object_get(element, "device-path", &path, nullptr);
        // The path is resolved to a device number rather than compared as text, so a symbolic link
        // to the node matches too. A path that is null, gone or not a character device is no
        // match.
        struct stat st {};
        if (path && stat(path, &st) == 0 && S_ISCHR(st.st_mode))
            match = kelmar::renderNodeLuid(major(st.st_rdev), minor(st.st_rdev)) == adapterLuid;
        g_free(path);
    }
    gst_object_unref(element);
    return match;
}

} // namespace

// Changes the ranks in the process-wide registry, so it has to run before a pipeline picks its
// decoders. Hardware decoders off the chosen adapter drop to rank none, which keeps automatic
// selection from using them.
void rankHardwareDecoders(quint64 adapterLuid, bool softwareDecoding)
{
    // The lowest rank is asked for so that decoders an earlier call set to none are found again
    // and can be raised.
    GList* factories = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_NONE);
    for (GList* item = factories; item; item = item->next) {
        auto* factory = GST_ELEMENT_FACTORY(item->data);
        if (!isHardwareDecoder(factory))
            continue;
        // With software decoding the test stops at the flag and no decoder is instantiated. A
        // match gets 512, twice the primary rank of 256, and so goes ahead of decoders at the
        // primary rank.
        const guint rank = !softwareDecoding && vaDecoderOnAdapter(factory, adapterLuid) ? GST_RANK_PRIMARY * 2
                                                                                          : GST_RANK_NONE;
        gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), rank);
        qInfo().noquote().nospace() << "GPU_DECODER " << gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))
                                    << " rank= " << rank;
    }
    gst_plugin_feature_list_free(factories);
}

void publishActiveGpuSelection(const GpuAdapterSelection& selection, bool softwareDecoding)
{
    // Without an application object the choice is only logged.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->setProperty(kelmar::kGpuActiveNameProperty, selection.name);
        app->setProperty(kelmar::kGpuActiveAdapterIdProperty, selection.id);
        app->setProperty(kelmar::kGpuActiveSoftwareDecodingProperty, softwareDecoding);
        app->setProperty(kelmar::kGpuRequestedAdapterMissingProperty, selection.requestedAdapterMissing);
    }
    qInfo().noquote() << "GPU_SELECTED" << selection.name << "id=" << selection.id
                      << "luid=" << qint64(selection.luid)
                      << "softwareDecoding=" << (softwareDecoding ? "true" : "false")
                      << "missingAdapterFallback=" << (selection.requestedAdapterMissing ? "true" : "false");
}

} // namespace kelmar
