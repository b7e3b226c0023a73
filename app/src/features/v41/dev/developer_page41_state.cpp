#include "features/v41/dev/developer_page41_state.h"

#include "core/detached_task.h"
#include "features/shell/main_shell_state.h"
#include "features/shell/text_field_controller.h"

#include <algorithm>
#include <iterator>

namespace mirvo {

namespace {

constexpr AppUserBannerStyle kStyles[] = {AppUserBannerStyle::legacyTopRight, AppUserBannerStyle::compactTopRight,
    AppUserBannerStyle::bottomToast, AppUserBannerStyle::topStrip, AppUserBannerStyle::snackBar};

} // namespace

DeveloperPage41State::DeveloperPage41State(QObject *parent) : ShellBoundState(parent)
{
    followHost();
}

void DeveloperPage41State::shellAttached(MainShellState &shell)
{
    passOn(shell.subs._subscriptionUrlController, &TextFieldController::textChanged);
}

bool DeveloperPage41State::ui41Active() const
{
    return m_shell ? m_shell->_ui41Active() : true;
}

int DeveloperPage41State::bannerStyle() const
{
    const AppUserBannerStyle style = m_shell ? m_shell->settings._appUserBannerStyle : AppUserBannerStyle::topStrip;
    return int(std::find(std::begin(kStyles), std::end(kStyles), style) - std::begin(kStyles));
}

bool DeveloperPage41State::loading() const
{
    return m_shell && m_shell->subs._loading;
}

bool DeveloperPage41State::extendedServerInfo() const
{
    return m_shell && m_shell->settings._devExtendedServerInfo;
}

void DeveloperPage41State::setExtendedServerInfo(bool on)
{
    if (m_shell)
        runDetached(m_shell->_setDevExtendedServerInfo(on), "the extended server information option");
}

QString DeveloperPage41State::subscriptionUrl() const
{
    return m_shell ? m_shell->subs._subscriptionUrlController->text() : QString();
}

void DeveloperPage41State::setSubscriptionUrl(const QString &url)
{
    if (m_shell)
        m_shell->subs._subscriptionUrlController->setText(url);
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

void DeveloperPage41State::selectBannerStyle(int style)
{
    if (m_shell && style >= 0 && style < int(std::size(kStyles)))
        runDetached(m_shell->_selectAppUserBannerStyle(kStyles[style]), "choosing the banner style");
}

void DeveloperPage41State::previewBannerStyle()
{
    if (m_shell)
        m_shell->_previewAppUserBannerStyle();
}

void DeveloperPage41State::downloadSubscription()
{
    if (m_shell)
        runDetached(m_shell->_downloadAndParse(), "the developer's subscription download");
}

} // namespace mirvo
