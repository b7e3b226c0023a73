/*
 * Turns the state of the update download into the words the dialog and the bottom bar show.
 * AppUpdateDownloadView::of takes a snapshot of the service, and the status line and the dialog
 * title are computed from that snapshot alone, so nothing here changes the download. Both look at
 * the installing flag before the phase, and both treat a stalled download apart from other
 * failures. Other failure codes become sentences in appUpdateFailureInWords, and the language is
 * chosen by appUpdateText.
 */
#include "ui/app_update_download_status.h"

#include "core/text_util.h"
#include "native/app_update_installer.h"

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

// "50% (1.5 KB / 3.0 KB)", or without " / …" when the total is unknown.
QString percentAndSize(const AppUpdateDownloadView &view)
{
    // Progress is a fraction, so 0.256 becomes 25.6 and shows as 26%. Clamping comes before
    // rounding, so a value above 1 still reads 100%. Rounding also means that 0.996 reads 100% a
    // little before the end.
    const long percent = std::lround(std::clamp(view.progress * 100.0, 0.0, 100.0));
    QString size = appUpdateFormatBytes(view.receivedBytes);
    // A total of 0 counts as unknown, the same rule as AppUpdateDownloadView::determinate, so the
    // text and the bar agree.
    if (view.totalBytes && *view.totalBytes > 0)
        size += QStringLiteral(" / ") + appUpdateFormatBytes(*view.totalBytes);
    // Each arg call fills the lowest placeholder left. The number goes in first and cannot bring a
    // new placeholder with it; the percent sign after %1 has no digit behind it and stays as text.
    return QStringLiteral("%1% (%2)").arg(percent).arg(size);
}

} // namespace

// Codes are compared exactly, so the caller trims the error first, as appUpdateStatusLine does.
// That function also answers download_stalled and install_refused itself, before it gets here.
QString appUpdateFailureInWords(const QString &error, bool russian)
{
    if (error == QStringLiteral("checksum_mismatch"))
        return appUpdateText(russian, "The downloaded file does not match the published update.",
            "Загруженный файл не совпадает с опубликованным обновлением.");
    if (error == QStringLiteral("empty_file"))
        return appUpdateText(russian, "The server sent an empty file.", "Сервер прислал пустой файл.");
    // The status line reaches this sentence only when the installer left no detail; otherwise it
    // quotes the detail instead.
    if (error == QStringLiteral("install_failed"))
        return appUpdateText(russian, "The update could not be installed.", "Не удалось установить обновление.");
    if (error == QStringLiteral("no_download_url"))
        return appUpdateText(russian, "The update has no download address.", "У обновления нет адреса загрузки.");
    if (error == QStringLiteral("signature_missing"))
        return appUpdateText(russian, "The update is not signed by the publisher.", "Обновление не подписано издателем.");
    if (error == QStringLiteral("signature_mismatch"))
        return appUpdateText(russian, "The update's signature does not match the publisher's key.",
            "Подпись обновления не совпадает с ключом издателя.");
    if (error == QStringLiteral("no_update_key"))
        return appUpdateText(russian, "This build has no publisher key to check updates with.",
            "В этой сборке нет ключа издателя для проверки обновлений.");
    if (error == QStringLiteral("package_mismatch"))
        return appUpdateText(russian, "The package is not this program's update at the published version.",
            "Пакет не является обновлением этой программы до опубликованной версии.");
    if (error == QStringLiteral("package_wrong_architecture"))
        return appUpdateText(russian, "The package is built for another kind of computer than the installed program.",
            "Пакет собран для компьютера другого типа, чем установленная программа.");
    if (error == QStringLiteral("installed_version_unknown"))
        return appUpdateText(russian,
            "The installed version cannot be told: the program was installed by hand, or its installation was "
            "not finished. Install the update by hand.",
            "Установленную версию нельзя определить: программа установлена вручную или её установка не "
            "завершена. Установите обновление вручную.");
    if (error == QStringLiteral("update_changes_other_packages"))
        return appUpdateText(russian,
            "Installing the update would downgrade or remove other programs of this computer, so it was not "
            "installed.",
            "Установка обновления понизила бы версию других программ этого компьютера или удалила бы их, "
            "поэтому оно не установлено.");
    if (error == QStringLiteral("package_not_newer"))
        return appUpdateText(
            russian, "The package is not newer than the installed version.", "Пакет не новее установленной версии.");
    if (error == QStringLiteral("download_changed"))
        return appUpdateText(russian, "The downloaded file was changed; it is downloaded again.",
            "Загруженный файл был изменён; он загружается заново.");
    if (error == QStringLiteral("unreadable_package"))
        return appUpdateText(russian, "The downloaded file could not be read.", "Не удалось прочитать загруженный файл.");
    if (error == QStringLiteral("download_too_large"))
        return appUpdateText(russian, "The download is larger than an update can be.", "Загрузка больше, чем может быть обновление.");
    if (error == QStringLiteral("disk_full"))
        return appUpdateText(russian, "Not enough disk space.", "Недостаточно места на диске.");
    // An unknown code comes back untranslated in both languages, so a new code needs its own
    // branch above to be shown in words.
    return error;
}

