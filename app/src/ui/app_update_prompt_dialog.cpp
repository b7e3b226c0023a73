/*
 * Builds the question of the update prompt as a map and translates the answer back into what to
 * do. The two halves depend on each other through the order of the actions, because the answer is
 * a position in that list.
 */
#include "ui/app_update_prompt_dialog.h"

#include "ui/app_update_download_status.h"

#include <QStringList>

namespace mirvo {

QVariantMap appUpdatePromptQuestion(const AppUpdatePlatformEntry &entry, bool russian)
{
    const QString code = russian ? QStringLiteral("ru") : QStringLiteral("en");
    // A title from the manifest entry wins; the standard one is used only when it has none for
    // this language.
    QString title = entry.title.forLocale(code);
    if (title.isEmpty())
        title = appUpdateText(russian, "Update available", "Доступно обновление");
    QString text = appUpdateText(russian, "Version %1 (build %2) is available", "Доступна версия %1 (сборка %2)")
                       .arg(entry.version)
                       .arg(entry.build);
    const QString notes = entry.notes.forLocale(code);
    if (!notes.isEmpty())
        text += QStringLiteral("\n\n") + notes;
    // "Close" must stay at 0 and "Update" at 1, for defaultAction and for appUpdatePromptChoice.
    return {
        {QStringLiteral("title"), title},
        {QStringLiteral("text"), text},
        {QStringLiteral("actions"), QStringList {appUpdateText(russian, "Close", "Закрыть"), appUpdateText(russian, "Update", "Обновить")}},
        {QStringLiteral("defaultAction"), 1},
        {QStringLiteral("remember"), appUpdateText(russian, "Don't show until restart", "Не показывать до перезапуска")},
    };
}

AppUpdatePromptChoice appUpdatePromptChoice(int action, bool toggleOn, bool inAppDownload)
{
    // The toggle counts only when the prompt closes through one of its actions.
    const bool acted = action == 0 || action == 1;
    const bool update = action == 1;
    // At most one of download and openPage is set. An action of -1 leaves all three false, even
    // with the toggle on.
    return {.dismissUntilRestart = acted && toggleOn, .download = update && inAppDownload, .openPage = update && !inAppDownload};
}

} // namespace mirvo
