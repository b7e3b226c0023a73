#pragma once

// The earlier screens' Developer tab as QML sees it: the shell's fields and flags it shows, the
// response inspector of the last stored subscription, and its actions, all passed on to the shell
// controller the screens are attached to.

#include "features/shell/shell_bound_state.h"
#include "platform/folder_questions.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class TextFieldController;

class DeveloperTabState : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    // While on, the six buttons that call the panel or the network are disabled.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The export's folder questions, answered by the page's FolderQuestionDialog.
    Q_PROPERTY(mirvo::FolderQuestions *folders READ folders CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *email READ email NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *password READ password NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *userAgent READ userAgent NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *importUrl READ importUrl NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *apiKey READ apiKey NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *tariffId READ tariffId NOTIFY changed)
    Q_PROPERTY(mirvo::TextFieldController *crypt4Link READ crypt4Link NOTIFY changed)
    // The User-Agent sent now, and the program's own one (the override field's placeholder).
    Q_PROPERTY(QString activeUserAgent READ activeUserAgent NOTIFY changed)
    Q_PROPERTY(QString defaultUserAgent READ defaultUserAgent NOTIFY changed)
    Q_PROPERTY(QString crypt4Result READ crypt4Result NOTIFY changed)
    Q_PROPERTY(int tariffCount READ tariffCount NOTIFY changed)
    Q_PROPERTY(bool extendedServerInfo READ extendedServerInfo NOTIFY changed)
    Q_PROPERTY(bool showProtocolInfo READ showProtocolInfo NOTIFY changed)
    // The index of the pop-up style in force: top right, top right compact, bottom toast, top
    // strip, snack bar.
    Q_PROPERTY(int bannerStyle READ bannerStyle NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    // The response inspector: whether any subscription is stored, the dump's path, the last
    // subscription's headers ({name, value} in ascending name order) and its raw
    // "subscription-userinfo".
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY changed)
    Q_PROPERTY(QString dumpPath READ dumpPath CONSTANT)
    Q_PROPERTY(QVariantList headers READ headers NOTIFY changed)
    Q_PROPERTY(QString userInfo READ userInfo NOTIFY changed)

public:
    explicit DeveloperTabState(QObject *parent = nullptr);

    bool busy() const;
    QString status() const;
    TextFieldController *email() const;
    TextFieldController *password() const;
    TextFieldController *userAgent() const;
    TextFieldController *importUrl() const;
    TextFieldController *apiKey() const;
    TextFieldController *tariffId() const;
    TextFieldController *crypt4Link() const;
    QString activeUserAgent() const;
    QString defaultUserAgent() const;
    QString crypt4Result() const;
    int tariffCount() const;
    bool extendedServerInfo() const;
    bool showProtocolInfo() const;
    int bannerStyle() const;
    bool connected() const;
    bool hasSubscription() const;
    QString dumpPath() const;
    QVariantList headers() const;
    QString userInfo() const;

    // The network actions do nothing while busy.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void loadSubscriptionFromApi();
    Q_INVOKABLE void refreshSubscription();
    Q_INVOKABLE void loadTariffs();
    Q_INVOKABLE void createPayment();
    Q_INVOKABLE void testCrypt4();
    Q_INVOKABLE void applyUserAgent();
    Q_INVOKABLE void resetUserAgent();
    Q_INVOKABLE void shareDump();
    Q_INVOKABLE void setExtendedServerInfo(bool on);
    Q_INVOKABLE void setShowProtocolInfo(bool on);
    // Only while connected.
    Q_INVOKABLE void takeHeapProfile();
    Q_INVOKABLE void selectBannerStyle(int style);
    Q_INVOKABLE void previewBannerStyle();
    FolderQuestions *folders() { return &m_folders; }

private:
    bool idle() const;

    FolderQuestions m_folders;
};

} // namespace mirvo
