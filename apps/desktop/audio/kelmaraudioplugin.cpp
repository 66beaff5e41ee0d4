/*
 * Lists the program's audio elements in one table and registers them together as part of one
 * plug-in. The check for a single factory goes through the same registration first, so asking for
 * one element brings in the others too.
 */
#include "audio/kelmaraudioplugin.h"

#include "audio/kelmaraudiodelay.h"
#include "audio/kelmaraudioeffects.h"
#include "audio/kelmaraudioequalizer.h"
#include "audio/kelmaraudiosink.h"
#include "audio/kelmaraudiosrc.h"
#include "audio/kelmartakegain.h"
#include "audio/kelmarwasapirawsrc.h"

namespace {

constexpr kelmar::PluginElementRegistration kElements[] = {
    KELMAR_PLUGIN_ELEMENT(kelmaraudiosink),     KELMAR_PLUGIN_ELEMENT(kelmaraudiosrc),
    KELMAR_PLUGIN_ELEMENT(kelmaraudiodelay),    KELMAR_PLUGIN_ELEMENT(kelmaraudioequalizer),
    KELMAR_PLUGIN_ELEMENT(kelmaraudioeffects),  KELMAR_PLUGIN_ELEMENT(kelmarwasapirawsrc),
    KELMAR_PLUGIN_ELEMENT(kelmartakegain),
};

} // namespace

namespace kelmar {

std::span<const PluginElementRegistration> kelmarAudioPluginElements()
{
    return kElements;
}

bool registerKelmarAudioPlugin()
{
    return registerKelmarPluginElements(kElements);
}

bool kelmarAudioFactoryRegistered(const char* factoryName)
{
    // Registration can succeed with some elements left out, so the factory is looked up by name as
    // well.
    if (!registerKelmarAudioPlugin())
        return false;
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (!factory)
        return false;
    // The lookup returned a reference of its own; only the fact that the factory exists is needed.
    gst_object_unref(factory);
    return true;
}

} // namespace kelmar
