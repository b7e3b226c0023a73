#pragma once

// Which of two builds of this program is newer, for the app that offers an update and the
// privileged step that installs it alike: what one offers the other installs, and what the step
// would refuse is never offered. The build number decides; only at the same build does the
// version text, by its first three numeric parts. So a package's own version (VERSION+BUILD,
// below) is never ordered the way dpkg orders it (the version text first): 0.9.0 build 104 is
// newer than 1.0.0 build 103 here, older for dpkg. Plain C++ for the privileged step.

#include <optional>
#include <string>
#include <string_view>

namespace mirvo {

// A UTF-8 text as an integer: trimmed, an optional sign, then decimal digits or "0x" and
// hexadecimal ones; none for anything else and for values outside `int`.
std::optional<int> lenientIntegerText(std::string_view text);

// Two version texts (UTF-8) compared by their first three "."-separated parts, each read as
// lenientIntegerText reads it and 0 when it does not read ("3-beta" is 0); a missing part is 0.
// Negative, 0 or positive, as a comparison.
int compareReleaseVersions(std::string_view a, std::string_view b);

// The form of a version text that is published, offered and installed: a digit first, a letter
// or digit last, and between them only letters, digits, ".", "-" and "~". No "+" (it separates
// the build in the package's version) and no ":" (an epoch), so that VERSION+BUILD reads back as
// the same version and build; no blank. At most 64 characters. The app offers no entry whose
// version is of another form, and the step installs none.
bool isReleaseVersionText(std::string_view version);

// Whether build `build` at version `version` is newer than the installed build and version.
bool isNewerRelease(int build, std::string_view version, int installedBuild, std::string_view installedVersion);

// A published package's version: VERSION+BUILD, the build in at least five digits.
std::string packageVersionOf(std::string_view version, int build);

struct PackageRelease {
    std::string version;
    int build = 0;
};
// The version and build of a package version of that form; none for another form: a version
// part that is not a release version text (an epoch, a second "+"), or anything but decimal
// digits making a build above 0 after the "+".
std::optional<PackageRelease> packageReleaseOf(std::string_view packageVersion);

} // namespace mirvo
