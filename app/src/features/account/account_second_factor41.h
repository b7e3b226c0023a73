#pragma once

// The second step of a sign-in whose account has two-factor protection: the user types the six
// digits of an authenticator app, and the dialog finishes the sign-in with the panel. It stores
// nothing; its caller takes the tokens from the answer. The window shows it (a modal popup) for
// as long as it is open.

#include "core/clock.h"
#include "core/json.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class ApiClient;
class CodeVerification41;
class TextFieldController;

class AccountSecondFactor41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by a sign-in that asks for a second factor")
    Q_MOC_INCLUDE("features/account/code_verification41.h")
    Q_MOC_INCLUDE("features/shell/text_field_controller.h")
    Q_PROPERTY(mirvo::TextFieldController *code READ code CONSTANT)
    Q_PROPERTY(mirvo::CodeVerification41 *verification READ verification CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // `api` outlives the dialog; `russian` picks the language of its messages.
    AccountSecondFactor41(ApiClient &api, QString tempToken, bool russian, QObject *parent = nullptr);
    ~AccountSecondFactor41() override;

    TextFieldController *code() const { return m_code; }
    CodeVerification41 *verification() const { return m_verification; }
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    bool isClosed() const { return m_closed; }
    // The full sign-in answer once the second factor was accepted; none otherwise.
    const std::optional<Json> &result() const { return m_result; }

    // "Sign in" or the field's done action; one request at a time.
    Q_INVOKABLE void submit();
    // "Back", Escape or a tap outside: closes without a result.
    Q_INVOKABLE void dismiss();
    QCoro::Task<void> _submit();

signals:
    void changed();
    // Once, when the dialog is done (with or without a result).
    void closed();

private:
    void close(std::optional<Json> result);
    QString tr2(const char16_t *english, const char16_t *russian) const;

    ApiClient &m_api;
    const QString m_tempToken;
    const bool m_russian;
    TextFieldController *m_code;
    CodeVerification41 *m_verification;
    bool m_busy = false;
    QString m_errorText;
    bool m_closed = false;
    std::optional<Json> m_result;
};

// Shows the dialog through `present` (which completes once the dialog has closed) and answers
// the sign-in answer of an accepted second factor, or none when it was closed otherwise. Without
// a window to show it nothing is asked and none is answered.
using SecondFactorPresenter = std::function<QCoro::Task<void>(AccountSecondFactor41 *dialog)>;
QCoro::Task<std::optional<Json>> showAccountSecondFactor41(ApiClient &api, QString tempToken,
    SecondFactorPresenter present, std::shared_ptr<Clock> clock, bool russian);

} // namespace mirvo
