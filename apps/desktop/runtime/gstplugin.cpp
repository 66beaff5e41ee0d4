/*
 * Registers lists of elements under one static GStreamer plug-in and remembers the outcome of each
 * list. registerKelmarPluginElements adds to the plug-in if the registry has it, else registers
 * it, and pluginInit then leads back to registerPluginElements. GStreamer must be initialised
 * first.
 */
#include "runtime/gstplugin.h"

#include "kelmarversion.h"

#include <map>
#include <mutex>

GST_DEBUG_CATEGORY_STATIC(kelmar_plugin_debug);
#define GST_CAT_DEFAULT kelmar_plugin_debug

namespace {

constexpr char kPluginName[] = "kelmar";

using Elements = std::span<const kelmar::PluginElementRegistration>;

// As GStreamer's own plug-ins do: the plug-in stands when any of its elements does.
gboolean pluginInit(GstPlugin* plugin, gpointer elements)
{
    return kelmar::registerPluginElements(plugin, *static_cast<const Elements*>(elements)) > 0;
}

} // namespace

namespace kelmar {

int registerPluginElements(GstPlugin* plugin, std::span<const PluginElementRegistration> elements)
{
    // The category must exist before GST_ERROR below uses it, and this function can run once per
    // list.
    static std::once_flag categoryOnce;
    std::call_once(categoryOnce,
                   [] { GST_DEBUG_CATEGORY_INIT(kelmar_plugin_debug, "kelmarplugin", 0, "KELMAR plug-in registration"); });
    int registered = 0;
    for (const PluginElementRegistration& element : elements) {
        if (element.registerElement(plugin))
            ++registered;
        else
            GST_ERROR("could not register element %s", element.factoryName);
    }
    return registered;
}

bool registerKelmarPluginElements(std::span<const PluginElementRegistration> elements)
{
    // Returning before the table is touched means a call made too early is not remembered and can
    // be repeated.
    if (!gst_is_initialized())
        return false;
    static std::mutex mutex;
    static std::map<const PluginElementRegistration*, bool> done;
    std::lock_guard lock(mutex);
    // The key is the address of the array, not its content. A failure is remembered too, and the
    // lock, held throughout, makes a concurrent caller wait for the final result.
    const auto [entry, first] = done.try_emplace(elements.data(), false);
    if (!first)
        return entry->second;
    // The lookup returns a reference, which is released below.
    if (GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), kPluginName)) {
        entry->second = registerPluginElements(plugin, elements) > 0;
        gst_object_unref(plugin);
    } else {
        // The init function reads the list only while this call registers it.
        entry->second = gst_plugin_register_static_full(GST_VERSION_MAJOR, GST_VERSION_MINOR, kPluginName,
                                                        "KELMAR program elements", pluginInit, KELMAR_VERSION,
                                                        "Proprietary", "kelmar", "kelmar", "https://kelmar.invalid/",
                                                        const_cast<Elements*>(&elements));
    }
    return entry->second;
}

} // namespace kelmar
