#pragma once

// The text of one input field, owned by the controller so that flows (an imported link, a reset)
// can fill or clear the field the screen shows.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class TextFieldController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the shell controller")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit TextFieldController(QString text = {}, QObject *parent = nullptr)
        : QObject(parent)
        , m_text(std::move(text))
    {
    }

    const QString &text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        emit textChanged();
    }
    void clear() { setText({}); }

signals:
    void textChanged();

private:
    QString m_text;
};

} // namespace mirvo
