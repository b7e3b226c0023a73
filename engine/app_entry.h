#pragma once

#include <QtGlobal>

namespace mirvo {
class EngineHost;
}

// The one function the runner resolves in the app library after loading it. When it runs, the
// host's window exists (hidden) and the runner's channels are registered; `argv` holds the
// program's arguments after the program name, as UTF-8. The app loads its root item into the
// host and returns 0, or returns non-zero after printing why it cannot start.
extern "C" Q_DECL_EXPORT int mirvo_app_main(mirvo::EngineHost *host, int argc, const char *const *argv);

namespace mirvo {
using AppEntryFunction = int (*)(EngineHost *host, int argc, const char *const *argv);
inline constexpr char kAppEntryName[] = "mirvo_app_main";
} // namespace mirvo
