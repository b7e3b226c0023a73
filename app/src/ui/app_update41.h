#pragma once

// The screens' side of the self-update download: the download dialog, the bottom bar under the
// tab shell and the install button read this one object and call its actions. It follows the
// download service and holds the periodic update check while the dialog is open.

#include "domain/app_update_manifest.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

class AppUpdate41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "idle", "downloading", "paused", "completed", "failed", "cancelled".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(bool barVisible READ barVisible NOTIFY changed)
    Q_PROPERTY(QString barText READ barText NOTIFY changed)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY changed)
    Q_PROPERTY(QString dialogText READ dialogText NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(bool determinate READ determinate NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    // The verified package is there to install: after the download, and again after an install
    // that was refused a password or failed.
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)
    Q_PROPERTY(QString installLabel READ installLabel NOTIFY changed)
    // The action labels: pause, resume, cancel, retry, dismiss.
    Q_PROPERTY(QStringList labels READ labels NOTIFY changed)

public:
    static AppUpdate41 &instance();
    static AppUpdate41 *create(QQmlEngine *, QJSEngine *);

    QString phase() const;
    bool barVisible() const;
    QString barText() const;
    bool dialogOpen() const { return m_dialogOpen; }
    QString dialogTitle() const;
    QString dialogText() const;
    bool showProgress() const;
    bool determinate() const;
    double progress() const;
    bool installing() const;
    bool canRetry() const;
    bool canInstall() const;
    QString installLabel() const;
    QStringList labels() const;

    bool russian() const { return m_russian; }
    void setRussian(bool russian);

    // The download flow of the prompt's "Update": the dialog, and a download unless one is
    // running or paused, or a verified package is there. Completes when the dialog has closed.
    QCoro::Task<void> beginDownloadFlow(AppUpdatePlatformEntry entry);

    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    // The dialog's Cancel closes it once the download is cancelled; the bar's Dismiss likewise.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void retry();
    // The install button: the runner installs the package; only once it has, the program ends
    // (and the runner starts the new version). A refusal or a failure stays on screen.
    Q_INVOKABLE void install();
    QCoro::Task<void> installAndExit();

    // Tests: what ends the program after an accepted install.
    void setRequestExitForTests(std::function<QCoro::Task<void>()> requestExit);

signals:
    void changed();
    void dialogClosed();

private:
    AppUpdate41();
    void closeDialog();

    bool m_russian = false;
    bool m_dialogOpen = false;
    std::function<QCoro::Task<void>()> m_requestExit;
};

} // namespace mirvo