namespace {

// A failure after a good download is the install's, not the download's.
QString failureHeading(const AppUpdateDownloadView &view, bool russian)
{
    // The dialog title and the bar's line both take their heading from here, so they name the same
    // step as the one that failed.
    return view.failedInstalling ? appUpdateText(russian, "Update not installed", "Обновление не установлено")
                                 : appUpdateText(russian, "Download failed", "Ошибка загрузки");
}

} // namespace

// The Russian literals arrive as narrow strings, so they have to be compiled as UTF-8 for fromUtf8
// to decode them.
QString appUpdateText(bool russian, const char *en, const char *ru)
{
    return russian ? QString::fromUtf8(ru) : QString::fromUtf8(en);
}

// The view does not follow the service: after a change a new one has to be taken. The initializers
// must keep the order in which the struct declares its fields, and a field left out here silently
// keeps its default.
AppUpdateDownloadView AppUpdateDownloadView::of(const AppUpdateDownloadService &service)
{
    return {.phase = service.phase(),
        .installing = service.installing(),
        .failedInstalling = service.failedInstalling(),
        .error = service.error(),
        .errorDetail = service.errorDetail(),
        .progress = service.progress(),
        .receivedBytes = service.receivedBytes(),
        .totalBytes = service.totalBytes(),
        .resumeAttempt = service.resumeAttempt()};
}

