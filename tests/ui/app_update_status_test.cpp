/*
 * Checks the words of the in-app update without a window: the status line, the dialog's heading
 * and the question that offers an update. The functions under test take plain values and a flag
 * for Russian, so the cases are mostly tables of a state and its expected texts, walked by a loop.
 * A download view goes in and one line comes out, which differs between dialog and bar where the
 * dialog's heading already tells part of it. The prompt is tested in both directions, from a
 * release to the question and from the user's answer to what follows.
 */
#include "ui/app_update_download_status.h"
#include "ui/app_update_prompt_dialog.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace mirvo;

// The English table covers the phases and error codes; the Russian checks after it pick out the
// lines where the language changes more than the words.
TEST(AppUpdateStatus, BytesAndStatusLinesOfEachState)
{
    // Units step by 1024: 999 stays in whole bytes, 1536 / 1024 gives 1.5 KB, and 5242880 / 1024 /
    // 1024 gives 5.0 MB. From KB upwards one decimal is kept, even when it is zero.
    EXPECT_EQ(appUpdateFormatBytes(999), QStringLiteral("999 B"));
    EXPECT_EQ(appUpdateFormatBytes(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(appUpdateFormatBytes(5242880), QStringLiteral("5.0 MB"));

    using Phase = AppUpdateDownloadPhase;
    // Used again below for the Russian line and for determinate(), so a change of its numbers
    // touches those checks too.
    const AppUpdateDownloadView half {.phase = Phase::downloading, .progress = 0.5, .receivedBytes = 1536, .totalBytes = 3072};
    // One state with its line in each of the two places. A field left out of a view keeps its
    // default, so each row names only what matters to it.
    struct Case {
        AppUpdateDownloadView view;
        const char *dialog; // under the dialog's heading, which says what failed
        const char *bar;
    };
    // Without a total, 700 received bytes read "0% (700 B)". With no byte yet, the dialog says it
    // is connecting while the bar shows 0 B. A failure gets its prefix in the bar only, "Download
    // failed" or, with failedInstalling set, "Update not installed"; signature_mismatch appears
    // with both. A stalled download and a refused password are whole sentences and get no prefix.
    // An unknown code such as "HTTP 404" is shown as it is, and a blank one counts as none. The
    // detail is quoted for install_failed alone, not for installed_version_unknown.
    const Case cases[] = {
        {half, "Downloading… 50% (1.5 KB / 3.0 KB)", "Downloading… 50% (1.5 KB / 3.0 KB)"},
        {{.phase = Phase::downloading, .receivedBytes = 700}, "Downloading… 0% (700 B)", "Downloading… 0% (700 B)"},
        {{.phase = Phase::downloading}, "Connecting to server…", "Downloading… 0% (0 B)"},
        {{.phase = Phase::downloading, .receivedBytes = 700, .resumeAttempt = 1}, "Resuming download… attempt 1 of 3",
            "Resuming download… attempt 1 of 3"},
        {{.phase = Phase::paused, .progress = 0.5, .receivedBytes = 1536, .totalBytes = 3072}, "Paused · 50% (1.5 KB / 3.0 KB)",
            "Paused · 50% (1.5 KB / 3.0 KB)"},
        {{.phase = Phase::completed, .progress = 1}, "Download complete. Tap Install update.",
            "Download complete. Tap Install update."},
        {{.phase = Phase::completed, .installing = true}, "Installing…", "Installing…"},
        {{.phase = Phase::failed, .error = QStringLiteral("download_stalled")}, "Download stalled. Tap Retry or Cancel.",
            "Download stalled. Tap Retry or Cancel."},
        {{.phase = Phase::failed, .error = QStringLiteral("empty_file")}, "The server sent an empty file.",
            "Download failed: The server sent an empty file."},
        {{.phase = Phase::failed, .error = QStringLiteral("checksum_mismatch")},
            "The downloaded file does not match the published update.",
            "Download failed: The downloaded file does not match the published update."},
        {{.phase = Phase::failed, .error = QStringLiteral("HTTP 404")}, "HTTP 404", "Download failed: HTTP 404"},
        {{.phase = Phase::failed, .error = QStringLiteral("signature_mismatch")},
            "The update's signature does not match the publisher's key.",
            "Download failed: The update's signature does not match the publisher's key."},
        {{.phase = Phase::failed, .error = QStringLiteral("disk_full")}, "Not enough disk space.",
            "Download failed: Not enough disk space."},
        // Refused after a good download: the install's failure, not the download's.
        // The published package itself refused: it is not offered again, and the words say so.
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("package_not_newer")},
            "The package is not newer than the installed version. This update is not offered again until a new one "
            "is published.",
            "Update not installed: The package is not newer than the installed version. This update is not offered "
            "again until a new one is published."},
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("package_wrong_architecture")},
            "The package is built for another kind of computer than the installed program. This update is not offered "
            "again until a new one is published.",
            "Update not installed: The package is built for another kind of computer than the installed program. This "
            "update is not offered again until a new one is published."},
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("installed_version_unknown"),
             .errorDetail = QStringLiteral("E: the installed mirvo-vpn 1:1.0.0+00105 is not a published VERSION+BUILD")},
            "The installed version cannot be told: the program was installed by hand, or its installation was not "
            "finished. Install the update by hand.",
            "Update not installed: The installed version cannot be told: the program was installed by hand, or its "
            "installation was not finished. Install the update by hand."},
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("update_changes_other_packages")},
            "Installing the update would downgrade or remove other programs of this computer, so it was not installed.",
            "Update not installed: Installing the update would downgrade or remove other programs of this computer, "
            "so it was not installed."},
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("signature_mismatch")},
            "The update's signature does not match the publisher's key.",
            "Update not installed: The update's signature does not match the publisher's key."},
        {{.phase = Phase::failed, .error = QStringLiteral("install_refused")},
            "Installation cancelled: the administrator password was not given.",
            "Installation cancelled: the administrator password was not given."},
        {{.phase = Phase::failed, .error = QStringLiteral("install_failed"), .errorDetail = QStringLiteral("E: Broken packages")},
            "Installation failed\nThe installer said: E: Broken packages",
            "Installation failed: The installer said: E: Broken packages"},
        {{.phase = Phase::failed, .error = QStringLiteral("  ")}, "Download failed", "Download failed"},
        {{.phase = Phase::failed}, "Download failed", "Download failed"},
        {{.phase = Phase::idle}, "Connecting to server…", ""},
        {{.phase = Phase::cancelled}, "Connecting to server…", ""},
    };
    // The expected texts hold characters outside ASCII, such as the ellipsis and the middle dot,
    // hence fromUtf8. The streamed text names the row that failed, since all rows share these two
    // lines.
    for (const Case &c : cases) {
        EXPECT_EQ(appUpdateStatusLine(c.view, AppUpdateStatusPlace::dialog, false), QString::fromUtf8(c.dialog)) << c.dialog;
        EXPECT_EQ(appUpdateStatusLine(c.view, AppUpdateStatusPlace::bar, false), QString::fromUtf8(c.bar)) << c.bar;
    }
    // The last argument asks for Russian. The words change, but the sizes keep their Latin units
    // and the decimal point.
    EXPECT_EQ(appUpdateStatusLine(half, AppUpdateStatusPlace::dialog, true), QStringLiteral("Загрузка… 50% (1.5 KB / 3.0 KB)"));
    // No byte is received in this view, yet the line is about resuming: a resume attempt above
    // zero goes before the "0% (0 B)" that the bar would show otherwise.
    EXPECT_EQ(appUpdateStatusLine({.phase = Phase::downloading, .resumeAttempt = 2}, AppUpdateStatusPlace::bar, true),
        QStringLiteral("Возобновление загрузки… попытка 2 из 3"));
    // In Russian, too, the bar puts the failure's heading in front of the reason, because it has
    // no heading of its own.
    EXPECT_EQ(appUpdateStatusLine({.phase = Phase::failed, .error = QStringLiteral("signature_missing")}, AppUpdateStatusPlace::bar, true),
        QStringLiteral("Ошибка загрузки: Обновление не подписано издателем."));
    // A Russian window says in Russian why the step refused, whatever the step's own English line;
    // only the package manager's words, which have no Russian, are quoted as such.
    EXPECT_EQ(appUpdateStatusLine({.phase = Phase::failed, .failedInstalling = true,
                                      .error = QStringLiteral("package_mismatch"),
                                      .errorDetail = QStringLiteral("E: the package's version 2.4.0+00317 is not the update's")},
                  AppUpdateStatusPlace::dialog, true),
        QStringLiteral("Пакет не является обновлением этой программы до опубликованной версии. Это обновление не будет "
                       "предложено снова, пока не выйдет новое."));
    // The bar joins heading and quoted detail with colons to stay on one line, where the dialog
    // breaks the line after the heading. install_failed also keeps its own heading, "installation
    // failed", in place of the "not installed" that the refusals get.
    EXPECT_EQ(appUpdateStatusLine({.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("install_failed"),
                                      .errorDetail = QStringLiteral("E: Broken packages")},
                  AppUpdateStatusPlace::bar, true),
        QStringLiteral("Ошибка установки: Сообщение установщика: E: Broken packages"));
    // A share can only be shown when the total is known: 1536 of 3072 is determinate, 700 of an
    // unknown total is not.
    EXPECT_TRUE(half.determinate());
    EXPECT_FALSE((AppUpdateDownloadView {.phase = Phase::downloading, .receivedBytes = 700}).determinate());
}

