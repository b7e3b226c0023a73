#pragma once

// What the screens' QML-facing states share: they hold nothing themselves and read everything
// from the shell controller the screens are attached to, so they follow that shell as it is
// mounted and replaced and pass its changes on as their own `changed`.

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class MainShellState;

class ShellBoundState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // Shows this shell (none: the state's defaults) until another is attached.
    void attach(MainShellState *shell);

signals:
    void changed();

protected:
    // Attached to nothing: the derived state's constructor attaches, so that its own
    // `shellAttached` runs.
    explicit ShellBoundState(QObject *parent);

    // Attaches to the host's shell, now and whenever another is mounted; a change of the
    // language is a change too.
    void followHost();
    // Connects what else of `shell` the state shows; the shell's own `changed` is passed on already.
    virtual void shellAttached(MainShellState &shell);
    // Passes this signal of an object of the shell on as `changed` until another shell is attached.
    template <typename Signal>
    void passOn(const typename QtPrivate::FunctionPointer<Signal>::Object *sender, Signal signal)
    {
        m_shellConnections.append(connect(sender, signal, this, &ShellBoundState::changed));
    }

    QPointer<MainShellState> m_shell;

private:
    QList<QMetaObject::Connection> m_shellConnections;
};

} // namespace mirvo