// Units are steps of 1024 and the largest is MB: 1023 gives "1023 B", 1536 gives "1.5 KB" and 2
// GiB gives "2048.0 MB". The unit is chosen before rounding, so one byte under a megabyte reads
// "1024.0 KB". The decimal sign is a point in Russian too, since a plain %1 ignores the locale.
QString appUpdateFormatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// The order of the tests decides the text: a running install comes first, then the phase, and
// within a failure the codes with a sentence of their own come before the general heading and
// reason.
QString appUpdateStatusLine(const AppUpdateDownloadView &view, AppUpdateStatusPlace place, bool russian)
{
    using Phase = AppUpdateDownloadPhase;
    const bool dialog = place == AppUpdateStatusPlace::dialog;
    const QString downloading = appUpdateText(russian, "Downloading… ", "Загрузка… ") + percentAndSize(view);
    // Tested before the phase, because a completed phase would otherwise ask for a tap while the
    // install is already running.
    if (view.installing)
        return appUpdateText(russian, "Installing…", "Установка…");
    switch (view.phase) {
    case Phase::completed:
        return appUpdateText(russian, "Download complete. Tap Install update.", "Загрузка завершена. Нажмите «Установить».");
    case Phase::failed: {
        // A missing error becomes an empty string, which matches none of the codes and ends in the
        // heading alone.
        const QString error = trimText(view.error.value_or(QString()));
        if (error == QStringLiteral("download_stalled"))
            return appUpdateText(russian, "Download stalled. Tap Retry or Cancel.", "Загрузка зависла. Нажмите «Повторить» или «Отмена».");
        // The dialog can break the line after the heading; the bar keeps both parts on one line.
        const QString separator = dialog ? QStringLiteral("\n") : QStringLiteral(": ");
        if (error == QStringLiteral("install_refused"))
            return appUpdateText(russian, "Installation cancelled: the administrator password was not given.",
                "Установка отменена: пароль администратора не введён.");
        // The installer's own line is in English whatever the window's language: it is quoted as
        // such, after the window's own words.
        if (error == QStringLiteral("install_failed") && !trimText(view.errorDetail).isEmpty())
            return appUpdateText(russian, "Installation failed", "Ошибка установки") + separator
                + appUpdateText(russian, "The installer said: ", "Сообщение установщика: ") + trimText(view.errorDetail);
        const QString failed = failureHeading(view, russian);
        // Without a reason even the dialog repeats its heading here, so that its line is not
        // blank.
        if (error.isEmpty())
            return failed;
        QString reason = appUpdateFailureInWords(error, russian);
        // The installer is asked about the raw code, not the translated reason. The flag is needed
        // as well: a failure of the download itself never gets this note.
        if (view.failedInstalling && AppUpdateInstaller::refusedRelease(error))
            reason += u' '
                + appUpdateText(russian, "This update is not offered again until a new one is published.",
                    "Это обновление не будет предложено снова, пока не выйдет новое.");
        // The dialog's heading already says what failed.
        return dialog ? reason : failed + separator + reason;
    }
    case Phase::paused:
        return appUpdateText(russian, "Paused · ", "Пауза · ") + percentAndSize(view);
    case Phase::downloading:
        // A resumed download shows its attempt in place of the percentage, also when no byte has
        // arrived yet. Both translations must keep %1 and %2, which the two arg calls fill in that
        // order.
        if (view.resumeAttempt >= 1)
            return appUpdateText(russian, "Resuming download… attempt %1 of %2", "Возобновление загрузки… попытка %1 из %2")
                .arg(view.resumeAttempt)
                .arg(AppUpdateDownloadService::kMaxStalls);
        // Only the dialog says this. With no bytes and no known total the bar shows "Downloading…
        // 0% (0 B)".
        if (view.receivedBytes == 0 && dialog)
            return appUpdateText(russian, "Connecting to server…", "Подключение к серверу…");
        return downloading;
    // These phases are listed instead of a default, so a compiler that checks switches over enums
    // can point out a phase added later.
    case Phase::idle:
    case Phase::cancelled:
        break;
    }
    return dialog ? appUpdateText(russian, "Connecting to server…", "Подключение к серверу…") : QString();
}

// The tests run in the same order as in appUpdateStatusLine, so heading and line describe the same
// state. A change to the order or to the stalled case belongs in both.
QString appUpdateDialogTitle(const AppUpdateDownloadView &view, bool russian)
{
    using Phase = AppUpdateDownloadPhase;
    if (view.installing)
        return appUpdateText(russian, "Installing update", "Установка обновления");
    switch (view.phase) {
    case Phase::completed:
        return appUpdateText(russian, "Update downloaded", "Обновление загружено");
    case Phase::failed:
        // The error is trimmed as in the status line; otherwise the two could disagree about the
        // same code.
        if (trimText(view.error.value_or(QString())) == QStringLiteral("download_stalled"))
            return appUpdateText(russian, "Download stalled", "Загрузка зависла");
        return failureHeading(view, russian);
    case Phase::paused:
        return appUpdateText(russian, "Download paused", "Загрузка приостановлена");
    case Phase::downloading:
    case Phase::idle:
    case Phase::cancelled:
        break;
    }
    // Idle and cancelled share this heading, which goes with the dialog's "Connecting to server…"
    // line for them.
    return appUpdateText(russian, "Downloading update", "Загрузка обновления");
}

} // namespace mirvo
