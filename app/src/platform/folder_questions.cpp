#include "platform/folder_questions.h"

#include "core/wake_signal.h"

#include <QDir>
#include <QMetaProperty>
#include <QUrl>
#include <QWindow>

#include <utility>

namespace mirvo {

// What the asking coroutine keeps of its question: it outlives this object, so an answer given
// as this object goes still reaches it.
struct FolderQuestions::Question {
    bool done = false;
    bool unavailable = false;
    std::optional<QString> folder;
    WakeSignal answered;
};

FolderQuestions::~FolderQuestions()
{
    if (m_shownDialog)
        m_shownDialog->deleteLater();
    for (const std::shared_ptr<Question> &question : std::exchange(m_open, {})) {
        question->done = true;
        question->answered.wake();
    }
}

QCoro::Task<std::optional<QString>> FolderQuestions::ask(QString confirmText)
{
    const int id = ++m_next;
    const auto question = std::make_shared<Question>();
    m_open.insert(id, question);
    emit requested(id, confirmText, startFolder());
    while (!question->done)
        co_await question->answered.next();
    if (question->unavailable)
        throw FolderPickerUnavailable();
    std::optional<QString> folder = question->folder;
    co_return folder;
}

QUrl FolderQuestions::startFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

DirectoryPicker FolderQuestions::picker()
{
    return [this](QString confirmText) { return ask(std::move(confirmText)); };
}

void FolderQuestions::answer(int id, const QVariant &folder)
{
    QString path;
    if (folder.canConvert<QUrl>() && folder.toUrl().isLocalFile())
        path = folder.toUrl().toLocalFile();
    else if (folder.isValid() && !folder.isNull())
        path = folder.toString();
    end(id, path.isEmpty() ? std::nullopt : std::optional<QString>(path), false);
}

void FolderQuestions::unavailable(int id)
{
    end(id, std::nullopt, true);
}

void FolderQuestions::dialogShownIn(QWindow *window)
{
    if (m_shownDialog || !window)
        return;
    // The picker that is showing now: Qt's implementation of the folder dialog, parented to the
    // window once shown.
    QObject *shown = nullptr;
    for (QObject *child : window->children()) {
        if (!child->inherits("QQuickFolderDialogImpl") || !child->property("visible").toBool())
            continue;
        if (shown)
            return; // two pickers show: neither is known to be this one's
        shown = child;
    }
    m_shownDialog = shown;
    if (!shown)
        return;
    // Qt's picker selects the first visible sub-folder of the folder it shows, and nothing in a
    // folder without one (a home holding only hidden entries), which leaves its confirm button
    // disabled. The answer is the folder shown, not the selection: that folder stands as the
    // selection whenever there is none, at each folder the user opens.
    const QMetaProperty selected
        = shown->metaObject()->property(shown->metaObject()->indexOfProperty("selectedFolder"));
    const int fill = metaObject()->indexOfMethod("selectShownFolderWhenNoneIs()");
    if (!selected.hasNotifySignal() || fill < 0)
        return;
    connect(shown, selected.notifySignal(), this, metaObject()->method(fill));
    selectShownFolderWhenNoneIs();
}

void FolderQuestions::selectShownFolderWhenNoneIs()
{
    if (m_shownDialog && m_shownDialog->property("selectedFolder").toUrl().isEmpty())
        m_shownDialog->setProperty("selectedFolder", m_shownDialog->property("currentFolder"));
}

void FolderQuestions::end(int id, std::optional<QString> folder, bool unavailable)
{
    const std::shared_ptr<Question> question = m_open.take(id);
    if (!question)
        return;
    question->done = true;
    question->unavailable = unavailable;
    question->folder = std::move(folder);
    question->answered.wake();
}

} // namespace mirvo
