#pragma once

// The speed-test page ("Speed test through the tunnel"): it owns a controller for as long as it
// stands, shows the controller's state as texts and series (`view`) and a finished result as the
// card that is exported as a picture (`card`), lets the user pick the source and start or stop a
// test, asks before the VPN goes off for the direct leg, and ends a running test when the user
// leaves the page, the window is hidden, or the VPN or its node changes.
// Speedtest41Page.qml shows it; the QML side holds no decisions.

#include "features/shell/lifecycle_source.h"
#include "features/v41/shell/shell41_model.h"
#include "features/v41/speedtest41_controller/speedtest41_controller.h"
#include "features/v41/speedtest41_controller/speedtest41_stores.h"
#include "platform/desktop_file_save.h"
#include "platform/folder_questions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace mirvo {

class Shell41Nav;

// The result card drawn off screen, 420 pixels wide at a pixel ratio of 1 and at most 20,000
// tall, as PNG bytes; empty when the encoder gave nothing. Throws when the card cannot be drawn.
QCoro::Task<QByteArray> speedtest41RenderPng(QPointer<QQuickItem> card);

struct Speedtest41PageServices {
    std::shared_ptr<Speedtest41Controller> controller = {}; // none: one over the platform's transports
    std::shared_ptr<Speedtest41Settings> settings = {}; // none: the settings store's
    Shell41Nav *nav = nullptr;
    LifecycleSource *lifecycle = nullptr;
    // The confirmation before the VPN goes off: the chosen action's index (-1: dismissed); and
    // closing it unanswered.
    std::function<QCoro::Task<int>(QVariantMap question)> ask = {};
    std::function<void()> withdraw = {};
    DirectoryPicker picker = {}; // none: the page's folder dialog (folders)
    std::function<QCoro::Task<QByteArray>(QPointer<QQuickItem>)> render = {}; // none: speedtest41RenderPng
    std::function<void(const QString &)> message = {}; // none: the window's message bar
};

class Speedtest41PageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // {host, vpnOn, exportEnabled, coreNote, source ("cloudflare"/"yandex"), sourcesEnabled,
    // routeNote, down/up: {title, streams, tunnel, direct, tunnelNote, directNote, tunnelSeries,
    // directSeries}, unit, pingTunnel, pingDirect, status, statusProblem, notes, button,
    // buttonEnabled, previous, exporting}
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    // The export's folder questions, answered by the page's FolderQuestionDialog.
    Q_PROPERTY(mirvo::FolderQuestions *folders READ folders CONSTANT)
    // The finished result as the card shows it (empty without one): {host, source, directShown,
    // routeNote, coreNote, down/up blocks, pingTunnel, pingDirect, footer}
    Q_PROPERTY(QVariantMap card READ card NOTIFY viewChanged)

public:
    explicit Speedtest41PageState(QObject *parent = nullptr);
    // With every service given (tests): starts at once.
    Speedtest41PageState(Speedtest41PageServices services, const Shell41Model &model, bool russian, QObject *parent = nullptr);
    ~Speedtest41PageState() override;

    void classBegin() override { }
    // Takes the shell's services unless they were given already.
    void componentComplete() override;
    // Gives the page its services, model and language and starts it: once, before the page
    // completes (a test building the page with QQmlComponent::beginCreate), or by the constructor.
    void attach(Speedtest41PageServices services, const Shell41Model &model, bool russian);

    QVariantMap view() const;
    QVariantMap card() const;
    Speedtest41Controller &controller() const { return *m_c; }
    Speedtest41SourceKind kind() const { return m_kind; }
    bool exporting() const { return m_exporting; }

    // The shell's model changed under the page.
    void setModel(const Shell41Model &model);
    void setRussian(bool russian);

    // "Measure" / "Stop".
    Q_INVOKABLE void tapMain();
    // A source card: "cloudflare" or "yandex".
    Q_INVOKABLE void pickSource(const QString &kind);
    // The export button, with the page's result card.
    Q_INVOKABLE void exportResult(QQuickItem *card);
    FolderQuestions *folders() { return &m_folders; }

    QCoro::Task<void> exportTask(QPointer<QQuickItem> card);

signals:
    void viewChanged();

private:
    void changed();
    void navChanged();
    void lifecycleChanged(AppLifecycleState state);
    void start();
    QCoro::Task<bool> confirmPause();
    void show(const QString &text) const;
    bool vpnOn() const { return m_model.connectedSince.has_value(); }
    // The node the page names: the test's while one runs or just finished, else the model's.
    std::optional<Speedtest41Node> shownNode() const;
    Speedtest41SourceKind shownKind() const;
    QString hostLine(const std::optional<QString> &name) const;
    QVariantMap block(bool down) const;

    Speedtest41PageServices m_services;
    std::shared_ptr<Speedtest41Controller> m_c;
    Shell41Model m_model;
    bool m_russian = false;
    Speedtest41SourceKind m_kind = Speedtest41SourceKind::cloudflare;
    bool m_exporting = false;
    bool m_confirmOpen = false;
    bool m_disposed = false;
    // A question still open when the page goes ends as cancelled; the export finds the page gone.
    FolderQuestions m_folders;
};

} // namespace mirvo
