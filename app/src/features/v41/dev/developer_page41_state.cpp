/*
 * Passes the developer page's reads and writes to the shell controller in m_shell and stores no
 * values of its own. Without a shell, the getters return fixed defaults and the setters do
 * nothing. A drag calls the shell directly, while letting go and the screen switch start a
 * detached task that the caller does not wait for.
 */
#include "features/v41/dev/developer_page41_state.h"

#include "core/detached_task.h"
#include "features/shell/main_shell_state.h"

#include <algorithm>

namespace mirvo {

DeveloperPage41State::DeveloperPage41State(QObject *parent) : ShellBoundState(parent)
{
    followHost();
}

bool DeveloperPage41State::ui41Active() const
{
    return m_shell ? m_shell->_ui41Active() : true;
}

int DeveloperPage41State::memoryLimitMb() const
{
    return m_shell ? m_shell->settings._xrayGoMemLimitMb : 40;
}

int DeveloperPage41State::gcPercent() const
{
    return m_shell ? m_shell->settings._xrayGoGcPercent : 20;
}

int DeveloperPage41State::memorySliderValue() const
{
    // Clamps only the handle's position: a stored 80 is still shown as 80 in the text while the
    // slider sits at 60, and the shell's value is left alone.
    return std::clamp(memoryLimitMb(), 28, 60);
}

int DeveloperPage41State::gcSliderValue() const
{
    return std::clamp(gcPercent(), 10, 100);
}

void DeveloperPage41State::setUi41Enabled(bool on)
{
    if (m_shell)
        runDetached(m_shell->_setUi41EnabledFromDeveloper(on), "switching the v4.1 screens");
}

void DeveloperPage41State::openLampPage()
{
    if (m_shell)
        m_shell->_openLampDevPage();
}

void DeveloperPage41State::dragMemoryLimit(double position)
{
    if (m_shell)
        m_shell->_dragXrayGoMemLimit(position);
}

void DeveloperPage41State::storeMemoryLimit(double position)
{
    if (m_shell)
        runDetached(m_shell->_storeXrayGoMemLimit(position), "storing the core's memory limit");
}

void DeveloperPage41State::dragGcPercent(double position)
{
    if (m_shell)
        m_shell->_dragXrayGoGcPercent(position);
}

void DeveloperPage41State::storeGcPercent(double position)
{
    if (m_shell)
        runDetached(m_shell->_storeXrayGoGcPercent(position), "storing the core's GC percentage");
}

} // namespace mirvo
