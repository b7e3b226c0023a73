#include "native/windows_elevation.h"

#include "native/xray/windows_xray_lib_bindings.h"

#include "base/network_admin.h"

#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

namespace mirvo {

namespace {

// An export of the library the core binding takes (the helper's client, or a library loaded
// here); null when it has no such export or there is no library. The library stays loaded, as
// the binding keeps it.
template<typename Fn> Fn coreLibraryExport(const char *name)
{
    const auto path = WindowsXrayLibBindings::_defaultDllPath();
    void *handle = path ? dlopen(QFile::encodeName(*path).constData(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// What the running helper's hello said through the client's export `name` (words and a code).
std::optional<CoreRefusal> helperSaid(const char *name)
{
    const auto refusal = coreLibraryExport<char *(*)(int *)>(name);
    const auto free = coreLibraryExport<void (*)(char *)>("CGoFree");
    int code = 0;
    char *words = refusal && free ? refusal(&code) : nullptr;
    if (!words)
        return std::nullopt;
    const auto known = code >= 0 && code <= 0xFF ? corelib::coreErrorCodeOf(std::uint8_t(code)) : std::nullopt;
    CoreRefusal said {QString::fromUtf8(words), known.value_or(corelib::CoreErrorCode::Unspecified)};
    free(words);
    return said;
}

} // namespace

bool windowsProcessIsElevated()
{
    if (const auto holds = coreLibraryExport<int (*)()>("MirvoCoreHelperHoldsNetworkRights"))
        return holds() == 1;
    return geteuid() == 0 || holdsNetworkAdmin();
}

bool windowsTryRelaunchElevated()
{
    const auto elevate = coreLibraryExport<int (*)()>("MirvoCoreHelperElevate");
    return elevate && elevate() == 1;
}

std::optional<CoreRefusal> networkHelperRefusal()
{
    return helperSaid("MirvoCoreHelperRefusal");
}

std::optional<CoreRefusal> networkHelperCoreLoadFailure()
{
    return helperSaid("MirvoCoreHelperLoadError");
}

std::optional<CoreRefusal> networkHelperElevationBlocked()
{
    return helperSaid("MirvoCoreHelperElevationBlocked");
}

std::optional<CoreRefusal> networkHelperElevationFailure()
{
    return helperSaid("MirvoCoreHelperElevationFailure");
}

void networkHelperAskAgainAfterUnanswered()
{
    if (const auto drop = coreLibraryExport<void (*)()>("MirvoCoreHelperDropUnansweredRefusal"))
        drop();
}

} // namespace mirvo
