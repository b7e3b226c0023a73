#pragma once

// What the screens' QML-facing states that word their own texts share: the page sets the
// language in force through `russian`, and every change of what the state shows, the language's
// among them, is the one `changed`.

#include "l10n/bilingual.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class BilingualState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool russian READ russian WRITE setRussian NOTIFY changed)

public:
    bool russian() const { return m_russian; }
    void setRussian(bool russian)
    {
        if (m_russian == russian)
            return;
        m_russian = russian;
        emit changed();
    }

signals:
    void changed();

protected:
    explicit BilingualState(QObject *parent) : QObject(parent) { }

    void notify() { emit changed(); }
    QString tr2(const char16_t *english, const char16_t *russianText) const
    {
        return bilingual(m_russian, english, russianText);
    }

private:
    bool m_russian = false;
};

} // namespace mirvo
