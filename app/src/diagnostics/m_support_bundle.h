#pragma once

// The support archive: the system log, a page of technical facts, the tunnel logs, the core's
// heap profiles, structure-only summaries of the stored subscription files and the tunnel
// exclusion file, as one ZIP in a private folder of the temporary folder. Logs, summaries and
// the exclusion file pass the log sanitiser; the technical page and the heap profiles go in as
// they are.

#include "core/iso_time.h"
#include "core/zip_writer.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mirvo {

class TunnelChannel;

struct SupportBundleOptions {
    // The local time the archive is named and stamped with; now unless set.
    std::optional<PreciseTime> at = std::nullopt;
};

class MSupportBundle {
public:
    // Builds and writes the archive; answers its path. Fails with StateError "zip_encode_failed"
    // or "zip_write_failed"; errors of the system information, tunnel status and log reading
    // reach the caller. `tunnel` must outlive the call.
    static QCoro::Task<QString> createZip(TunnelChannel &tunnel, SupportBundleOptions options = {});

    // "mSupport_YYYYMMDD_hhmmss_<installation id, hex only>" for the local time.
    static QString archiveBaseName(const QDateTime &localTime = QDateTime::currentDateTime());

    // The summaries of "last_subscription_response.json", "last_api_subscription.json" and
    // "multi_subs_v1.json" of `folder`, each when its file exists and is not empty.
    static QCoro::Task<void> addSubscriptionSummaries(ZipWriter &archive, QString folder);

    // "system_info.txt" as of `at` (local time).
    static QCoro::Task<QString> systemInfoText(TunnelChannel &tunnel, PreciseTime at);

    // "missing", "empty_file", "unreadable", "error" or the number of stored subscriptions.
    static QString subscriptionsCacheState(const QString &cacheFile);

    // The archive entry of a tunnel log by the engine's identifier.
    static QString tunnelLogEntryName(const QString &id);

    // The owner-only folder the archives are written to: made once per process (and again when
    // the temporary folder changes or it was removed) with a random name.
    static QString outputFolder();
};

} // namespace mirvo
