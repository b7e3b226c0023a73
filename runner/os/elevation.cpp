#include "runner/os/elevation.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace mirvo {

namespace {

// Folders of plugins, QML modules, styles and loadable modules, read by Qt or by the libraries
// its plugins load (the dynamic loader drops its own variables for such a program already).
// Variables that only name a plugin stay: it is looked for in the system's folders alone.
constexpr std::array kCodeLoadingVariables {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH",
    "QML_IMPORT_PATH", "QT_CONF_PATH", "GTK_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK_EXE_PREFIX",
    "GTK_IM_MODULE_FILE", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH",
    "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES", "VK_ICD_FILENAMES",
    "VK_LAYER_PATH", "LIBVA_DRIVERS_PATH", "GBM_BACKENDS_PATH", "OPENSSL_CONF", "OPENSSL_MODULES",
    "OPENSSL_ENGINES"};
constexpr std::array kCodeLoadingPrefixes {"QT_QUICK_CONTROLS_"};
// The Qt option that names a plugin folder, followed by it or joined with '='.
constexpr std::array kCodeLoadingOptions {"-platformpluginpath", "--platformpluginpath"};

} // namespace

bool startedWithGrantedRights()
{
    return getauxval(AT_SECURE) != 0;
}

void scrubCodeLoadingEnvironment(int &argc, char **argv)
{
    for (const char *name : kCodeLoadingVariables)
        unsetenv(name);
    std::vector<std::string> prefixed;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        for (const std::string_view prefix : kCodeLoadingPrefixes)
            if (text.substr(0, prefix.size()) == prefix)
                prefixed.emplace_back(text.substr(0, text.find('=')));
    }
    for (const std::string &name : prefixed)
        unsetenv(name.c_str());

    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        const std::string_view word(argv[i]);
        const bool option = std::any_of(kCodeLoadingOptions.begin(), kCodeLoadingOptions.end(),
            [&](std::string_view name) { return word == name || word.substr(0, name.size() + 1) == std::string(name) + '='; });
        if (!option) {
            argv[kept++] = argv[i];
            continue;
        }
        if (word.find('=') == std::string_view::npos)
            ++i; // its value
    }
    argc = kept;
    argv[argc] = nullptr;
}

bool hasNetworkAdminRights(const ProcessPrivileges &privileges)
{
    return privileges.effectiveUid == 0 || (privileges.effectiveCapabilities & (quint64(1) << CAP_NET_ADMIN)) != 0;
}

ProcessPrivileges currentProcessPrivileges()
{
    ProcessPrivileges privileges;
    privileges.effectiveUid = geteuid();
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data {};
    if (syscall(SYS_capget, &header, data.data()) == 0)
        privileges.effectiveCapabilities = quint64(data[0].effective) | (quint64(data[1].effective) << 32);
    return privileges;
}

bool isProcessElevated()
{
    return hasNetworkAdminRights(currentProcessPrivileges());
}

} // namespace mirvo
