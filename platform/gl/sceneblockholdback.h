#pragma once

namespace kelmar::gl {

struct RendererInfo;

// llvmpipe before Mesa 25.0 asks whether a texture is busy by walking the scenes of every context
// on its screen without those scenes' locks, while the rasteriser frees a finished scene's 64 KB
// data blocks. With several contexts drawing at once (the program's decks, compositor and
// presenter), the walk can follow a block just freed and the process ends on a GL thread.
// Holding the driver's freed data blocks back for a moment keeps such a walk in valid memory.

// How long a freed block is held: on a busy machine a walking thread can wait for a core for a
// quarter of a second and more.
inline constexpr int kSceneBlockHoldMs = 1000;

// Whether the renderer is a llvmpipe with that walk.
bool rendererWalksScenesUnlocked(const RendererInfo& renderer);

// Routes the loaded Mesa driver's frees through the hold-back; idempotent. False, with a reason,
// when the driver or its free could not be found (the process then runs as before).
bool holdBackSceneBlocks(const char** reason = nullptr);
bool sceneBlocksHeldBack();

// Blocks the hold-back has kept and given back so far (for tests and the log).
struct SceneBlockCounts {
    unsigned long long held = 0;
    unsigned long long released = 0;
    unsigned long long early = 0; // given back before their time, the ring being full
};
SceneBlockCounts sceneBlockCounts();

} // namespace kelmar::gl
