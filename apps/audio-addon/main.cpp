// kelmar-vst3-addon: the controller's plug-in host. One process per plug-in in use; the run mode
// processes the controller's audio through the shared block, the scan mode lists one bundle's
// plug-ins in a result file. On Linux the plug-ins are LV2.

#include "blockserver.h"
#include "lv2plugin.h"
#include "plugineditor.h"
#include "process/helpercommandline.h"
#include "shm/vstblock.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using namespace kelmar;

namespace {

// Returned for a wrong command line and for a block that does not open; load and layout failures
// of the run mode take their codes from vstblock instead.
constexpr int kExitUsage = 2;
constexpr int kExitTransport = 3;

// Empty when the option is absent or is the last argument. main relies on that: after a trailing
// --parent the empty text does not convert to a number, parentOk stays false and the call ends in
// the usage error.
QString argumentAfter(const QStringList& args, const QString& option)
{
    const int at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// Copies the text, so the node may be freed afterwards; a null node, such as a missing author,
// gives an empty string.
QString nodeText(const LilvNode* node)
{
    return node ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
}

int scan(const QString& bundlePath, const QString& resultPath)
{
    addon::World world;
    QString error;
    if (!addon::loadBundle(world, bundlePath, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QJsonArray entries;
    for (const LilvPlugin* plugin : world.plugins()) {
        // The counts must match and be 1 or 2: 1/1 and 2/2 are listed, while 0/2, 1/2 and 4/4 are
        // skipped.
        const addon::AudioLayout layout = addon::audioLayout(world.world, plugin);
        if (!layout.stereo())
            continue; // instruments, analysers and multichannel plug-ins cannot sit in a stereo slot
        // The URI node belongs to the plug-in and must not be freed here; the name, author and
        // project nodes are the caller's and are released at the end of the pass.
        const char* uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        LilvNode* name = lilv_plugin_get_name(plugin);
        LilvNode* author = lilv_plugin_get_author_name(plugin);
        LilvNode* project = lilv_plugin_get_project(plugin);
        QString vendor = nodeText(author);
        // Without an author name the vendor falls back to the name of the plug-in's project. The
        // null object is a wildcard for the lookup, and a project without a name leaves the vendor
        // empty.
        if (vendor.isEmpty() && project) {
            LilvNode* doapName = lilv_new_uri(world.world, "http://usefulinc.com/ns/doap#name");
            LilvNode* projectName = lilv_world_get(world.world, project, doapName, nullptr);
            vendor = nodeText(projectName);
            lilv_node_free(projectName);
            lilv_node_free(doapName);
        }
        entries.append(QJsonObject{{"uid", addon::pluginUid(uri)},
                                   {"name", nodeText(name)},
                                   {"vendor", vendor},
                                   {"uri", QString::fromUtf8(uri)},
                                   {"audioInputs", int(layout.inputs.size())},
                                   {"audioOutputs", int(layout.outputs.size())}});
        lilv_node_free(name);
        lilv_node_free(author);
        lilv_node_free(project);
    }
    // QSaveFile puts the list in place only on commit, so a reader of the result path does not
    // meet a half-written array. A bundle without a stereo plug-in still succeeds, with an empty
    // array and exit code 0.
    QSaveFile file(resultPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        return 1;
    return 0;
}

int run(int argc, char** argv, const QString& blockName, const QString& bundlePath, const QString& uid, pid_t parent)
{
    // Ends with the controller, also when the controller is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. If it was gone before,
    // this process already has another parent, which the comparison catches. A pid of 0 or below
    // turns the check off.
    if (parent > 0 && getppid() != parent)
        return 0;
    // Must precede QApplication, which picks its platform while it is constructed and would abort
    // without a display. Offscreen, audio still runs and the editor answers -1. A platform set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Closing the editor window must not end the process, because the audio goes on without it.
    app.setQuitOnLastWindowClosed(false);

    addon::BlockServer server;
    QString error;
    if (!server.open(blockName, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return kExitTransport;
    }
    addon::World world;
    if (!addon::loadBundle(world, bundlePath, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return vstblock::kExitLoadFailed;
    }
    addon::Lv2Effect effect;
    switch (effect.load(world, uid, &error)) {
    case addon::Lv2Effect::Status::LoadFailed:
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return vstblock::kExitLoadFailed;
    case addon::Lv2Effect::Status::UnsupportedLayout:
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return vstblock::kExitUnsupportedLayout;
    case addon::Lv2Effect::Status::Ready:
        break;
    }
    vstblock::Block* block = server.block();
    // The callback keeps a reference to effect, so processing starts only once the load succeeded
    // and has to stop before effect goes out of scope.
    server.start([&effect](const float* in, float* out, uint32_t frames) { effect.process(in, out, frames); });
    block->latencySamples.store(effect.latencySamples());

    addon::PluginEditor editor(effect);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        // Counted on the event loop, so the heartbeat stands still when the loop is blocked, for
        // example by an editor that hangs. The latency is stored again because a plug-in may
        // change it while it runs.
        block->heartbeat.fetch_add(1);
        block->latencySamples.store(effect.latencySamples());
        // Unlike the death signal, this way out returns from exec, so the server is stopped and
        // the locals are destroyed in order.
        if (parent > 0 && getppid() != parent) {
            app.quit();
            return;
        }
        // The exchange reads and clears the request in one step: several requests within one 100
        // ms tick open the editor once, and one that arrives after the exchange waits for the next
        // tick.
        if (block->editorRequest.exchange(0) != 0)
            block->editorStatus.store(editor.open(block->editorOwner, block->editorX, block->editorY));
    });
    tick.start(100);
    const int code = app.exec();
    server.stop();
    return code;
}

} // namespace

constexpr char kUsage[] =
    "Usage: kelmar-vst3-addon --run <block> --module <bundle> --class <uid> --parent <pid>\n"
    "       kelmar-vst3-addon --scan <bundle> --result <file> --parent <pid>\n"
    "Hosts the LV2 audio plug-ins of KELMAR in a process of their own. Started by the controller.\n";

int main(int argc, char** argv)
{
    QList<QCommandLineOption> options;
    for (const char* name : {"run", "module", "class", "parent", "scan", "result"})
        options.append(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
    if (const std::optional<int> answered = kelmar::platform::answerHelperCommandLine({kUsage, options}, argc, argv))
        return *answered;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    bool parentOk = false;
    const pid_t parent = pid_t(argumentAfter(args, QStringLiteral("--parent")).toLongLong(&parentOk));
    if (args.size() == 6 && args.at(0) == QLatin1String("--scan") && args.at(2) == QLatin1String("--result")
        && parentOk)
        return scan(args.at(1), args.at(3));
    if (args.size() == 8 && args.at(0) == QLatin1String("--run") && args.at(2) == QLatin1String("--module")
        && args.at(4) == QLatin1String("--class") && parentOk)
        return run(argc, argv, args.at(1), args.at(3), args.at(5), parent);
    std::fprintf(stderr, "usage: kelmar-vst3-addon --run <block> --module <bundle> --class <uid> --parent <pid>\n"
                         "       kelmar-vst3-addon --scan <bundle> --result <file> --parent <pid>\n");
    return kExitUsage;
}
