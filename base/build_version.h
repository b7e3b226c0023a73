#pragma once

// This build's version and number: project(VERSION) and the cache variable MIRVO_BUILD_NUMBER of
// the top-level CMakeLists.txt, the only place either is set. A published package is
// VERSION+BUILD, and the number is raised for every published build.

namespace mirvo {

extern const char kAppVersion[];
extern const int kBuildNumber;

} // namespace mirvo
