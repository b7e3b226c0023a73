#pragma once

// The root app: the two pieces of state that sit above every screen (theme mode and locale), the
// palette and message catalogue they put in force, and the shell controller it mounts. Its state
// changes only through the two callbacks the shell is given; storing a choice is the caller's
// business.

#include "app/app_startup.h"
#include "domain/app_setting_enums.h"
#include "l10n/app_locale.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <optional>

namespace mirvo {

class MainShellState;

// The theme a mode puts in force: light and dark as chosen, the system's brightness otherwise.
bool themeModeIsDark(ThemeMode mode, bool systemDark);

class MirvoApp : public QObject {
    Q_OBJECT

public:
    // Builds once with the start-up choices and mounts the shell controller, whose lifecycle
    // follows `window`. `mountShell` false leaves the controller out (tests of the root alone).
    explicit MirvoApp(StartupChoices initial, QWindow *window = nullptr, QObject *parent = nullptr, bool mountShell = true);
    // Tears the shell controller down (it leaves a running tunnel alone).
    ~MirvoApp() override;

    ThemeMode themeMode() const { return _themeMode; }
    const std::optional<AppLocale> &locale() const { return _locale; }
    // The locale the screens speak: the chosen one, else the system's; Russian or English.
    AppLocale resolvedLocale() const;
    bool darkInEffect() const;
    MainShellState *shell() const { return m_shell; }

    // The brightness the desktop asks for (Qt 6.4 tells it through the application palette).
    static bool systemPrefersDark();

    // The shell's two callbacks.
    void _onThemeModeChanged(ThemeMode mode);
    void _onLocaleChange(std::optional<AppLocale> locale);

signals:
    // The root was rebuilt with a new theme or locale.
    void rebuilt();

private:
    void build();

    ThemeMode _themeMode;
    std::optional<AppLocale> _locale;
    MainShellState *m_shell = nullptr;
};

} // namespace mirvo
