#include "data/encrypted_file_secure_store.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace mirvo {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const QByteArray kMagic("MVSS1");

[[noreturn]] void unavailable(const QString &what)
{
    throw SecureStorePlatformError(QStringLiteral("io"), what, {}, true);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray seal(const QByteArray &key, const QByteArray &plain)
{
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceBytes) != 1)
        unavailable(QStringLiteral("no random source"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(kTagBytes, '\0');
    int len = 0;
    int total = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
               reinterpret_cast<const unsigned char *>(nonce.constData()))
            == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(kMagic.constData()),
               int(kMagic.size()))
            == 1
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()), &len,
               reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()))
            == 1
        && (total = len,
            EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()) + total, &len) == 1)
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
    if (!ok)
        throw SecureStorePlatformError(QStringLiteral("crypto"), QStringLiteral("encryption failed"));
    cipher.resize(total + len);
    return kMagic + nonce + cipher + tag;
}

// Nothing when the file is not ours or was changed.
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &sealed)
{
    if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || !sealed.startsWith(kMagic))
        return std::nullopt;
    const QByteArray nonce = sealed.mid(kMagic.size(), kNonceBytes);
    const QByteArray cipher
        = sealed.mid(kMagic.size() + kNonceBytes, sealed.size() - kMagic.size() - kNonceBytes - kTagBytes);
    QByteArray tag = sealed.right(kTagBytes);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray plain(cipher.size(), '\0');
    int len = 0;
    int total = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
               reinterpret_cast<const unsigned char *>(nonce.constData()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(kMagic.constData()),
               int(kMagic.size()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
               reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size()))
            == 1
        && (total = len, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1)
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + total, &len) == 1;
    if (!ok)
        return std::nullopt;
    plain.resize(total + len);
    return plain;
}

// Writes through a temporary file that is owner-only before the first byte goes in.
void writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    if (const std::optional<FileWriteFailure> failure = writeFileAtomically(path, bytes, S_IRUSR | S_IWUSR))
        unavailable(QStringLiteral("secure store: ") + describeWriteFailure(*failure, QFileInfo(path).fileName()));
}

QByteArray newKey()
{
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyBytes) != 1)
        unavailable(QStringLiteral("no random source"));
    return key;
}

bool holdsData(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

} // namespace

EncryptedFileSecureStore::EncryptedFileSecureStore(QString folder) : m_folder(std::move(folder)) { }

QString EncryptedFileSecureStore::defaultFolder()
{
    return AppPaths::supportFile(QStringLiteral("secure_store"));
}

QString EncryptedFileSecureStore::folder() const
{
    return m_folder.isEmpty() ? defaultFolder() : m_folder;
}

QString EncryptedFileSecureStore::dataFile() const
{
    return folder() + QStringLiteral("/secrets.bin");
}

QString EncryptedFileSecureStore::keyFile() const
{
    return folder() + QStringLiteral("/secrets.key");
}

void EncryptedFileSecureStore::ensureFolder() const
{
    const QString dir = folder();
    if (!QDir().mkpath(dir))
        unavailable(QStringLiteral("cannot create ") + dir);
    if (::chmod(QFile::encodeName(dir).constData(), S_IRWXU) != 0)
        unavailable(QStringLiteral("cannot restrict ") + dir);
}

QByteArray EncryptedFileSecureStore::loadOrCreateKey() const
{
    ensureFolder();
    QFile file(keyFile());
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            unavailable(QStringLiteral("secure store: cannot read secrets.key (") + file.errorString() + u')');
        const QByteArray key = file.readAll();
        file.close();
        if (key.size() == kKeyBytes)
            return key;
        if (holdsData(dataFile())) {
            setAside(QStringLiteral("the key file is damaged"));
        } else {
            // A creation cut short (an empty key, nothing sealed with it yet): nothing is lost
            // by making the key again.
            const QByteArray fresh = newKey();
            writeOwnerOnly(keyFile(), fresh);
            return fresh;
        }
    } else if (holdsData(dataFile())) {
        setAside(QStringLiteral("the key file is missing"));
    }
    return createKey();
}

