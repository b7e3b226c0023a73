#include "platform/folder_questions.h"

#include <QCoroSignal>
#include <QUrl>

#include <utility>

namespace mirvo {

FolderQuestions::~FolderQuestions()
{
    for (int id : std::exchange(m_open, {}))
        emit answered(id, QString());
}

QCoro::Task<std::optional<QString>> FolderQuestions::ask(QString confirmText)
{
    const int id = ++m_next;
    m_open.append(id);
    emit requested(id, confirmText);
    for (;;) {
        const auto [answeredId, folder] = co_await qCoro(this, &FolderQuestions::answered);
        if (answeredId != id)
            continue;
        if (folder.isEmpty())
            co_return std::nullopt;
        co_return folder;
    }
}

DirectoryPicker FolderQuestions::picker()
{
    return [this](QString confirmText) { return ask(std::move(confirmText)); };
}

void FolderQuestions::answer(int id, const QVariant &folder)
{
    if (!m_open.removeOne(id))
        return;
    QString path;
    if (folder.canConvert<QUrl>() && folder.toUrl().isLocalFile())
        path = folder.toUrl().toLocalFile();
    else if (folder.isValid() && !folder.isNull())
        path = folder.toString();
    emit answered(id, path);
}

} // namespace mirvo
