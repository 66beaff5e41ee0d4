#include "audio/kelmaraudioplugin.h"

#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioeffects.h"
#include "audio/kelmaraudioequalizer.h"
#include "audio/kelmaraudiosink.h"
#include "audio/kelmaraudiosrc.h"
#include "audio/kelmarwasapirawsrc.h"

#include <mutex>

GST_DEBUG_CATEGORY_STATIC(kelmar_plugin_debug);
#define GST_CAT_DEFAULT kelmar_plugin_debug

namespace {

#define KELMAR_PLUGIN_ELEMENT(element) {#element, G_PASTE(gst_element_register_, element)}

constexpr kelmar::PluginElementRegistration kElements[] = {
    KELMAR_PLUGIN_ELEMENT(kelmaraudiosink),     KELMAR_PLUGIN_ELEMENT(kelmaraudiosrc),
    KELMAR_PLUGIN_ELEMENT(kelmaraudiodelay),    KELMAR_PLUGIN_ELEMENT(kelmaraudioequalizer),
    KELMAR_PLUGIN_ELEMENT(kelmaraudioeffects),  KELMAR_PLUGIN_ELEMENT(kelmarwasapirawsrc),
};

// As GStreamer's own plug-ins do: the plug-in stands when any of its elements does.
gboolean pluginInit(GstPlugin* plugin)
{
    return kelmar::registerPluginElements(plugin, kElements) > 0;
}

} // namespace

namespace kelmar {

std::span<const PluginElementRegistration> kelmarAudioPluginElements()
{
    return kElements;
}

int registerPluginElements(GstPlugin* plugin, std::span<const PluginElementRegistration> elements)
{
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

bool registerKelmarAudioPlugin()
{
    if (!gst_is_initialized())
        return false;
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        registered = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "kelmar",
                                                "KELMAR program audio elements", pluginInit, "3.0.0",
                                                "Proprietary", "kelmar", "kelmar", "https://kelmar.invalid/");
    });
    return registered;
}

bool kelmarAudioFactoryRegistered(const char* factoryName)
{
    if (!registerKelmarAudioPlugin())
        return false;
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

} // namespace kelmar
