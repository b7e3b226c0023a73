#pragma once

// How the privileged step of the self-update (mirvo_update_install) ends: its exit status, which
// the runner turns into the code of its answer to the app. Shared by both; no Qt.

#include <string_view>

namespace mirvo {

enum class UpdateInstallExit : int {
    installed = 0,
    usage = 2, // not started as root, or with arguments it does not take
    noKey = 10, // the installation has no publisher key it may trust
    signatureMissing = 11,
    signatureMismatch = 12,
    unreadable = 13, // the package could not be read, or is larger than an update can be
    checksumMismatch = 14, // the copy is not the file the manifest published
    packageMismatch = 15, // signed, but not this program's package at the manifest's version
    notNewer = 16, // signed, but not newer than the installed version
    // The installed version cannot be told: the package database could not be read, or the
    // package manager left its work on the installed package unfinished. Not the package's fault.
    installedUnknown = 17,
    wrongArchitecture = 18, // signed, but built for another architecture than the installed one
    // The package manager's plan would downgrade or remove another package: only this program's
    // package may change. Not the package's fault alone: the machine's other packages decide.
    changesOtherPackages = 19,
    installFailed = 20, // the package manager failed; its own output says why
    internalFailure = 21, // the private folder for the copy could not be made
};

struct UpdateInstallEnd {
    UpdateInstallExit status;
    const char *code; // what the runner answers the app
    bool refusedPackage; // not this update's package: the file the app holds is not kept
    // The published package itself, signed and intact, is refused: its entry in the manifest is
    // not offered again (a new entry is). A file changed after the app's check is not the
    // entry's fault: downloaded again, it may install.
    bool refusedRelease;
};

inline constexpr UpdateInstallEnd kUpdateInstallEnds[] = {
    {UpdateInstallExit::noKey, "no_update_key", false, false},
    {UpdateInstallExit::signatureMissing, "signature_missing", true, false},
    {UpdateInstallExit::signatureMismatch, "signature_mismatch", true, false},
    {UpdateInstallExit::unreadable, "unreadable_package", true, false},
    {UpdateInstallExit::checksumMismatch, "checksum_mismatch", true, false},
    {UpdateInstallExit::packageMismatch, "package_mismatch", true, true},
    {UpdateInstallExit::notNewer, "package_not_newer", true, true},
    {UpdateInstallExit::wrongArchitecture, "package_wrong_architecture", true, true},
    {UpdateInstallExit::installedUnknown, "installed_version_unknown", false, false},
    {UpdateInstallExit::changesOtherPackages, "update_changes_other_packages", false, false},
};

// The code the runner answers for an exit status other than `installed`: "install_failed" for
// every status without a code of its own (the package manager's failures among them).
inline const char *updateInstallErrorCode(int status)
{
    for (const UpdateInstallEnd &end : kUpdateInstallEnds) {
        if (int(end.status) == status)
            return end.code;
    }
    return "install_failed";
}

// Whether the code is a refusal of the package itself; every other failure keeps the package
// for another try.
inline bool updateInstallRefusedPackage(std::string_view code)
{
    for (const UpdateInstallEnd &end : kUpdateInstallEnds) {
        if (end.code == code)
            return end.refusedPackage;
    }
    return false;
}

// Whether the code refuses the published package itself, so that its entry is not offered again.
inline bool updateInstallRefusedRelease(std::string_view code)
{
    for (const UpdateInstallEnd &end : kUpdateInstallEnds) {
        if (end.code == code)
            return end.refusedRelease;
    }
    return false;
}

} // namespace mirvo
