// The plug-in registers every element whatever another's registration gives. Its own process: the
// real plug-in must not be registered before the test plug-in.
#include "audio/kelmaraudioplugin.h"

#include <QtTest>

#include <gst/gst.h>

#include <vector>

namespace {

std::vector<kelmar::PluginElementRegistration> g_elements;
int g_registered = 0;

gboolean failingRegistration(GstPlugin*)
{
    return FALSE;
}

gboolean testPluginInit(GstPlugin* plugin)
{
    g_registered = kelmar::registerPluginElements(plugin, g_elements);
    return g_registered > 0;
}

bool factoryExists(const char* name)
{
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory)
        gst_object_unref(factory);
    return factory != nullptr;
}

bool debugCategoryExists(const char* name)
{
    GSList* categories = gst_debug_get_all_categories();
    bool found = false;
    for (GSList* it = categories; it && !found; it = it->next)
        found = qstrcmp(gst_debug_category_get_name(static_cast<GstDebugCategory*>(it->data)), name) == 0;
    g_slist_free(categories);
    return found;
}

} // namespace

class AudioPluginTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void oneFailedRegistrationLeavesTheOthers()
    {
        const auto elements = kelmar::kelmarAudioPluginElements();
        QVERIFY(elements.size() >= 3);
        g_elements.assign(elements.begin(), elements.end());
        // The second of them fails: with a chain that stops at the first failure, everything
        // after it would be missing too.
        const char* failing = g_elements.at(1).factoryName;
        g_elements.at(1).registerElement = failingRegistration;
        QVERIFY(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "kelmartest", "test", testPluginInit,
                                           "1.0", "Proprietary", "kelmar", "kelmar", "https://kelmar.invalid/"));
        QCOMPARE(g_registered, int(g_elements.size()) - 1);
        for (const auto& element : g_elements)
            QCOMPARE(factoryExists(element.factoryName), qstrcmp(element.factoryName, failing) != 0);
    }

    void everyElementHasItsOwnDebugCategory()
    {
        for (const auto& element : kelmar::kelmarAudioPluginElements()) {
            if (!factoryExists(element.factoryName))
                continue; // the one made to fail above
            GstElement* instance = gst_element_factory_make(element.factoryName, nullptr);
            QVERIFY(instance);
            gst_object_unref(instance);
            QVERIFY2(debugCategoryExists(element.factoryName), element.factoryName);
        }
    }
};

QTEST_GUILESS_MAIN(AudioPluginTest)
#include "tst_audioplugin.moc"
