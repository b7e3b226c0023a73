#pragma once

// This build's number: the cache variable MIRVO_BUILD_NUMBER of the top-level CMakeLists.txt,
// which goes with project(VERSION) (MIRVO_APP_VERSION) and is raised for every published build.
// It is written into one generated unit (app/build_number.cpp.in), so that raising it recompiles
// that unit alone.

namespace mirvo {

extern const int kBuildNumber;

} // namespace mirvo
