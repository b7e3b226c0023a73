#pragma once

// Sign-in through the service's Telegram bot: a one-time token from the panel, the bot's link
// with that token opened in the browser, then a check of the token every 2 s while the window is
// in the foreground (and at once when it comes back) until the user has confirmed in Telegram.
// A confirmed answer, completed by the second factor when the account has one, goes to
// `onAuthenticated`. The token lives only in memory and never reaches a log.

#include "core/clock.h"
#include "core/json.h"
#include "features/account/account_second_factor41.h"
#include "features/shell/app_lifecycle_listener.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class ApiClient;
class DesktopLauncher;
class LifecycleSource;

// The host of Telegram's public links, a build setting.
QString telegramLinkHost();
// "https://<host>/<bot>?start=auth_<token>".
QUrl telegramBotLink(const QString &host, const QString &botUsername, const QString &token);
// A bot's user name the pages accept: a letter, then 4 to 31 letters, digits or "_".
bool validTelegramBotUsername(const QString &name);

struct TelegramLogin41Services {
    ApiClient *api = nullptr; // outlives the page
    std::shared_ptr<Clock> clock;
    LifecycleSource *lifecycle = nullptr; // outlives the page
    std::shared_ptr<DesktopLauncher> launcher;
    QString linkHost = telegramLinkHost();
    // Completes once the final answer was taken over.
    std::function<QCoro::Task<void>(Json answer)> onAuthenticated;
    // The second-factor dialog; none when no window can show it.
    SecondFactorPresenter presentSecondFactor;
    bool russian = false;
};

class TelegramLogin41State : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sign-in wizard")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool completed READ completed NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    TelegramLogin41State(TelegramLogin41Services services, QString botUsername, QObject *parent = nullptr);
    ~TelegramLogin41State() override;

    bool busy() const { return _starting || _completed; }
    bool hasToken() const { return _token.has_value(); }
    bool checking() const { return _checking; }
    bool completed() const { return _completed; }
    QString errorText() const { return _errorText.value_or(QString()); }
    bool pollScheduled() const { return _pollTimer->isActive(); }

    // "Open Telegram": a new token when none is held, else the same link again.
    Q_INVOKABLE void openTelegram();
    // "Check confirmation".
    Q_INVOKABLE void check();

    QCoro::Task<void> _start();
    QCoro::Task<void> _open();
    void _schedule();
    QCoro::Task<void> _check();

signals:
    void changed();

private:
    void onLifecycle(AppLifecycleState state);
    QString tr2(const char16_t *english, const char16_t *russian) const;
    QString genericText() const;
    QString expiredText() const;

    TelegramLogin41Services m_services;
    const QString m_botUsername;
    std::optional<QString> _token;
    std::optional<QDateTime> _expiresAt;
    std::optional<QString> _errorText;
    std::unique_ptr<ClockTimer> _pollTimer;
    bool _starting = false;
    bool _checking = false;
    bool _completed = false;
};

} // namespace mirvo
