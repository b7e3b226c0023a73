#pragma once

// The folder picker of a QML page, asked from C++: each question gets an id and goes out through
// requested() to the page's FolderQuestionDialog (app/qml/kit), which answers it through answer(),
// or through unavailable() when the dialog could not open. A page state owns one, shows it to its
// page as a property, and hands picker() to copyFileToPickedDirectory.

#include "platform/desktop_file_save.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace mirvo {

class FolderQuestions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the page state that asks")
public:
    using QObject::QObject;
    // Open questions end as cancelled, and their waits with them.
    ~FolderQuestions() override;

    // The folder picked, nothing when the dialog was cancelled or this object went. Raises
    // FolderPickerUnavailable when the dialog could not open.
    QCoro::Task<std::optional<QString>> ask(QString confirmText);
    // ask() as the copy takes it; valid while this object lives.
    DirectoryPicker picker();
    // The dialog's answer to question `id`: a path or a file URL, nothing or "" when cancelled.
    // Ids not asked, or already answered, are ignored.
    Q_INVOKABLE void answer(int id, const QVariant &folder);
    // The dialog for question `id` could not open.
    Q_INVOKABLE void unavailable(int id);
    // The page's dialog was shown in `window`. Qt's own folder picker moves there when it first
    // shows, with its folder list's watcher thread, and would stay after the page's dialog is
    // gone: it goes with this object instead.
    Q_INVOKABLE void dialogShownIn(QWindow *window);

    // Where the picker opens: the user's home folder, whatever folder the program runs in.
    static QUrl startFolder();

signals:
    // Show the folder picker with this confirm text, opened at `startFolder`.
    void requested(int id, const QString &confirmText, const QUrl &startFolder);

private slots:
    void selectShownFolderWhenNoneIs();

private:
    struct Question;
    void end(int id, std::optional<QString> folder, bool unavailable);

    int m_next = 0;
    QMap<int, std::shared_ptr<Question>> m_open;
    QPointer<QObject> m_shownDialog;
};

} // namespace mirvo
