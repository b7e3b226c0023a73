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

// Resolved too when the app library has it, and called before the window exists: what every window
// must find in place when it is created (the app's fonts). A font added once a window exists makes
// the window lay out and shape every text again for its first frame.
extern "C" Q_DECL_EXPORT void mirvo_app_prepare();

namespace mirvo {
using AppEntryFunction = int (*)(EngineHost *host, int argc, const char *const *argv);
inline constexpr char kAppEntryName[] = "mirvo_app_main";
using AppPrepareFunction = void (*)();
inline constexpr char kAppPrepareName[] = "mirvo_app_prepare";
} // namespace mirvo
