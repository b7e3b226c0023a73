// A page's folder questions: how the dialog's answers read, a dialog that cannot open, and the
// page going while a question is open, which must end the wait rather than leave it for good.
#include "platform/folder_questions.h"

#include "support/run_task.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace mirvo {
namespace {

using namespace std::chrono_literals;

// What ask() ended with: the folder, or that it raised FolderPickerUnavailable.
struct Asked {
    bool ended = false;
    bool unavailable = false;
    std::optional<QString> folder;
};

QCoro::Task<void> askInto(FolderQuestions *questions, Asked *asked)
{
    try {
        auto asking = questions->ask(QStringLiteral("Save"));
        asked->folder = co_await asking;
    } catch (const FolderPickerUnavailable &) {
        asked->unavailable = true;
    }
    asked->ended = true;
}

TEST(FolderQuestionsTest, TheDialogsAnswerEndsTheQuestion)
{
    struct Case {
        const char *name;
        std::optional<QVariant> answer; // none: the dialog could not open
        std::optional<QString> folder;
        bool unavailable;
    };
    const Case cases[] = {
        {"a path", QVariant(QStringLiteral("/home/u/Pictures")), QStringLiteral("/home/u/Pictures"), false},
        {"a file URL", QVariant(QUrl::fromLocalFile(QStringLiteral("/home/u/Pictures"))), QStringLiteral("/home/u/Pictures"), false},
        {"cancelled", QVariant(QString()), std::nullopt, false},
        {"nothing", QVariant(), std::nullopt, false},
        {"a dialog that cannot open", std::nullopt, std::nullopt, true},
    };
    for (const Case &c : cases) {
        FolderQuestions questions;
        int id = -1;
        QObject::connect(&questions, &FolderQuestions::requested, [&id](int asked, const QString &) { id = asked; });
        Asked asked;
        auto running = askInto(&questions, &asked);
        ASSERT_GE(id, 0) << c.name;
        questions.answer(id + 1, QStringLiteral("/elsewhere")); // not asked: ignored
        if (c.answer)
            questions.answer(id, *c.answer);
        else
            questions.unavailable(id);
        questions.answer(id, QStringLiteral("/again")); // answered already: ignored
        ASSERT_TRUE(test::waitUntil([&] { return asked.ended; })) << c.name;
        EXPECT_EQ(asked.folder, c.folder) << c.name;
        EXPECT_EQ(asked.unavailable, c.unavailable) << c.name;
    }
}

// The owner goes with two questions open (a page closed while its dialog shows): both waits end,
// as cancelled.
TEST(FolderQuestionsTest, AnOwnerThatGoesEndsEveryOpenQuestion)
{
    auto questions = std::make_unique<FolderQuestions>();
    Asked first;
    Asked second;
    auto one = askInto(questions.get(), &first);
    auto two = askInto(questions.get(), &second);
    questions.reset();
    EXPECT_TRUE(test::waitUntil([&] { return first.ended && second.ended; }));
    EXPECT_EQ(first.folder, std::nullopt);
    EXPECT_EQ(second.folder, std::nullopt);
}

} // namespace
} // namespace mirvo
