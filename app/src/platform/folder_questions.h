#pragma once

// The folder picker of a QML page, asked from C++: each question gets an id and goes out through
// requested() to the page's FolderDialog; the question resumes when the dialog's answer for that
// id comes back through answer(). A page forwards requested() and answer() and hands picker() to
// copyFileToPickedDirectory.

#include "platform/desktop_file_save.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace mirvo {

class FolderQuestions final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Open questions end as cancelled.
    ~FolderQuestions() override;

    // The folder picked, nothing when the dialog was cancelled.
    QCoro::Task<std::optional<QString>> ask(QString confirmText);
    // ask() as the copy takes it; valid while this object lives.
    DirectoryPicker picker();
    // The dialog's answer to question `id`: a path or a file URL, nothing or "" when cancelled.
    // Ids not asked, or already answered, are ignored.
    void answer(int id, const QVariant &folder);

signals:
    void requested(int id, const QString &confirmText);
    void answered(int id, const QString &folder);

private:
    int m_next = 0;
    QList<int> m_open;
};

} // namespace mirvo
