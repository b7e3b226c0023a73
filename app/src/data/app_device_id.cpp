/*
 * Keeps one installation id in a process-wide string, filled from the secure store or with a
 * freshly made UUID. ensureInitialized() has to finish before hwid() returns the real id; wiping
 * and forgetting both empty that same string.
 */
#include "data/app_device_id.h"

#include "core/text_util.h"
#include "data/mirvo_secure_storage.h"

#include <QRandomGenerator>

#include <array>

namespace mirvo {

const QString AppDeviceId::kStorageKey = QStringLiteral("mirvo_app_installation_uuid");
const QString AppDeviceId::kZeroId = QStringLiteral("00000000-0000-4000-8000-000000000000");

namespace {

QString &loadedId()
{
    static QString id;
    return id;
}

} // namespace

QString AppDeviceId::createId()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<quint8, 16> bytes;
    for (int i = 0; i < 16; ++i)
        bytes[i] = quint8(words[i / 4] >> (8 * (i % 4)));
    // The top four bits of byte 6 become the version and the top two of byte 8 the variant: 0xA7
    // turns into 0x47, and 0xFF into 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        out.append(QLatin1Char(hex[bytes[i] >> 4]));
        out.append(QLatin1Char(hex[bytes[i] & 0x0F]));
        if (i == 3 || i == 5 || i == 7 || i == 9)
            out.append(u'-');
    }
    return out;
}

QCoro::Task<void> AppDeviceId::ensureInitialized()
{
    if (!loadedId().isEmpty())
        co_return;
    const std::optional<QString> stored = co_await MirvoSecureStorage::read(kStorageKey);
    const QString trimmed = stored ? trimText(*stored) : QString();
    if (!trimmed.isEmpty()) {
        loadedId() = trimmed;
        co_return;
    }
    const QString fresh = createId();
    // Written before it is kept in memory, so an id that failed to save is not handed out.
    co_await MirvoSecureStorage::write(kStorageKey, fresh);
    loadedId() = fresh;
}

QString AppDeviceId::hwid()
{
    return loadedId().isEmpty() ? kZeroId : loadedId();
}

QCoro::Task<void> AppDeviceId::wipeInstallId()
{
    co_await MirvoSecureStorage::delete_(kStorageKey);
    loadedId().clear();
}

void AppDeviceId::forgetLoadedId()
{
    loadedId().clear();
}

} // namespace mirvo
