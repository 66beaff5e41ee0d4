/*
 * Runs an LV2 plug-in through lilv as a stereo effect on interleaved samples. loadBundle fills a
 * World, and Lv2Effect::load picks a plug-in from it by uid, checks its features and ports, and
 * creates one instance for both channels or one per channel. process then splits the samples, runs
 * the instances and interleaves the result; it needs a load that returned Ready. Control values
 * cross threads as atomics and are copied into a plain array at the start of a block, because the
 * instances read their ports through raw pointers into Impl.
 */
#include "lv2plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace kelmar::addon {

// The MD5 of the URI as 32 lower-case hex digits, a name of fixed length for a URI of any length.
// load lower-cases the uid it is given to match.
QString pluginUid(const char* uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(uri), QCryptographicHash::Md5).toHex());
}

World::World() : world(lilv_world_new()) {}

// The bundle node belongs to the world and so is freed first. Plug-in pointers handed out by
// plugins() also live in the world, so it must outlive every effect loaded from it.
World::~World()
{
    if (bundle)
        lilv_node_free(bundle);
    lilv_world_free(world);
}

bool loadBundle(World& w, const QString& bundlePath, QString* error)
{
    const QFileInfo info(bundlePath);
    if (!info.isDir() || !QFileInfo::exists(QDir(bundlePath).filePath(QStringLiteral("manifest.ttl")))) {
        *error = QStringLiteral("no LV2 bundle at %1").arg(bundlePath);
        return false;
    }
    QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    if (!uri.endsWith(QLatin1Char('/')))
        uri += QLatin1Char('/');
    w.bundle = lilv_new_uri(w.world, uri.toUtf8().constData());
    // This call reports no result. A bundle that yields no plug-in still returns true here and
    // shows up as an empty list from plugins().
    lilv_world_load_bundle(w.world, w.bundle);
    return true;
}

std::vector<const LilvPlugin*> World::plugins() const
{
    std::vector<const LilvPlugin*> list;
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, all) {
        const LilvPlugin* p = lilv_plugins_get(all, i);
        if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle))
            list.push_back(p);
    }
    return list;
}

// Collects the audio port indices in port order, and process takes the first of each list as left
// and the second as right. With inputs at ports 0 and 1 and outputs at 4 and 5, the lists are {0,
// 1} and {4, 5}.
AudioLayout audioLayout(LilvWorld* world, const LilvPlugin* plugin)
{
    AudioLayout layout;
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, audio))
            continue;
        (lilv_port_is_a(plugin, port, input) ? layout.inputs : layout.outputs).push_back(i);
    }
    lilv_node_free(input);
    lilv_node_free(audio);
    return layout;
}

namespace {

enum class Kind { Other, Control, Audio, Atom, Cv };

struct PortInfo {
    Kind kind = Kind::Other;
    bool output = false;
    bool latency = false;
};

// A tiny URID map shared by all instances; plug-ins call it from their own threads.
struct UridMap {
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID map(const char* uri)
    {
        const std::lock_guard<std::mutex> held(lock);
        // Ids start at 1 because LV2 reserves 0 for no URID. The first URI gets 1 and sits at
        // uris[0], which is why unmap subtracts one.
        auto [it, added] = ids.try_emplace(uri, LV2_URID(uris.size() + 1));
        if (added)
            uris.emplace_back(uri);
        return it->second;
    }
    const char* unmap(LV2_URID id)
    {
        const std::lock_guard<std::mutex> held(lock);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }
};

// Bytes in the buffer of each atom port, header included.
constexpr uint32_t kAtomCapacity = 8192;

} // namespace

struct Lv2Effect::Impl {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    // One instance that handles both channels, or two that handle one channel each, left first.
    std::vector<LilvInstance*> instances;
    std::vector<PortInfo> ports;
    // Indexed by port, like controlShadow. An array and not a vector, since atomics can be neither
    // copied nor moved.
    std::unique_ptr<std::atomic<float>[]> controls;
    std::vector<float> controlShadow; // what the instances read, copied from controls per run
    // The instances keep raw pointers into controlShadow and the two buffers below, so none of
    // them may be resized once load has connected the ports.
    std::vector<std::vector<float>> controlOutputs; // per instance
    // Flat: port p of instance n is at n * port count + p. Ports of other kinds keep an empty
    // vector.
    std::vector<std::vector<uint8_t>> atomBuffers;  // per instance and port
    AudioLayout layout;
    float inL[kMaxFrames] = {}, inR[kMaxFrames] = {}, outL[kMaxFrames] = {}, outR[kMaxFrames] = {};
    // CV ports carry one float per frame, as audio ports do, hence the full block length.
    std::vector<float> cvBuffer = std::vector<float>(kMaxFrames, 0.0f);

