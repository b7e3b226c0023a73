#pragma once

// The window's lifecycle as the shell follows it, read from what Qt reports: the application
// state, whether the main window is shown or minimised, and the end of the event loop. An exit of
// the program is announced as an exit request (answered before the program goes on to end), then
// as the detached state.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

namespace mirvo {

// Numbered as the screens' toolkit numbers them.
enum class AppLifecycleState { detached = 0, resumed = 1, inactive = 2, hidden = 3, paused = 4 };

enum class AppExitResponse { exit, cancel };

// A window that is not shown (it sits in the tray) or is minimised counts as hidden; otherwise
// the application state decides: active is resumed, inactive (focus elsewhere) is inactive.
AppLifecycleState lifecycleStateFor(bool windowShown, bool windowMinimized, Qt::ApplicationState appState);

class AppLifecycleListener : public QObject {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(AppLifecycleState)> onStateChange = {};
        // Answered before the program ends; the answer cannot hold back an ending event loop.
        std::function<QCoro::Task<AppExitResponse>()> onExitRequested = {};
    };

    // Without a window only the application state counts.
    AppLifecycleListener(QWindow *window, Callbacks callbacks, QObject *parent = nullptr);
    ~AppLifecycleListener() override;

    // None until the first change was reported.
    std::optional<AppLifecycleState> state() const { return m_state; }

    // Reports a state unless it is the one reported last.
    void report(AppLifecycleState state);
    // Runs the exit-request handler to its end, the event loop turning meanwhile.
    AppExitResponse requestExit();
    // Stops listening; nothing is reported afterwards.
    void dispose();

signals:
    // After the callback, for every state report() passed on.
    void reported(mirvo::AppLifecycleState state);

private:
    void sample();
    void onAboutToQuit();

    QPointer<QWindow> m_window;
    Callbacks m_callbacks;
    std::optional<AppLifecycleState> m_state;
    bool m_disposed = false;
};

} // namespace mirvo
