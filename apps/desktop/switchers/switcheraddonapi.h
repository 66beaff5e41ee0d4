#pragma once

// The table an ATEM add-on library returns from its entry point "kelmar_switcher_addon_get_api"
// (LP64: 8-byte pointers). Texts crossing it are NUL-terminated UTF-8; the caller's buffers are
// 1024 bytes, zero-filled before each call. Functions return non-zero on success.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace kelmar {
extern "C" {
#endif

typedef struct SwitcherAddonApi {
    uint32_t abiVersion;
    uint32_t size;
    const char* id;
    const void* reserved;
    void* (*createDevice)(void);
    void (*destroyDevice)(void* device);
    int32_t (*connectDevice)(void* device, const char* address, char* error, uint32_t errorSize);
    void (*disconnectDevice)(void* device);
    int32_t (*readDeviceName)(void* device, char* name, uint32_t nameSize, char* error, uint32_t errorSize);
    int32_t (*readProgramInput)(void* device, int64_t* input, char* error, uint32_t errorSize);
    int32_t (*writeProgramInput)(void* device, int64_t input, char* error, uint32_t errorSize);
    int32_t (*writeFadeToBlack)(void* device, int32_t active, char* error, uint32_t errorSize);
} SwitcherAddonApi;

typedef const SwitcherAddonApi* (*SwitcherAddonGetApi)(uint32_t abiVersion);

#ifdef __cplusplus
}
static_assert(offsetof(SwitcherAddonApi, id) == 8 && offsetof(SwitcherAddonApi, createDevice) == 24
                  && offsetof(SwitcherAddonApi, writeFadeToBlack) == 80 && sizeof(SwitcherAddonApi) == 88,
              "the add-on table keeps its offsets");
} // namespace kelmar
#endif
