#pragma once

// The developer page as QML sees it: the shell's values it shows (the v4.1 switch, the banner
// style, the subscription field, the loading flag) and the actions of its rows, all passed on to
// the shell controller the screens are attached to.

#include "features/shell/shell_bound_state.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;

class DeveloperPage41State : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ui41Active READ ui41Active NOTIFY changed)
    // The index of the style in force: top right, top right compact, bottom toast, top strip,
    // snack bar.
    Q_PROPERTY(int bannerStyle READ bannerStyle NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // A long press on a server row shows its host information.
    Q_PROPERTY(bool extendedServerInfo READ extendedServerInfo NOTIFY changed)
    Q_PROPERTY(QString subscriptionUrl READ subscriptionUrl WRITE setSubscriptionUrl NOTIFY changed)

public:
    // Attached to the screens' shell when there is one.
    explicit DeveloperPage41State(QObject *parent = nullptr);

    bool ui41Active() const;
    int bannerStyle() const;
    bool loading() const;
    bool extendedServerInfo() const;
    QString subscriptionUrl() const;
    void setSubscriptionUrl(const QString &url);

    Q_INVOKABLE void setUi41Enabled(bool on);
    Q_INVOKABLE void openLampPage();
    Q_INVOKABLE void setExtendedServerInfo(bool on);
    Q_INVOKABLE void selectBannerStyle(int style);
    Q_INVOKABLE void previewBannerStyle();
    // The field's address is added, or its stored subscription refreshed.
    Q_INVOKABLE void downloadSubscription();

private:
    void shellAttached(MainShellState &shell) override;
};

} // namespace mirvo
