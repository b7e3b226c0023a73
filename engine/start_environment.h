#pragma once

// The environment the program was started with. The program sets variables for its own use as it
// runs (the renderer's choice, QT_XCB_GL_INTEGRATION) and programs it starts inherit them; a
// program opened for the user (a browser, an image viewer) must get the user's environment
// instead, which is this one.

#include <QProcessEnvironment>

namespace mirvo {

// The process environment as it was when this library was loaded, before main() ran.
QProcessEnvironment startEnvironment();

} // namespace mirvo
