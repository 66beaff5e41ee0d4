/*
 * Checks how render nodes become adapter entries, how one is selected, how the preferences are
 * stored, how decoders are ranked and what is published about the choice. Hand-made nodes,
 * adapters and decoder element classes stand in for hardware, so the results do not depend on the
 * machine's cards. Several tests touch state of the whole process: the frozen startup preferences,
 * the GStreamer registry, the application's properties and the Qt message handler. The tests that
 * read the log clear the shared list, install the capturing handler for one call and put the old
 * handler back before checking.
 */
#include "videooutput/gpuadapters.h"
#include "videooutput/gpustartuppreferences.h"

#include "gpu/drmrendernodes.h"
#include "runtime/settingskeys.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <gst/gst.h>

using namespace kelmar;

namespace {

// Subsystem, revision and major number are fixed, so two nodes made with the same vendor and
// device are identical cards that differ only in their minor number.
kelmar::gpu::DrmRenderNode node(quint16 vendor, quint16 device, quint32 minor)
{
    kelmar::gpu::DrmRenderNode n;
    n.nodeName = QStringLiteral("renderD%1").arg(minor);
    n.vendorId = vendor;
    n.deviceId = device;
    n.subsystemId = 0x23161458;
    n.revision = 0xc1;
    n.major = 226;
    n.minor = minor;
    n.driver = QStringLiteral("amdgpu");
    return n;
}

GpuAdapterInfo adapter(const QString& id, quint64 luid)
{
    return GpuAdapterInfo{id, id + QStringLiteral(" card"), luid};
}

// A decoder element class of our own, so ranks can be checked without hardware.
struct FakeDecoder {
    GstElement parent;
};
// GObject needs the parent structure as the first member and sizes no smaller than the parent's;
// nothing is added because no instance is ever used to decode.
struct FakeDecoderClass {
    GstElementClass parent;
};

// The klass text travels as class_data and is read when the class is initialised, which may be
// after this function returns, so it must outlive the call; the callers pass literals. Each type
// name can be registered only once in a process.
GType registerFakeDecoder(const char* typeName, const char* klass)
{
    GTypeInfo info{};
    info.class_size = sizeof(FakeDecoderClass);
    info.instance_size = sizeof(FakeDecoder);
    info.class_init = [](gpointer klassPointer, gpointer data) {
        gst_element_class_set_metadata(GST_ELEMENT_CLASS(klassPointer), "fake decoder",
                                       static_cast<const char*>(data), "decodes nothing", "KELMAR");
    };
    info.class_data = klass;
    return g_type_register_static(GST_TYPE_ELEMENT, typeName, &info, GTypeFlags(0));
}

QtMessageHandler g_previousHandler = nullptr;
QStringList g_logged;
// Passes each message on to the handler that was there before, so captured lines still reach the
// test output.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_logged.append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

class GpuAdaptersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void identicalCardsDifferOnlyInTheirCount()
    {
        // The last part of an id counts cards that are otherwise the same: the nodes with minors
        // 128 and 130 end in 0 and 1, while the different card between them starts at its own 0.
        // The luid comes from the device numbers and so tells the twins apart.
        const auto adapters = kelmar::gpuAdaptersFromRenderNodes(
            {node(0x1002, 0x73bf, 128), node(0x8086, 0x56a0, 129), node(0x1002, 0x73bf, 130)});
        QCOMPARE(adapters.size(), 3);
        QCOMPARE(adapters[0].id, QStringLiteral("1002:73bf:23161458:c1:0"));
        QCOMPARE(adapters[1].id, QStringLiteral("8086:56a0:23161458:c1:0"));
        QCOMPARE(adapters[2].id, QStringLiteral("1002:73bf:23161458:c1:1"));
        QCOMPARE(adapters[0].luid, kelmar::renderNodeLuid(226, 128));
        QVERIFY(adapters[0].luid != adapters[2].luid);
        QVERIFY(!adapters[0].name.isEmpty());
    }

