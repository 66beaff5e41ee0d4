// A stand-in for the ATEM add-on library; each build of it is one variant of the table.
#include "fake_atem_addon.h"

#include "switchers/switcheraddonapi.h"

#include <cstring>

using namespace kelmar;

namespace {

// Every device function works on this one state: a test presets the results and texts to be
// returned, and reads back the counters and last values. The test gets at it through
// fake_atem_state(), while the program fetches the function table through the add-on entry point.
// Build macros change one table field, return a null table or leave the entry point out.
FakeAtemState g_state;
// Only its address is used, as a non-null handle; all devices share g_state.
int g_device;

void* createDevice()
{
    ++g_state.created;
    return &g_device;
}
void destroyDevice(void*)
{
    ++g_state.destroyed;
}
int32_t connectDevice(void*, const char*, char* error, uint32_t errorSize)
{
    // Copied whatever the result is, and limited to the smaller of the two sizes.
    std::memcpy(error, g_state.connectError, errorSize < sizeof g_state.connectError ? errorSize : sizeof g_state.connectError);
    return g_state.connectResult;
}
void disconnectDevice(void*)
{
    ++g_state.disconnected;
}
int32_t readDeviceName(void*, char* name, uint32_t nameSize, char*, uint32_t)
{
    std::memcpy(name, g_state.name, nameSize < sizeof g_state.name ? nameSize : sizeof g_state.name);
    return g_state.nameResult;
}
int32_t readProgramInput(void*, int64_t* input, char* error, uint32_t errorSize)
{
    ++g_state.polls;
    *input = g_state.input;
    std::memcpy(error, g_state.pollError, errorSize < sizeof g_state.pollError ? errorSize : sizeof g_state.pollError);
    return g_state.pollResult;
}
int32_t writeProgramInput(void*, int64_t input, char*, uint32_t)
{
    ++g_state.writes;
    g_state.lastWrite = input;
    // The next poll reports what was written: after writing 3, readProgramInput gives 3. A test
    // can still change input alone, and lastWrite stays 3.
    g_state.input = input;
    return 1;
}
int32_t writeFadeToBlack(void*, int32_t active, char*, uint32_t)
{
    ++g_state.fades;
    g_state.lastFade = active;
    return 1;
}

SwitcherAddonApi makeTable()
{
    // Zeroed first, so a field not set below is null or 0.
    SwitcherAddonApi api{};
    api.abiVersion = 1;
    api.size = sizeof(SwitcherAddonApi);
    api.id = "kelmar-atem-addon";
    api.createDevice = createDevice;
    api.destroyDevice = destroyDevice;
    api.connectDevice = connectDevice;
    api.disconnectDevice = disconnectDevice;
    api.readDeviceName = readDeviceName;
    api.readProgramInput = readProgramInput;
    api.writeProgramInput = writeProgramInput;
    api.writeFadeToBlack = writeFadeToBlack;
#if defined(FAKE_VARIANT_size87)
    api.size = 87;
#elif defined(FAKE_VARIANT_abi2)
    api.abiVersion = 2;
#elif defined(FAKE_VARIANT_otherid)
    api.id = "kelmar-atem-addon2";
#elif defined(FAKE_VARIANT_nullname)
    api.readDeviceName = nullptr;
#endif
    return api;
}

// Filled while the library loads, so the entry point only hands out its address.
const SwitcherAddonApi g_table = makeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) FakeAtemState* fake_atem_state()
{
    return &g_state;
}

#if !defined(FAKE_VARIANT_noentry)
// The requested version is ignored: the caller has to judge the table by its fields.
extern "C" __attribute__((visibility("default"))) const SwitcherAddonApi* kelmar_switcher_addon_get_api(uint32_t)
{
#if defined(FAKE_VARIANT_nulltable)
    return nullptr;
#else
    return &g_table;
#endif
}
#endif
