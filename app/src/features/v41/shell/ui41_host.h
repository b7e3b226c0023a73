#pragma once

// The v4.1 screens' one way into the shell controller: the model they show, rebuilt after the
// shell changes, and the actions they call. QML reads it as the singleton `Ui41Host`.

#include "features/v41/shell/shell41_actions.h"
#include "features/v41/shell/shell41_model.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

class MainShellState;

class Ui41Host : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // A shell is mounted; until then the screens show only the background.
    Q_PROPERTY(bool ready READ ready NOTIFY shellChanged)
    Q_PROPERTY(mirvo::Shell41Model model READ model NOTIFY modelChanged)
    Q_PROPERTY(mirvo::Shell41Actions *actions READ actions CONSTANT)

public:
    static Ui41Host &instance();
    static Ui41Host *create(QQmlEngine *, QJSEngine *);

    void attach(MainShellState *shell);
    void detach(MainShellState *shell);
    MainShellState *shell() const;

    bool ready() const;
    const Shell41Model &model() const { return m_model; }
    Shell41Actions *actions() const { return m_actions; }

    // Builds the model at once instead of after the current burst of changes.
    void rebuildNow();

signals:
    void shellChanged();
    void modelChanged();

private:
    explicit Ui41Host(QObject *parent);

    QPointer<MainShellState> m_shell;
    Shell41Model m_model;
    Shell41Actions *m_actions;
    // Many field changes of one step end in one rebuild.
    QTimer m_rebuild;
};

} // namespace mirvo
