// The translation unit that carries the precompiled header sets; see BuildSpeed.cmake.