    UridMap urids;
    // The features point at members of this same object, so an Impl must stay at its address. The
    // handle passes the map to the callbacks, which can capture nothing.
    LV2_URID_Map mapFeature{&urids, [](LV2_URID_Map_Handle h, const char* uri) {
                                return static_cast<UridMap*>(h)->map(uri);
                            }};
    LV2_URID_Unmap unmapFeature{&urids, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                                    return static_cast<UridMap*>(h)->unmap(id);
                                }};
    int32_t minBlock = 1, maxBlock = int32_t(kMaxFrames), nominalBlock = 1024;
    float sampleRate = float(kSampleRate);
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapF{LV2_URID__map, &mapFeature};
    LV2_Feature unmapF{LV2_URID__unmap, &unmapFeature};
    LV2_Feature optionsF{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The closing null ends the list for supported() and for the plug-in.
    const LV2_Feature* featureList[5] = {&mapF, &unmapF, &optionsF, &boundedF, nullptr};

    // Each listed instance was activated in load right after it was added, so deactivating it is
    // valid even when a later one failed. The buffers still exist here, as members are destroyed
    // after this body.
    ~Impl()
    {
        for (LilvInstance* i : instances) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
    }

    // Must run before instantiation, since the options feature carries no data until then. The
    // options hold pointers to the block length and sample rate members, and the all-zero entry
    // ends the list.
    void fillOptions()
    {
        const LV2_URID intType = urids.map(LV2_ATOM__Int);
        const LV2_URID floatType = urids.map(LV2_ATOM__Float);
        options = {
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlock},
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock},
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
             &nominalBlock},
            {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &sampleRate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        optionsF.data = options.data();
    }

    bool supported(const char* feature) const
    {
        for (const LV2_Feature* const* f = featureList; *f; ++f)
            if (std::strcmp((*f)->URI, feature) == 0)
                return true;
        return false;
    }

    // Prepares the atom ports of one instance. It is needed before every run, because the plug-in
    // replaces the header of an output buffer with that of what it wrote.
    void resetAtoms(size_t instance)
    {
        const LV2_URID chunk = urids.map(LV2_ATOM__Chunk);
        const LV2_URID sequence = urids.map(LV2_ATOM__Sequence);
        for (uint32_t p = 0; p < ports.size(); ++p) {
            if (ports[p].kind != Kind::Atom)
                continue;
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[instance * ports.size() + p].data());
            if (ports[p].output) {
                // An output announces the room after the 8-byte atom header: 8192 - 8 = 8184.
                seq->atom.size = kAtomCapacity - sizeof(LV2_Atom);
                seq->atom.type = chunk;
            } else {
                // The size of the body alone, which makes a valid sequence without events.
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = sequence;
            }
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
    }
};

// Constructor and destructor are defined here, where Impl is a complete type.
Lv2Effect::Lv2Effect() : d(std::make_unique<Impl>()) {}
Lv2Effect::~Lv2Effect() = default;

