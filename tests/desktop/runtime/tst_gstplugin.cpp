// The program's own plug-in: every library's elements belong to it, each list is registered once,
// only after GStreamer is up, and a list none of whose elements stands is refused.

#include "runtime/gstplugin.h"

#include <QtTest>

#include <gst/gst.h>

namespace {

int g_calls = 0;

gboolean registerFirst(GstPlugin* plugin)
{
    ++g_calls;
    return gst_element_register(plugin, "kelmartestfirst", GST_RANK_NONE, GST_TYPE_BIN);
}

gboolean registerSecond(GstPlugin* plugin)
{
    ++g_calls;
    return gst_element_register(plugin, "kelmartestsecond", GST_RANK_NONE, GST_TYPE_BIN);
}

gboolean failRegistration(GstPlugin*)
{
    ++g_calls;
    return FALSE;
}

constexpr kelmar::PluginElementRegistration kFirst[] = {{"kelmartestfirst", registerFirst}};
constexpr kelmar::PluginElementRegistration kSecond[] = {{"kelmartestsecond", registerSecond}};
constexpr kelmar::PluginElementRegistration kFailing[] = {{"kelmartestnone", failRegistration}};

// The plug-in a factory belongs to; empty without the factory.
QString pluginOf(const char* factoryName)
{
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (!factory)
        return {};
    const QString name = QString::fromUtf8(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)));
    gst_object_unref(factory);
    return name;
}

} // namespace

class GstPluginTest : public QObject {
    Q_OBJECT

private slots:
    // Runs first, before anything in the process has initialised GStreamer.
    void listsJoinThePluginOnceAfterGStreamerIsUp()
    {
        QVERIFY(!gst_is_initialized());
        QVERIFY(!kelmar::registerKelmarPluginElements(kFirst));
        QCOMPARE(g_calls, 0);

        gst_init(nullptr, nullptr);
        QVERIFY(kelmar::registerKelmarPluginElements(kFirst));
        QCOMPARE(g_calls, 1);
        QCOMPARE(pluginOf("kelmartestfirst"), QStringLiteral("kelmar"));
        // A second library's list joins the plug-in the first one registered.
        QVERIFY(kelmar::registerKelmarPluginElements(kSecond));
        QCOMPARE(g_calls, 2);
        QCOMPARE(pluginOf("kelmartestsecond"), QStringLiteral("kelmar"));

        QVERIFY(kelmar::registerKelmarPluginElements(kFirst));
        QVERIFY(kelmar::registerKelmarPluginElements(kSecond));
        QCOMPARE(g_calls, 2);
    }

    void aListWithoutAStandingElementIsRefusedForGood()
    {
        g_calls = 0;
        QVERIFY(!kelmar::registerKelmarPluginElements(kFailing));
        QCOMPARE(g_calls, 1);
        QVERIFY(!kelmar::registerKelmarPluginElements(kFailing));
        QCOMPARE(g_calls, 1);
        QVERIFY(pluginOf("kelmartestnone").isEmpty());
    }
};

QTEST_GUILESS_MAIN(GstPluginTest)
#include "tst_gstplugin.moc"