// The dialog's heading follows the download into the install and into either's failure: never
// "Downloading update" above a refusal.
TEST(AppUpdateStatus, DialogHeadingOfEachState)
{
    using Phase = AppUpdateDownloadPhase;
    // Here both languages stand in each row, because a heading depends on the state alone and not
    // on a place.
    struct Case {
        AppUpdateDownloadView view;
        const char *en;
        const char *ru;
    };
    // Idle shares the heading of a running download, since the dialog can be open before the first
    // byte. The phase alone does not decide: completed turns into "Installing update" once
    // `installing` is set, and failed splits three ways, into a stall, another download error and,
    // with failedInstalling, an update that was not installed. The last row sets that flag for a
    // refused password, so the heading speaks of the install there as well.
    const Case cases[] = {
        {{.phase = Phase::idle}, "Downloading update", "Загрузка обновления"},
        {{.phase = Phase::downloading, .receivedBytes = 700}, "Downloading update", "Загрузка обновления"},
        {{.phase = Phase::paused}, "Download paused", "Загрузка приостановлена"},
        {{.phase = Phase::completed, .progress = 1}, "Update downloaded", "Обновление загружено"},
        {{.phase = Phase::completed, .installing = true}, "Installing update", "Установка обновления"},
        {{.phase = Phase::failed, .error = QStringLiteral("download_stalled")}, "Download stalled", "Загрузка зависла"},
        {{.phase = Phase::failed, .error = QStringLiteral("HTTP 404")}, "Download failed", "Ошибка загрузки"},
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("package_not_newer")},
            "Update not installed", "Обновление не установлено"},
        {{.phase = Phase::failed, .failedInstalling = true, .error = QStringLiteral("install_refused")},
            "Update not installed", "Обновление не установлено"},
    };
    // Each state is asked for in both languages, so a heading that is translated in one and
    // forgotten in the other shows up.
    for (const Case &c : cases) {
        EXPECT_EQ(appUpdateDialogTitle(c.view, false), QString::fromUtf8(c.en));
        EXPECT_EQ(appUpdateDialogTitle(c.view, true), QString::fromUtf8(c.ru));
    }
}

