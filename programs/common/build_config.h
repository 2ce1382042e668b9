// How a program was built, from CMake: filled in by the build (build_config.cpp.in).
#pragma once

extern const char kProjectVersion[];
extern const char kBuildCompiler[];   // "GNU 12.2.0"
extern const char kBuildType[];       // "Release"
extern const char kBuildFlags[];      // the C++ flags of that build type, and the options that add flags
