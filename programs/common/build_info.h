// What a program knows of its own build.
#pragma once

// The git commit the program was built from: 12 hex digits, "-dirty" after
// them when tracked files had changes, or "unknown" when the sources were no
// git checkout. Worked out anew by every build (cmake/commit.cmake).
extern const char kBuildCommit[];