    void displayRendererSaysWhatItIs()
    {
        const auto info = kelmar::displayRendererAdapter(QStringLiteral("llvmpipe (LLVM 15)"), true);
        QCOMPARE(info.luid, kelmar::kDisplayRendererLuid);
        QVERIFY(info.name.startsWith(QLatin1String("llvmpipe (LLVM 15)")));
        QVERIFY(info.name.contains(QLatin1String("software renderer")));
        QVERIFY(!kelmar::displayRendererAdapter(QStringLiteral("AMD"), false).name.contains(QLatin1String("software")));
    }

    void selection_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<quint64>("displayLuid");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("missing");
        // Nothing is requested, so the adapter whose luid is the display's is taken: 20 belongs to
        // b:0.
        QTest::newRow("automatic") << QString() << quint64(20) << "b:0" << false;
        QTest::newRow("preferred") << "a:0" << quint64(20) << "a:0" << false;
        QTest::newRow("removed card") << "c:0" << quint64(20) << "b:0" << true;
        // Ids are compared with letter case. A:0 matches nothing, and a:0 is chosen only because
        // the display's luid is 10; the missing flag is what shows the difference.
        QTest::newRow("letter case") << "A:0" << quint64(10) << "a:0" << true;
        QTest::newRow("nothing matches") << "c:0" << quint64(99) << QString() << true;
        // An empty request is never reported as missing, even when no adapter can be chosen.
        QTest::newRow("no display adapter") << QString() << quint64(99) << QString() << false;
    }
    void selection()
    {
        QFETCH(QString, requested);
        QFETCH(quint64, displayLuid);
        QFETCH(QString, chosen);
        QFETCH(bool, missing);
        const QList<GpuAdapterInfo> adapters{adapter("a:0", 10), adapter("b:0", 20)};
        const auto selection = selectGpuAdapter(adapters, requested, displayLuid);
        QCOMPARE(selection.id, chosen);
        QCOMPARE(selection.requestedAdapterMissing, missing);
        if (chosen.isEmpty())
            QCOMPARE(selection.luid, quint64(0));
    }

    void preferencesRoundTripAndStartupStaysFrozen()
    {
        kelmar::test::ScopedSettingsFile file;
        {
            // The inner scope destroys the writing QSettings before the next one opens the file.
            QSettings settings(file.path(), QSettings::IniFormat);
            QVERIFY(writeGpuPreferences(settings, GpuPreferences{QStringLiteral("a:0"), true}));
        }
        QSettings settings(file.path(), QSettings::IniFormat);
        const GpuPreferences read = readGpuPreferences(settings);
        QCOMPARE(read.adapterId, QStringLiteral("a:0"));
        QVERIFY(read.softwareDecoding);

        // Has to be called while a:0 is still stored, since the last two checks expect this first
        // answer to outlive the saving of b:0.
        const GpuPreferences atStart = startupGpuPreferences();
        QCOMPARE(atStart.adapterId, QStringLiteral("a:0"));
        QVERIFY(writeGpuPreferences(settings, GpuPreferences{QStringLiteral("b:0"), false}));
        QCOMPARE(startupGpuPreferences().adapterId, QStringLiteral("a:0"));
        QVERIFY(startupGpuPreferences().softwareDecoding);
    }

    void anUnwritableFileKeepsThePreviousValues()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kelmar.ini");
        QVERIFY(kelmar::test::writeFile(path, "[video]\ngpuAdapterId=a:0\n"));
        QFile::setPermissions(path, QFile::ReadOwner);
        QSettings settings(path, QSettings::IniFormat);
        // Root can write the file in spite of its permissions, so this check runs only where the
        // restriction holds.
        if (!settings.isWritable())
            QVERIFY(!writeGpuPreferences(settings, GpuPreferences{QStringLiteral("b:0"), true}));
        // A settings path below a plain file cannot be written by anyone, root included.
        QSettings blocked(path + QStringLiteral("/kelmar.ini"), QSettings::IniFormat);
        QVERIFY(!writeGpuPreferences(blocked, GpuPreferences{QStringLiteral("b:0"), true}));
        QSettings again(path, QSettings::IniFormat);
        QCOMPARE(readGpuPreferences(again).adapterId, QStringLiteral("a:0"));
    }

    void softwareDecodingRanksEveryHardwareDecoderOut()
    {
        // The three fakes start at the same rank and differ in what marks them as hardware. The
        // first has only its nv name, as its class text lacks "Hardware"; the second has both a va
        // name and that word; the third has neither and must keep its rank.
        gst_element_register(nullptr, "nvfakeh264dec", GST_RANK_PRIMARY,
                             registerFakeDecoder("KelmarTestNvDecoder", "Codec/Decoder/Video"));
        gst_element_register(nullptr, "vafakeh265dec", GST_RANK_PRIMARY,
                             registerFakeDecoder("KelmarTestVaDecoder", "Codec/Decoder/Video/Hardware"));
        gst_element_register(nullptr, "kelmarfakeswdec", GST_RANK_PRIMARY,
                             registerFakeDecoder("KelmarTestSwDecoder", "Codec/Decoder/Video"));
        g_logged.clear();
        g_previousHandler = qInstallMessageHandler(captureLog);
        rankHardwareDecoders(kelmar::renderNodeLuid(226, 128), true);
        // Restored before the first check, because a failing QCOMPARE returns from the test at
        // once and would leave the capturing handler installed.
        qInstallMessageHandler(g_previousHandler);

        auto rank = [](const char* name) {
            GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), name);
            // 9999 is neither of the expected ranks, so a decoder absent from the registry fails
            // the comparison instead of passing as rank none.
            const guint r = f ? gst_plugin_feature_get_rank(f) : 9999;
            if (f)
                gst_object_unref(f);
            return r;
        };
        QCOMPARE(rank("nvfakeh264dec"), guint(GST_RANK_NONE));
        QCOMPARE(rank("vafakeh265dec"), guint(GST_RANK_NONE));
        QCOMPARE(rank("kelmarfakeswdec"), guint(GST_RANK_PRIMARY));
        QVERIFY(g_logged.contains(QStringLiteral("GPU_DECODER nvfakeh264dec rank= 0")));
        QVERIFY(g_logged.contains(QStringLiteral("GPU_DECODER vafakeh265dec rank= 0")));
    }

    void publishingSetsTheApplicationProperties()
    {
        GpuAdapterSelection selection;
        selection.id = QStringLiteral("display:0");
        selection.name = QStringLiteral("llvmpipe (software renderer of the display; no hardware GPU)");
        selection.luid = 1;
        selection.requestedAdapterMissing = true;
        g_logged.clear();
        g_previousHandler = qInstallMessageHandler(captureLog);
        publishActiveGpuSelection(selection, true);
        qInstallMessageHandler(g_previousHandler);
        QCOMPARE(qApp->property(kelmar::kGpuActiveNameProperty).toString(), selection.name);
        QCOMPARE(qApp->property(kelmar::kGpuActiveAdapterIdProperty).toString(), selection.id);
        QVERIFY(qApp->property(kelmar::kGpuActiveSoftwareDecodingProperty).toBool());
        QVERIFY(qApp->property(kelmar::kGpuRequestedAdapterMissingProperty).toBool());
        // value(0) gives an empty string when nothing was logged, so the comparison fails cleanly
        // where an index would go out of range. The line must also be the first one logged.
        QCOMPARE(g_logged.value(0), QStringLiteral("GPU_SELECTED %1 id= display:0 luid= 1 softwareDecoding= true "
                                                   "missingAdapterFallback= true")
                                        .arg(selection.name));
    }
};

// Creates the QCoreApplication whose properties the publishing test reads through qApp, without
// needing a display.
QTEST_GUILESS_MAIN(GpuAdaptersTest)
#include "tst_gpuadapters.moc"
