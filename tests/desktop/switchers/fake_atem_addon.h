#pragma once

// What the fake ATEM add-on does and what it was asked; shared by the fake and its test through the
// exported fake_atem_state().

#include <stdint.h>

struct FakeAtemState {
    int32_t connectResult = 1;
    char connectError[1024] = {};
    int32_t nameResult = 1;
    char name[1024] = {};
    int64_t input = 1;
    int32_t pollResult = 1;
    char pollError[1024] = {};
    int polls = 0;
    int writes = 0;
    int64_t lastWrite = 0;
    int fades = 0;
    int32_t lastFade = -1;
    int created = 0;
    int destroyed = 0;
    int disconnected = 0;
};

extern "C" FakeAtemState* fake_atem_state();