// On any status but Ready, error holds the reason. Whatever was created by then stays in Impl and
// is released with the effect.
Lv2Effect::Status Lv2Effect::load(World& world, const QString& uid, QString* error)
{
    d->world = world.world;
    for (const LilvPlugin* p : world.plugins())
        if (pluginUid(lilv_node_as_uri(lilv_plugin_get_uri(p))) == uid.toLower())
            d->plugin = p;
    if (!d->plugin) {
        *error = QStringLiteral("no plug-in %1 in the bundle").arg(uid);
        return Status::LoadFailed;
    }
    d->fillOptions();
    // Only required features can refuse a plug-in; optional ones that are not offered are ignored.
    LilvNodes* required = lilv_plugin_get_required_features(d->plugin);
    LILV_FOREACH (nodes, i, required) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        if (!d->supported(feature)) {
            *error = QStringLiteral("required feature %1 is not offered").arg(QString::fromUtf8(feature));
            // Freed after the message is built, because feature points into these nodes.
            lilv_nodes_free(required);
            return Status::LoadFailed;
        }
    }
    lilv_nodes_free(required);

    d->layout = audioLayout(d->world, d->plugin);
    if (!d->layout.stereo()) {
        *error = QStringLiteral("%1 audio inputs and %2 outputs").arg(d->layout.inputs.size()).arg(d->layout.outputs.size());
        return Status::UnsupportedLayout;
    }
    LilvNode* controlClass = lilv_new_uri(d->world, LV2_CORE__ControlPort);
    LilvNode* audioClass = lilv_new_uri(d->world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri(d->world, LV2_ATOM__AtomPort);
    LilvNode* cvClass = lilv_new_uri(d->world, LV2_CORE__CVPort);
    LilvNode* outputClass = lilv_new_uri(d->world, LV2_CORE__OutputPort);
    LilvNode* optional = lilv_new_uri(d->world, LV2_CORE__connectionOptional);
    LilvNode* latency = lilv_new_uri(d->world, LV2_CORE__latency);
    LilvNode* reports = lilv_new_uri(d->world, LV2_CORE__reportsLatency);
    LilvNode* designationKey = lilv_new_uri(d->world, LV2_CORE__designation);
    const uint32_t count = lilv_plugin_get_num_ports(d->plugin);
    d->ports.resize(count);
    d->controls = std::make_unique<std::atomic<float>[]>(count);
    d->controlShadow.assign(count, 0.0f);
    std::vector<float> defaults(count, 0.0f);
    // Ports without a default come back as NaN, which the loop below turns into 0.
    lilv_plugin_get_port_ranges_float(d->plugin, nullptr, nullptr, defaults.data());
    bool unknown = false;
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(d->plugin, i);
        PortInfo& info = d->ports[i];
        info.output = lilv_port_is_a(d->plugin, port, outputClass);
        // The first matching class decides. A port of none of them is accepted only if its
        // connection is optional; it then stays Other and is connected to null.
        if (lilv_port_is_a(d->plugin, port, controlClass))
            info.kind = Kind::Control;
        else if (lilv_port_is_a(d->plugin, port, audioClass))
            info.kind = Kind::Audio;
        else if (lilv_port_is_a(d->plugin, port, atomClass))
            info.kind = Kind::Atom;
        else if (lilv_port_is_a(d->plugin, port, cvClass))
            info.kind = Kind::Cv;
        else if (!lilv_port_has_property(d->plugin, port, optional))
            unknown = true;
        // Latency can be marked in two ways: by a property on the port, tested here, or by the
        // port's designation, tested below. Only control outputs qualify.
        info.latency = info.output && info.kind == Kind::Control
                       && (lilv_port_has_property(d->plugin, port, reports)
                           || lilv_port_has_property(d->plugin, port, latency));
        if (!info.latency && info.kind == Kind::Control && info.output) {
            LilvNode* designation = lilv_port_get(d->plugin, port, designationKey);
            info.latency = designation && lilv_node_equals(designation, latency);
            lilv_node_free(designation);
        }
        const float value = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        d->controls[i].store(value);
        d->controlShadow[i] = value;
    }
    for (LilvNode* n : {controlClass, audioClass, atomClass, cvClass, outputClass, optional, latency, reports, designationKey})
        lilv_node_free(n);
    // Tested after the loop so that the nodes above are freed on this path too.
    if (unknown) {
        *error = QStringLiteral("a port of a type the host does not know");
        return Status::UnsupportedLayout;
    }

    // A plug-in with two audio inputs handles both channels itself. Otherwise it is instantiated
    // twice, and each instance uses its first audio input and output for one channel.
    const size_t instances = d->layout.inputs.size() == 2 ? 1 : 2;
    d->controlOutputs.assign(instances, std::vector<float>(count, 0.0f));
    d->atomBuffers.assign(instances * count, std::vector<uint8_t>());
    for (size_t n = 0; n < instances; ++n) {
        LilvInstance* instance = lilv_plugin_instantiate(d->plugin, kSampleRate, d->featureList);
        if (!instance) {
            *error = QStringLiteral("the plug-in did not instantiate");
            return Status::LoadFailed;
        }
        d->instances.push_back(instance);
        for (uint32_t p = 0; p < count; ++p) {
            const PortInfo& info = d->ports[p];
            switch (info.kind) {
            case Kind::Control:
                // Both instances read the same shadow value, so one setting drives both channels,
                // while each writes its outputs to its own array.
                lilv_instance_connect_port(instance, p,
                                           info.output ? &d->controlOutputs[n][p] : &d->controlShadow[p]);
                break;
            case Kind::Atom:
                // Given its full size before its address is passed on, as growing it later would
                // move it.
                d->atomBuffers[n * count + p].assign(kAtomCapacity, 0);
                lilv_instance_connect_port(instance, p, d->atomBuffers[n * count + p].data());
                break;
            case Kind::Cv:
                lilv_instance_connect_port(instance, p, d->cvBuffer.data());
                break;
            case Kind::Audio:
            case Kind::Other:
                // Audio ports get their real buffers in process, before each run.
                lilv_instance_connect_port(instance, p, nullptr);
                break;
            }
        }
        d->resetAtoms(n);
        lilv_instance_activate(instance);
    }
    return Status::Ready;
}