QByteArray EncryptedFileSecureStore::createKey() const
{
    // Written whole beside its place and then linked in: a crash never leaves a short key, and
    // two starts at once never make two different keys (the second link fails and that start
    // reads the first one's key).
    const QByteArray key = newKey();
    const QString temp = keyFile() + QStringLiteral(".new-") + QString::number(::getpid());
    writeOwnerOnly(temp, key);
    const int linked = ::link(QFile::encodeName(temp).constData(), QFile::encodeName(keyFile()).constData());
    const int code = errno;
    QFile::remove(temp);
    if (linked == 0)
        return key;
    if (code != EEXIST)
        unavailable(QStringLiteral("secure store: ") + describeWriteFailure({code}, QStringLiteral("secrets.key")));
    QFile file(keyFile());
    if (!file.open(QIODevice::ReadOnly))
        unavailable(QStringLiteral("secure store: cannot read secrets.key (") + file.errorString() + u')');
    const QByteArray theirs = file.readAll();
    if (theirs.size() != kKeyBytes)
        unavailable(QStringLiteral("secure store: the key is being made by another start"));
    return theirs;
}

void EncryptedFileSecureStore::setAside(const QString &why) const
{
    // The secrets cannot be opened with this key (or without one): keep both for inspection
    // and start a new store, instead of sealing new secrets with a key that does not fit.
    for (const QString &path : {dataFile(), keyFile()}) {
        const QString aside = path + QStringLiteral(".corrupt");
        QFile::remove(aside);
        if (QFile::exists(path) && !QFile::rename(path, aside))
            unavailable(QStringLiteral("secure store: cannot set aside ") + QFileInfo(path).fileName());
    }
    qWarning().noquote() << "secure store:" << why
                         << "- the stored secrets were set aside as secrets.bin.corrupt and secrets.key.corrupt";
}

EncryptedFileSecureStore::Entries EncryptedFileSecureStore::load(QByteArray &key) const
{
    Entries entries;
    QFile file(dataFile());
    if (!file.exists())
        return entries;
    if (!file.open(QIODevice::ReadOnly))
        unavailable(QStringLiteral("secure store: cannot read secrets.bin (") + file.errorString() + u')');
    const std::optional<QByteArray> plain = open(key, file.readAll());
    file.close();
    const std::optional<Json> root = plain ? parseJsonBytes(*plain) : std::nullopt;
    if (!root || !root->is_object()) {
        setAside(QStringLiteral("the stored secrets do not open with their key"));
        key = createKey();
        return entries;
    }
    for (auto it = root->begin(); it != root->end(); ++it) {
        if (it.value().is_string())
            entries.emplace(fromStdString(it.key()), fromStdString(it.value().get<std::string>()));
    }
    return entries;
}

void EncryptedFileSecureStore::save(const QByteArray &key, const Entries &entries) const
{
    Json root = Json::object();
    for (const auto &[k, v] : entries)
        root[toStdString(k)] = toStdString(v);
    writeOwnerOnly(dataFile(), seal(key, jsonCompactBytes(root)));
}

QCoro::Task<std::optional<QString>> EncryptedFileSecureStore::read(QString key)
{
    // Asking for a key of a store that was never written leaves no files behind.
    if (!QFileInfo::exists(dataFile()) && !QFileInfo::exists(keyFile()))
        co_return std::nullopt;
    QByteArray secret = loadOrCreateKey();
    const Entries entries = load(secret);
    const auto it = entries.find(key);
    if (it == entries.end())
        co_return std::nullopt;
    co_return it->second;
}

QCoro::Task<void> EncryptedFileSecureStore::write(QString key, QString value)
{
    QByteArray secret = loadOrCreateKey();
    Entries entries = load(secret);
    entries.insert_or_assign(key, value);
    save(secret, entries);
    co_return;
}

QCoro::Task<void> EncryptedFileSecureStore::remove(QString key)
{
    if (!QFileInfo::exists(dataFile()))
        co_return;
    QByteArray secret = loadOrCreateKey();
    Entries entries = load(secret);
    if (entries.erase(key) > 0)
        save(secret, entries);
    co_return;
}

} // namespace mirvo
