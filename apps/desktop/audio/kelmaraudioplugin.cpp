#include "audio/kelmaraudioplugin.h"

#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioeffects.h"
#include "audio/kelmaraudioequalizer.h"
#include "audio/kelmaraudiosink.h"
#include "audio/kelmaraudiosrc.h"

#include <gst/gst.h>

#include <mutex>

namespace {

gboolean pluginInit(GstPlugin* plugin)
{
    bool ok = true;
    ok = gst_element_register(plugin, "kelmaraudiosink", GST_RANK_NONE, KELMAR_TYPE_AUDIO_SINK) && ok;
    ok = ok && gst_element_register(plugin, "kelmaraudiosrc", GST_RANK_NONE, KELMAR_TYPE_AUDIO_SOURCE);
    ok = gst_element_register(plugin, "kelmaraudiodelay", GST_RANK_NONE, KELMAR_TYPE_AUDIO_DELAY) && ok;
    ok = gst_element_register(plugin, "kelmaraudioequalizer", GST_RANK_NONE, KELMAR_TYPE_AUDIO_EQUALIZER) && ok;
    ok = gst_element_register(plugin, "kelmaraudioeffects", GST_RANK_NONE, KELMAR_TYPE_AUDIO_EFFECTS) && ok;
    return ok;
}

} // namespace

namespace kelmar {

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