// Needs an effect whose load returned Ready, as the instances are used unchecked. in and out may
// be the same buffer, because all input is copied before any output is written. Frames beyond
// kMaxFrames are neither read nor written.
void Lv2Effect::process(const float* in, float* out, uint32_t frames)
{
    frames = std::min(frames, kMaxFrames);
    for (uint32_t i = 0; i < frames; ++i) {
        d->inL[i] = in[2 * i];
        d->inR[i] = in[2 * i + 1];
    }
    // Copied once per block, so a control keeps one value throughout the run and both instances
    // see the same one. Relaxed order is enough because each value stands alone.
    for (uint32_t p = 0; p < d->ports.size(); ++p)
        if (d->ports[p].kind == Kind::Control && !d->ports[p].output)
            d->controlShadow[p] = d->controls[p].load(std::memory_order_relaxed);
    float* inputs[2] = {d->inL, d->inR};
    float* outputs[2] = {d->outL, d->outR};
    if (d->instances.size() == 1) {
        for (int c = 0; c < 2; ++c) {
            lilv_instance_connect_port(d->instances[0], d->layout.inputs[c], inputs[c]);
            lilv_instance_connect_port(d->instances[0], d->layout.outputs[c], outputs[c]);
        }
        d->resetAtoms(0);
        lilv_instance_run(d->instances[0], frames);
    } else {
        // Channel 0 goes through the first instance and channel 1 through the second, each on its
        // only connected audio pair.
        for (size_t c = 0; c < 2; ++c) {
            lilv_instance_connect_port(d->instances[c], d->layout.inputs[0], inputs[c]);
            lilv_instance_connect_port(d->instances[c], d->layout.outputs[0], outputs[c]);
            d->resetAtoms(c);
            lilv_instance_run(d->instances[c], frames);
        }
    }
    for (uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = d->outL[i];
        out[2 * i + 1] = d->outR[i];
    }
}

// Reads the first latency port of the first instance, which stands for both channels. A value of
// 63.6 gives 64; NaN, infinity, zero and negative values give 0, as does a plug-in without such a
// port.
uint32_t Lv2Effect::latencySamples() const
{
    for (uint32_t p = 0; p < d->ports.size(); ++p)
        if (d->ports[p].latency && !d->controlOutputs.empty()) {
            const float v = d->controlOutputs[0][p];
            return std::isfinite(v) && v > 0 ? uint32_t(std::lround(v)) : 0;
        }
    return 0;
}

const LilvPlugin* Lv2Effect::plugin() const { return d->plugin; }
LilvWorld* Lv2Effect::world() const { return d->world; }
uint32_t Lv2Effect::portCount() const { return uint32_t(d->ports.size()); }

bool Lv2Effect::isControlInput(uint32_t port) const
{
    return port < d->ports.size() && d->ports[port].kind == Kind::Control && !d->ports[port].output;
}

bool Lv2Effect::isControlOutput(uint32_t port) const
{
    return port < d->ports.size() && d->ports[port].kind == Kind::Control && d->ports[port].output;
}

// Outputs come from the first instance. Inputs give the value last set, even if no block has used
// it yet, and an index out of range gives 0.
float Lv2Effect::controlValue(uint32_t port) const
{
    if (isControlOutput(port))
        return d->controlOutputs[0][port];
    return port < d->ports.size() ? d->controls[port].load() : 0.0f;
}

// Takes effect with the next block. Ports that are not control inputs are ignored, and the value
// is stored as given, without a check against the port's range.
void Lv2Effect::setControlValue(uint32_t port, float value)
{
    if (isControlInput(port))
        d->controls[port].store(value);
}

// An unknown symbol gives 4294967295, which isControlInput and isControlOutput reject as out of
// range. Needs a plug-in found by load.
uint32_t Lv2Effect::portIndex(const char* symbol) const
{
    LilvNode* node = lilv_new_string(d->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(d->plugin, node);
    lilv_node_free(node);
    return port ? lilv_port_get_index(d->plugin, port) : uint32_t(-1);
}

const LV2_Feature* const* Lv2Effect::features() const
{
    return d->featureList;
}

// Null until load has created an instance. With two instances this is the left channel's only.
void* Lv2Effect::instanceHandle() const
{
    return d->instances.empty() ? nullptr : lilv_instance_get_handle(d->instances[0]);
}

} // namespace kelmar::addon
