#pragma once

// The v4.1 screens' one way into the shell controller: the model they show, rebuilt after the
// shell changes, the actions they call, the navigation, the language in force, the window's
// dialog layer, and the few services the pages of other pieces still need (the resets,
// opening a link, the per-application page). QML reads it as the singleton `Ui41Host`.

#include "features/account/account41_content.h"
#include "features/account/subscription_entry41.h"
#include "features/account/devices41_content.h"
#include "features/shell/shell_dialogs.h"
#include "features/shell/subscription_sheets.h"
#include "features/support/support_tab.h"
#include "features/v41/shell/shell41_actions.h"
#include "features/v41/shell/shell41_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

class AccountSecondFactor41;
class CodeVerification41;
class MainShellState;
class ServerInfoDialogContent;
class ShareReceivePageState;
class ShareSendPageState;
class TextFieldController;
class TunnelChannel;
class Shell41Nav;
class SubscriptionBilling41PageState;
class SubscriptionShop41PageState;
class WindowsVpnApps41State;

class Ui41Host : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("features/account/account_second_factor41.h")
    Q_MOC_INCLUDE("features/account/code_verification41.h")
    Q_MOC_INCLUDE("features/shell/text_field_controller.h")
    Q_MOC_INCLUDE("features/v41/shell/share_pages.h")
    Q_MOC_INCLUDE("features/v41/shop/subscription_billing41_page.h")
    Q_MOC_INCLUDE("features/v41/shop/subscription_shop41_page.h")
    // A shell is mounted; until then the screens show only the background.
    Q_PROPERTY(bool ready READ ready NOTIFY shellChanged)
    Q_PROPERTY(mirvo::Shell41Model model READ model NOTIFY modelChanged)
    // What the account page of the Subscription tab shows; rebuilt with the model.
    Q_PROPERTY(mirvo::Account41Content account READ account NOTIFY accountChanged)
    // What the devices page shows; rebuilt with the account.
    Q_PROPERTY(mirvo::Devices41Content devices READ devices NOTIFY accountChanged)
    // The support tab while signed in; null signed out.
    Q_PROPERTY(mirvo::SupportTabState *support READ support NOTIFY supportChanged)
    // The sign-in wizard while nobody is signed in, once its page asked for it; null otherwise.
    Q_PROPERTY(mirvo::SubscriptionEntry41State *entry READ entry NOTIFY entryChanged)
    Q_PROPERTY(mirvo::Shell41Actions *actions READ actions CONSTANT)
    // The sign-in form's fields and the app code's checking, owned by the shell; null without one.
    Q_PROPERTY(mirvo::TextFieldController *loginEmail READ loginEmail NOTIFY shellChanged)
    Q_PROPERTY(mirvo::TextFieldController *loginPassword READ loginPassword NOTIFY shellChanged)
    Q_PROPERTY(mirvo::TextFieldController *appLoginCode READ appLoginCode NOTIFY shellChanged)
    Q_PROPERTY(mirvo::CodeVerification41 *codeVerification READ codeVerification NOTIFY shellChanged)
    Q_PROPERTY(mirvo::Shell41Nav *nav READ nav NOTIFY shellChanged)
    Q_PROPERTY(bool russian READ russian NOTIFY languageChanged)
    // Goes up on every change of the shell, for bindings that call the functions below.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QString supportLink READ supportLink CONSTANT)
    Q_PROPERTY(QString channelLink READ channelLink CONSTANT)

