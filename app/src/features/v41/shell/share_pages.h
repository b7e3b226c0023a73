#pragma once

// What the send and receive pages of subscription sharing show and do. Each page makes its own
// state; the shell hands it what it needs (Ui41Host::attachShareSend / attachShareReceive): the
// subscriptions on offer and the QR scan, or the add-by-link operation, the relay's address and
// the clock.

#include "features/sharing/share_relay.h"
#include "features/sharing/shared_subscription.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class Clock;
class ClockTimer;

// The tiles' caption size: 14, made smaller (down to 10.5) when the widest word of the caption
// does not fit the width a tile gives it.
double shareTileCaptionFontSize(double rowWidth, double widestWord);

class ShareSendPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // [{title, url}], the current subscription first.
    Q_PROPERTY(QVariantList subscriptions READ subscriptions NOTIFY changed)
    Q_PROPERTY(int selected READ selected NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool sent READ sent NOTIFY changed)
    // A send failed: its text shows and the button reads "Try again".
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    using ScanQr = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit ShareSendPageState(QObject *parent = nullptr);
    ~ShareSendPageState() override;

    void attach(QList<ShareableSubscription> subscriptions, ScanQr scanQr, QString relayBaseUrl, bool russian);

    QVariantList subscriptions() const;
    int selected() const { return m_selected; }
    bool sending() const { return m_sending; }
    bool sent() const { return m_result == ShareSendResult::sent; }
    bool failed() const { return m_result && !sent(); }
    QString errorText() const;

    Q_INVOKABLE void select(int index);
    // The main button: scan the other device's code, then seal and send the chosen subscription.
    Q_INVOKABLE void scanAndSend();
    QCoro::Task<void> _scanAndSend();

    static QString _errorText(ShareSendResult result, bool russian);

signals:
    void changed();

private:
    QList<ShareableSubscription> m_subscriptions;
    ScanQr m_scanQr;
    QString m_relayBaseUrl;
    bool m_russian = false;
    int m_selected = 0;
    bool m_sending = false;
    std::optional<ShareSendResult> m_result;
    std::shared_ptr<ShareApi> m_api;
    std::unique_ptr<ShareSender> m_sender;
};

class ShareReceivePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int status READ status NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(bool received READ received NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // The share link to show as a QR code; "" unless a code is waiting.
    Q_PROPERTY(QString qrText READ qrText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed)
    // "Code is valid for m:ss" while waiting; redrawn every second.
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY tick)
    // The confirm view.
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(QString nameText READ nameText NOTIFY changed)
    Q_PROPERTY(bool accepting READ accepting NOTIFY changed)

public:
    using OnAccept = std::function<QCoro::Task<void>(SharedSubscription)>;

    explicit ShareReceivePageState(QObject *parent = nullptr);
    ~ShareReceivePageState() override;

    // Starts the first run at once: the code is asked for as the page opens.
    void attach(QString relayBaseUrl, std::shared_ptr<Clock> clock, OnAccept onAccept, bool russian);
    ShareReceiveController *controller() const { return m_ctrl; }

    int status() const;
    bool creating() const { return m_ctrl && m_ctrl->status() == ShareReceiveStatus::creating; }
    bool waiting() const { return m_ctrl && m_ctrl->status() == ShareReceiveStatus::waiting; }
    bool received() const;
    QString title() const;
    QString qrText() const;
    QString statusText() const;
    bool statusIsError() const;
    QString countdownText() const;
    QString confirmTitle() const;
    QString nameText() const;
    bool accepting() const { return m_accepting; }

    // "Refresh QR": a new run with new keys, secret and code.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    QCoro::Task<void> _accept();

    // The waiting view's layout for a body of this size: side by side, and the QR area's side.
    Q_INVOKABLE bool wideLayout(double width, double height) const;
    Q_INVOKABLE double qrAreaSide(double width, double height) const;

    // m:ss of whole seconds, never negative (299 s: "4:59", 3600 s: "60:00").
    static QString _mmss(std::chrono::milliseconds duration);

signals:
    void changed();
    void tick();
    // Accepted or declined: the page closes.
    void closeRequested();

private:
    QString tr(const char16_t *english, const char16_t *russian) const;

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<ShareApi> m_api;
    ShareReceiveController *m_ctrl = nullptr;
    std::unique_ptr<ClockTimer> m_ticker;
    OnAccept m_onAccept;
    bool m_russian = false;
    bool m_accepting = false;
};

} // namespace mirvo
