/*
 * Holds the theme mode and locale and puts them in force. Each change stores the new value and
 * calls build(), which updates the shell's copy, the palette, the message catalogue and the host's
 * language flag, then emits rebuilt. The constructor runs build() before it creates the shell, so
 * the shell starts with theme and texts already in place.
 */
#include "app/mirvo_app.h"

#include "features/shell/main_shell_state.h"
#include "features/v41/shell/ui41_host.h"
#include "l10n/app_l10n.h"
#include "native/link_watch.h"
#include "ui/theme41.h"

#include <QGuiApplication>
#include <QPalette>

namespace mirvo {

bool themeModeIsDark(ThemeMode mode, bool systemDark)
{
    switch (mode) {
    case ThemeMode::light:
        return false;
    case ThemeMode::dark:
        return true;
    case ThemeMode::system:
        break;
    }
    return systemDark;
}

MirvoApp::MirvoApp(StartupChoices initial, QWindow *window, QObject *parent, bool mountShell)
    : QObject(parent), _themeMode(initial.initialThemeMode), _locale(std::move(initial.initialLocale))
{
    build();
    if (!mountShell)
        return;
    m_shell = new MainShellState(this);
    // Filled in before initState(), so the shell has its theme and callbacks from its first step.
    m_shell->root = {.themeMode = _themeMode,
        .onThemeModeChanged = [this](ThemeMode mode) { _onThemeModeChanged(mode); },
        .onLocaleChange = [this](std::optional<AppLocale> locale) { _onLocaleChange(std::move(locale)); }};
    m_shell->hostWindow = window;
    m_shell->initState();
    m_shell->_followLinks(LinkWatch::subscribe());
    Ui41Host::instance().attach(m_shell);
    // A new theme or language is a new model for the screens.
    connect(this, &MirvoApp::rebuilt, m_shell, &MainShellState::changed);
}

MirvoApp::~MirvoApp()
{
    // Null when the root was built without a shell. The host lets go of the shell before it is
    // disposed.
    if (m_shell) {
        Ui41Host::instance().detach(m_shell);
        m_shell->dispose();
    }
}

bool MirvoApp::systemPrefersDark()
{
    if (!qGuiApp)
        return false;
    const QPalette palette = QGuiApplication::palette();
    // The palette counts as dark when the background is darker than its text: lightness 40 against
    // 230 gives true, 240 against 20 false.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

AppLocale MirvoApp::resolvedLocale() const
{
    return resolveAppLocale(_locale, systemPreferredLocale());
}

bool MirvoApp::darkInEffect() const
{
    return themeModeIsDark(_themeMode, systemPrefersDark());
}

void MirvoApp::_onThemeModeChanged(ThemeMode mode)
{
    _themeMode = mode;
    build();
}

void MirvoApp::_onLocaleChange(std::optional<AppLocale> locale)
{
    _locale = std::move(locale);
    build();
}

void MirvoApp::build()
{
    if (m_shell)
        m_shell->root.themeMode = _themeMode;
    Theme41::instance().setDark(darkInEffect());
    AppL10n::install(AppL10nDelegate().load(resolvedLocale()));
    // Reads the catalogue installed just above, so the order of these two lines matters.
    Ui41Host::instance().setRussian(AppL10n::of()->isRussian());
    // Last, so that listeners find the whole new state in force.
    emit rebuilt();
}

} // namespace mirvo