public:
    static Ui41Host &instance();
    static Ui41Host *create(QQmlEngine *, QJSEngine *);

    void attach(MainShellState *shell);
    void detach(MainShellState *shell);
    MainShellState *shell() const;
    // The attached shell's tunnel, for pages that read its state and logs; none without a shell.
    std::shared_ptr<TunnelChannel> tunnel() const;

    bool ready() const;
    const Shell41Model &model() const { return m_model; }
    const Account41Content &account() const { return m_account; }
    const Devices41Content &devices() const { return m_devices; }
    Shell41Actions *actions() const { return m_actions; }
    TextFieldController *loginEmail() const;
    TextFieldController *loginPassword() const;
    TextFieldController *appLoginCode() const;
    CodeVerification41 *codeVerification() const;
    SupportTabState *support() const { return m_support; }
    SubscriptionEntry41State *entry() const { return m_entry; }
    // The wizard's page is shown: the shell makes the wizard (it then loads the sign-in options).
    Q_INVOKABLE void openSignInWizard();

    // Builds the model at once instead of after the current burst of changes.
    void rebuildNow();

    Shell41Nav *nav() const;
    bool russian() const { return m_russian; }
    void setRussian(bool russian);
    int revision() const { return m_revision; }
    QString supportLink() const;
    QString channelLink() const;

    // Opens a link with the system's handler; one error banner when it cannot, once that is known.
    Q_INVOKABLE void openLink(const QString &link);
    // The settings page's resets, each after its confirmation.
    Q_INVOKABLE void resetUserPreferences();
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void fullReset();
    // The developer page ("Developer" of the parameters page).
    Q_INVOKABLE void openDeveloperPage();
    // "Excluded from VPN" (the parameters page).
    Q_INVOKABLE void openTunnelExcludePage();
    // The information dialog of the stored server with this raw text (a long press of its row).
    Q_INVOKABLE void openServerInfo(const QString &raw);
    // The link card's success text for a sub41Info, in the language in force.
    Q_INVOKABLE QString subInfoText(const QVariant &info) const;
    // A traffic chip's value (SubscriptionChip::formatTrafficPair); a total below 1 means none.
    Q_INVOKABLE QString trafficPair(double used, double total) const;
    // The subscription ends within the few days the rows warn about.
    Q_INVOKABLE bool endsSoon(const QVariant &end, const QDateTime &now) const;
    // A date as the subscription rows show it (day.month.year, local time).
    Q_INVOKABLE QString shortDate(const QVariant &time) const;
    // The sharing pages' states get the shell's subscriptions on offer and its QR scan, or its
    // add-by-link, with the relay's address and the clock.
    Q_INVOKABLE void attachShareSend(mirvo::ShareSendPageState *state);
    Q_INVOKABLE void attachShareReceive(mirvo::ShareReceivePageState *state);
    // The tiles' caption size for a row this wide whose caption's widest word is this wide.
    Q_INVOKABLE double shareTileCaptionSize(double rowWidth, double widestWord) const;
    // The QR page's answer: the decoded text, or undefined when nothing was read.
    Q_INVOKABLE void finishQrScan(const QVariant &text);
    // The text of the QR code in a picture file (a local file URL or path), "" when none is found.
    Q_INVOKABLE QString decodeQrFile(const QString &file) const;
    // Gives the per-application page the shell's settings and the runner's program list.
    Q_INVOKABLE void attachApps(mirvo::WindowsVpnApps41State *state);
    // Starts the shop of the sub-route `sub` (Shell41Nav::Renew or TopUp) with the account's
    // panel client and session; the renewal's back step goes through the shop.
    Q_INVOKABLE void attachShop(mirvo::SubscriptionShop41PageState *shop, int sub);
    // Starts the billing page of the sub-route `sub` (Billing, PaymentHistory or Options).
    Q_INVOKABLE void attachBilling(mirvo::SubscriptionBilling41PageState *billing, int sub);

    // The window's dialog layer is there to answer the shell's questions; without it nobody is
    // asked (the shell's own rule for a missing screen).
    Q_INVOKABLE void registerDialogLayer();
    // The layer's answer to the question `id`: the index of the chosen action, -1 when it was
    // dismissed, and the "remember" tick where the question had one.
    Q_INVOKABLE void answerDialog(int id, int action, bool remember);
    // Closes, unanswered (-1), the questions asked with this "tag" that are open or waiting.
    void withdrawDialogs(const QString &tag);
    // The window's sheet layer shows the shell's sheets; it answers each by its word, "" when it
    // was dismissed.
    Q_INVOKABLE void registerSheetLayer();
    Q_INVOKABLE void answerSheet(int id, const QString &word);
    QCoro::Task<std::optional<QString>> showSheet(ShellSheet sheet);
    struct DialogAnswer {
        int action = -1;
        bool remember = false;
    };
    // Asks the layer: {title, text, actions: [label…], defaultAction, destructive, remember: label
    // or "", modal: a tap outside does not dismiss it, tag: for withdrawDialogs}. Answers when
    // the user did.
    QCoro::Task<DialogAnswer> ask(QVariantMap question);
    // A list to choose one from: the chosen index, none when the list was dismissed.
    QCoro::Task<std::optional<int>> pick(QString title, QStringList options, int selected);
    // The "Update available" prompt; "Update" starts the download dialog when the entry has an
    // installer to download, else opens the update page.
    QCoro::Task<void> updatePrompt(
        AppUpdatePlatformEntry entry, std::function<void()> dismissUntilRestart, std::function<void()> openUpdatePage);

signals:
    void shellChanged();
    void modelChanged();
    void accountChanged();
    void supportChanged();
    void entryChanged();
    void qrScanFinished(const QVariant &text);
    void languageChanged();
    void revisionChanged();
    void dialogRequested(int id, const QVariantMap &question);
    // A whole page to show over the screens, by name ("vpnLogs").
    void pageRequested(const QString &page);
    void dialogAnswered(int id, int action, bool remember);
    void dialogsWithdrawn(const QString &tag);
    // The window shows the second-factor dialog until `dialog` closes.
    void secondFactorRequested(mirvo::AccountSecondFactor41 *dialog);
    // {kind: "actions" | "about" | "qr", title, subtitle, actions: [{word, label, destructive}],
    // cancelLabel, url, linkCaption, groups: [{title, rows: [{label, value}], progress, note,
    // body}], qrText}
    void sheetRequested(int id, const QVariantMap &sheet);
    void sheetAnswered(int id, const QString &word);
    // The dialog layer shows the server information; `content` closes itself when dismissed.
    void serverInfoRequested(mirvo::ServerInfoDialogContent *content);

private:
    explicit Ui41Host(QObject *parent);
    // The shell's dialogs and prompts go to the window's dialog layer.
    void answerFor(MainShellState &shell);
    // The share relay of the shell's panel.
    QString relayBaseUrl() const;
    // Shows the window's QR page and answers the text it read.
    QCoro::Task<std::optional<QString>> scanQrPage();
    // A shell dialog: true only for its confirming action.
    QCoro::Task<bool> confirm(ShellDialog dialog);
    // Until the server information is closed.
    QCoro::Task<void> showServerInfo(ServerInfoDialogContent *content);
    // Until the second-factor dialog is closed.
    QCoro::Task<void> showSecondFactor(AccountSecondFactor41 *dialog);

    QPointer<MainShellState> m_shell;
    Shell41Model m_model;
    Account41Content m_account;
    Devices41Content m_devices;
    QPointer<SupportTabState> m_support;
    QPointer<SubscriptionEntry41State> m_entry;
    Shell41Actions *m_actions;
    // Many field changes of one step end in one rebuild.
    QTimer m_rebuild;
    bool m_russian = false;
    int m_revision = 0;
    bool m_dialogLayer = false;
    bool m_sheetLayer = false;
    int m_nextDialogId = 0;
};

} // namespace mirvo
