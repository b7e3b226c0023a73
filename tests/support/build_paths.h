#pragma once

// Files of the checkout and of this build by their paths below its folders. The folders are known
// when the build is configured and are written into one generated unit
// (tests/support/build_paths.cpp.in) rather than onto every unit's command line, so that a clone
// in another folder reuses the compiler cache for all the other units.

#include <QString>

namespace mirvo::test {

// tests/fixtures/<relative>
QString fixturePath(const char *relative);
// <build>/bin/<relative>: the program, its libraries and data, the core and its doubles.
QString binPath(const char *relative);
// <build>/<relative>, or the build folder itself for "".
QString buildPath(const char *relative);

} // namespace mirvo::test
