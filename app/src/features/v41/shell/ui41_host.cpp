#include "features/v41/shell/ui41_host.h"

#include "features/shell/main_shell_state.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace mirvo {

Ui41Host &Ui41Host::instance()
{
    static Ui41Host *host = new Ui41Host(QCoreApplication::instance());
    return *host;
}

Ui41Host *Ui41Host::create(QQmlEngine *, QJSEngine *)
{
    Ui41Host *host = &instance();
    QQmlEngine::setObjectOwnership(host, QQmlEngine::CppOwnership);
    return host;
}

Ui41Host::Ui41Host(QObject *parent) : QObject(parent), m_actions(new Shell41Actions(this))
{
    m_rebuild.setSingleShot(true);
    m_rebuild.setInterval(0);
    connect(&m_rebuild, &QTimer::timeout, this, &Ui41Host::rebuildNow);
}

MainShellState *Ui41Host::shell() const
{
    return m_shell;
}

bool Ui41Host::ready() const
{
    return m_shell != nullptr;
}

void Ui41Host::attach(MainShellState *shell)
{
    if (m_shell)
        disconnect(m_shell, nullptr, this, nullptr);
    m_shell = shell;
    m_actions->setShell(shell);
    if (shell) {
        connect(shell, &MainShellState::changed, &m_rebuild, qOverload<>(&QTimer::start));
        connect(shell, &QObject::destroyed, this, [this] {
            m_actions->setShell(nullptr);
            emit shellChanged();
        });
    }
    emit shellChanged();
    rebuildNow();
}

void Ui41Host::detach(MainShellState *shell)
{
    if (m_shell != shell)
        return;
    disconnect(shell, nullptr, this, nullptr);
    m_shell = nullptr;
    m_actions->setShell(nullptr);
    m_rebuild.stop();
    emit shellChanged();
}

void Ui41Host::rebuildNow()
{
    m_rebuild.stop();
    if (!m_shell || !m_shell->mounted())
        return;
    Shell41Model next = m_shell->_ui41Model();
    if (next == m_model)
        return;
    m_model = std::move(next);
    emit modelChanged();
}

} // namespace mirvo
