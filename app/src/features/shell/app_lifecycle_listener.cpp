/*
 * Turns Qt's window and application signals into one lifecycle state. The signals lead to
 * sample(), which reads the current values afresh and passes the result to report(), where repeats
 * are dropped. The end of the program takes its own path: onAboutToQuit() first waits for the exit
 * handler, then reports detached. After dispose() both paths do nothing.
 */
#include "features/shell/app_lifecycle_listener.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <memory>

namespace mirvo {

AppLifecycleState lifecycleStateFor(bool windowShown, bool windowMinimized, Qt::ApplicationState appState)
{
    // The window is judged first: a minimised window is hidden even while the application is
    // active.
    if (!windowShown || windowMinimized)
        return AppLifecycleState::hidden;
    switch (appState) {
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationActive:
        break;
    }
    return AppLifecycleState::resumed;
}

AppLifecycleListener::AppLifecycleListener(QWindow *window, Callbacks callbacks, QObject *parent)
    : QObject(parent), m_window(window), m_callbacks(std::move(callbacks))
{
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppLifecycleListener::sample);
    if (window) {
        connect(window, &QWindow::visibleChanged, this, &AppLifecycleListener::sample);
        connect(window, &QWindow::windowStateChanged, this, &AppLifecycleListener::sample);
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppLifecycleListener::onAboutToQuit);
}

AppLifecycleListener::~AppLifecycleListener() = default;

void AppLifecycleListener::sample()
{
    // m_window is also null once the window has been destroyed; from then on the application state
    // alone decides.
    const Qt::ApplicationState appState = qGuiApp ? QGuiApplication::applicationState() : Qt::ApplicationActive;
    if (!m_window) {
        report(lifecycleStateFor(true, false, appState));
        return;
    }
    report(lifecycleStateFor(m_window->isVisible(), m_window->windowStates().testFlag(Qt::WindowMinimized), appState));
}

void AppLifecycleListener::report(AppLifecycleState state)
{
    if (m_disposed || m_state == state)
        return;
    // Stored before the callback runs, so a nested report of the same state is dropped instead of
    // looping.
    m_state = state;
    if (m_callbacks.onStateChange)
        m_callbacks.onStateChange(state);
    emit reported(state);
}

AppExitResponse AppLifecycleListener::requestExit()
{
    // Without a handler, or after dispose(), nobody can object and the answer is exit.
    if (m_disposed || !m_callbacks.onExitRequested)
        return AppExitResponse::exit;
    struct Outcome {
        AppExitResponse response = AppExitResponse::exit;
        bool done = false;
        QEventLoop loop;
    };
    auto outcome = std::make_shared<Outcome>();
    // The arguments are copied into the coroutine's frame, so the handler and the outcome live on
    // while it is suspended.
    auto run = [](std::function<QCoro::Task<AppExitResponse>()> handler,
                   std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
        try {
            outcome->response = co_await handler();
        } catch (...) {
            // A handler that throws counts as agreeing to exit, and the waiting loop is still
            // released.
            outcome->response = AppExitResponse::exit;
        }
        // Quitting a loop that is not running yet has no effect. For a handler that answers
        // without suspending, this flag is what keeps exec() from waiting forever.
        outcome->done = true;
        outcome->loop.quit();
    };
    { auto running = run(m_callbacks.onExitRequested, outcome); }
    // The handler bounds its own waits; the loop only turns until it answers.
    if (!outcome->done)
        outcome->loop.exec();
    return outcome->response;
}

void AppLifecycleListener::onAboutToQuit()
{
    if (m_disposed)
        return;
    // The answer is not used, since the event loop is already ending; the call only gives the
    // handler time to finish before detached is reported.
    requestExit();
    report(AppLifecycleState::detached);
}

void AppLifecycleListener::dispose()
{
    // The flag also stops a direct call of report() or requestExit(), which disconnecting would
    // not.
    m_disposed = true;
    disconnect();
    if (m_window)
        m_window->disconnect(this);
    if (qGuiApp)
        qGuiApp->disconnect(this);
}

} // namespace mirvo
