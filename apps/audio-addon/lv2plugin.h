#pragma once

// One LV2 plug-in loaded from its bundle and run as a stereo effect at 48 kHz: a 2-in/2-out
// plug-in as one instance, a 1-in/1-out plug-in as two.

#include <lilv/lilv.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include <lv2/core/lv2.h>

namespace kelmar::addon {

inline constexpr double kSampleRate = 48000.0;
inline constexpr uint32_t kMaxFrames = 4096;

// The catalogue identifier of a plug-in: the MD5 of its URI in 32 lower-case hex digits.
QString pluginUid(const char* uri);

// The world with one bundle loaded.
struct World {
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    LilvWorld* world = nullptr;
    LilvNode* bundle = nullptr;
    // The plug-ins whose bundle is this one.
    std::vector<const LilvPlugin*> plugins() const;
};
// False with the reason when the path holds no readable bundle.
bool loadBundle(World& world, const QString& bundlePath, QString* error);

// Audio inputs and outputs, and whether the host can run the plug-in as a stereo effect.
struct AudioLayout {
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
    bool stereo() const { return inputs.size() == outputs.size() && (inputs.size() == 1 || inputs.size() == 2); }
};
AudioLayout audioLayout(LilvWorld* world, const LilvPlugin* plugin);

class Lv2Effect {
public:
    enum class Status { Ready, LoadFailed, UnsupportedLayout };
    Lv2Effect();
    ~Lv2Effect();

    Status load(World& world, const QString& uid, QString* error);
    // Interleaved stereo in and out, at most kMaxFrames frames.
    void process(const float* in, float* out, uint32_t frames);
    uint32_t latencySamples() const;

    const LilvPlugin* plugin() const;
    LilvWorld* world() const;
    uint32_t portCount() const;
    bool isControlInput(uint32_t port) const;
    bool isControlOutput(uint32_t port) const;
    float controlValue(uint32_t port) const;
    void setControlValue(uint32_t port, float value);
    uint32_t portIndex(const char* symbol) const;
    // The features the plug-in got (also offered to its editor); null-terminated.
    const LV2_Feature* const* features() const;
    // The first instance's handle, for editors that want instance access.
    void* instanceHandle() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar::addon