// The first half checks the question built from a release, the second what is done with the
// answer. The two meet in the action's index, which counts the buttons in the order the question
// lists them.
TEST(AppUpdatePrompt, QuestionAndWhatItsAnswerDoes)
{
    // A release with neither title nor notes: the question falls back to a general title and its
    // text is the version line alone.
    AppUpdatePlatformEntry entry {.version = QStringLiteral("2.4.1"), .build = 317};
    QVariantMap question = appUpdatePromptQuestion(entry, false);
    EXPECT_EQ(question.value(QStringLiteral("title")), QStringLiteral("Update available"));
    EXPECT_EQ(question.value(QStringLiteral("text")), QStringLiteral("Version 2.4.1 (build 317) is available"));
    // The order matters: Close is index 0 and Update is index 1, and the table below uses these
    // numbers as answers.
    EXPECT_EQ(question.value(QStringLiteral("actions")).toStringList(), QStringList({"Close", "Update"}));
    // An index into the actions, so it has to move along if the buttons are ever reordered; 1 is
    // Update.
    EXPECT_EQ(question.value(QStringLiteral("defaultAction")), 1);
    EXPECT_EQ(question.value(QStringLiteral("remember")), QStringLiteral("Don't show until restart"));

    // Each text is given in one language only, to see what a Russian window does with a missing
    // translation.
    entry.title = {.ru = QStringLiteral("Новая версия"), .en = QString()};
    entry.notes = {.ru = QString(), .en = QStringLiteral("Faster pings")};
    question = appUpdatePromptQuestion(entry, true);
    EXPECT_EQ(question.value(QStringLiteral("title")), QStringLiteral("Новая версия"));
    // The missing Russian notes are replaced by the English ones, not dropped, and an empty line
    // parts them from the version line.
    EXPECT_EQ(question.value(QStringLiteral("text")), QStringLiteral("Доступна версия 2.4.1 (сборка 317)\n\nFaster pings"));

    // An answer as the dialog gives it: the button's index, the state of the "Don't show until
    // restart" box, and whether this release can be downloaded inside the program.
    struct Case {
        int action;
        bool toggle;
        bool inApp;
        AppUpdatePromptChoice choice;
    };
    // Update (1) downloads when inApp is true and opens the page when it is not, never both. The
    // toggle adds dismissUntilRestart to either button: {1, true, true} sets it together with the
    // download, and {0, true, true} sets it alone. Close without the toggle leaves the choice
    // empty, so the question may come again.
    const Case cases[] = {
        {1, false, true, {.download = true}},
        {1, true, true, {.dismissUntilRestart = true, .download = true}},
        {1, false, false, {.openPage = true}},
        {0, true, true, {.dismissUntilRestart = true}},
        {0, false, true, {}},
        {-1, true, true, {}}, // closed without an action: the toggle does not count
    };
    // Compares the whole choice, so a flag set by mistake fails the row as well. The three
    // streamed inputs tell which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(appUpdatePromptChoice(c.action, c.toggle, c.inApp), c.choice) << c.action << c.toggle << c.inApp;
}
