/*
 * Keeps a screen state tied to whichever shell the host has mounted: attach drops the old shell's
 * connections, makes the new ones and then reports one change.
 */
#include "features/shell/shell_bound_state.h"

#include "features/shell/main_shell_state.h"
#include "features/v41/shell/ui41_host.h"

#include <utility>

namespace mirvo {

ShellBoundState::ShellBoundState(QObject *parent) : QObject(parent) { }

void ShellBoundState::followHost()
{
    Ui41Host &host = Ui41Host::instance();
    connect(&host, &Ui41Host::shellChanged, this, [this] { attach(Ui41Host::instance().shell()); });
    connect(&host, &Ui41Host::languageChanged, this, &ShellBoundState::changed);
    attach(host.shell());
}

void ShellBoundState::attach(MainShellState *shell)
{
    if (m_shell == shell)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_shellConnections))
        disconnect(connection);
    // Emptied before passOn appends the new shell's connections, so the list only ever holds those
    // of the current shell.
    m_shellConnections.clear();
    m_shell = shell;
    if (shell) {
        passOn(shell, &MainShellState::changed);
        shellAttached(*shell);
    }
    emit changed();
}

void ShellBoundState::shellAttached(MainShellState &) { }

} // namespace mirvo
