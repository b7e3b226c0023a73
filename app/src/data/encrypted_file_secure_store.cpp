/*
 * Keeps key-value secrets in one encrypted file, with its key in a second file beside it. Once
 * past their early exits, read, write and remove take the same path: open the folder, get the key
 * with loadOrCreateKey, decrypt the whole map with load, then look up or change an entry. A change
 * seals and rewrites the complete map. Nothing is cached between calls, so each one sees the files
 * as they are on disk. When data and key do not fit, setAside moves both away and a new key is
 * made, which even a read can cause.
 */
#include "data/encrypted_file_secure_store.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/json.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>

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

// The result is magic, nonce, ciphertext and tag in one piece. GCM adds no padding, so 20 bytes of
// JSON become 5 + 12 + 20 + 16 = 53. The key must hold kKeyBytes bytes: its length is not checked
// here, and OpenSSL would read past the end of a shorter one.
QByteArray seal(const QByteArray &key, const QByteArray &plain)
{
    // Each sealing needs a fresh nonce: GCM loses its protection when one repeats under the same
    // key, and one key serves many saves.
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceBytes) != 1)
        unavailable(QStringLiteral("no random source"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(kTagBytes, '\0');
    int len = 0;
    int total = 0;
    // The order matters: the cipher is chosen first, then the nonce length, then key and nonce.
    // The magic goes in without an output buffer, so it is authenticated but not encrypted. total
    // takes the first length before the final call overwrites len, and a failing step stops the
    // chain.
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
    // The smallest sealed file has 33 bytes, 5 + 12 + 16 around an empty text. The check also
    // keeps the ciphertext length computed below from turning negative.
    if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || !sealed.startsWith(kMagic))
        return std::nullopt;
    const QByteArray nonce = sealed.mid(kMagic.size(), kNonceBytes);
    // A 53-byte file leaves 53 - 5 - 12 - 16 = 20 bytes of ciphertext.
    const QByteArray cipher
        = sealed.mid(kMagic.size() + kNonceBytes, sealed.size() - kMagic.size() - kNonceBytes - kTagBytes);
    QByteArray tag = sealed.right(kTagBytes);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray plain(cipher.size(), '\0');
    int len = 0;
    int total = 0;
    // The tag has to be set before the final call, which compares it. Until that succeeds the
    // bytes in plain are unverified, so a failure returns nothing instead of them.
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

// dataFile and keyFile spell these names again for the existence checks, so both places must
// change together.
const QString kDataName = QStringLiteral("secrets.bin");
const QString kKeyName = QStringLiteral("secrets.key");

// Writes through a temporary file that is owner-only before the first byte goes in.
void writeOwnerOnly(const DataFolder &dir, const QString &name, const QByteArray &bytes)
{
    if (const std::optional<FileWriteFailure> failure = dir.write(name, bytes, S_IRUSR | S_IWUSR))
        unavailable(QStringLiteral("secure store: ") + describeWriteFailure(*failure, name));
}

[[noreturn]] void unreadable(const QString &name, int code)
{
    unavailable(QStringLiteral("secure store: cannot read %1 (%2)").arg(name, QString::fromLocal8Bit(std::strerror(code))));
}

QByteArray newKey()
{
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyBytes) != 1)
        unavailable(QStringLiteral("no random source"));
    return key;
}

bool holdsData(const DataFolder &dir)
{
    struct stat info {};
    // A link under this name is measured itself, not its target, so it counts as data too. A
    // missing or empty file does not.
    return ::fstatat(dir.descriptor(), QFile::encodeName(kDataName).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && info.st_size > 0;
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

DataFolder EncryptedFileSecureStore::openFolder(bool forWriting) const
{
    const QString dir = folder();
    int error = 0;
    std::optional<DataFolder> opened = DataFolder::open(dir, forWriting, &error);
    if (!opened)
        unavailable(QStringLiteral("cannot open %1 (%2)").arg(dir, QString::fromLocal8Bit(std::strerror(error))));
    // Only a write narrows the folder: a store on a read-only file system can still be read.
    if (forWriting && !opened->restrictToOwner())
        unavailable(QStringLiteral("cannot restrict ") + dir);
    return std::move(*opened);
}

QByteArray EncryptedFileSecureStore::loadOrCreateKey(const DataFolder &dir) const
{
    int error = 0;
    const std::optional<QByteArray> key = dir.read(kKeyName, &error);
    if (key && key->size() == kKeyBytes)
        return *key;
    // Other read errors, such as a refused permission, end the call with the files untouched:
    // taking them for a lost key would set aside a store that may still be good.
    if (!key && error != ENOENT && error != ELOOP)
        unreadable(kKeyName, error);
    if (key || error == ELOOP) {
        // A damaged key, or a link planted in its place: nothing is ever sealed with it.
        const bool planted = !key;
        if (holdsData(dir)) {
            setAside(dir, planted ? QStringLiteral("the key file is a link") : QStringLiteral("the key file is damaged"));
        } else if (!planted) {
            // A creation cut short (an empty key, nothing sealed with it yet): nothing is lost
            // by making the key again.
            const QByteArray fresh = newKey();
            // Written over the damaged file, because createKey links the new key into a free name
            // and would fail on the one standing there.
            writeOwnerOnly(dir, kKeyName, fresh);
            return fresh;
        } else if (!dir.remove(kKeyName)) {
            unavailable(QStringLiteral("secure store: cannot remove the link in place of ") + kKeyName);
        }
    } else if (holdsData(dir)) {
        setAside(dir, QStringLiteral("the key file is missing"));
    }
    // By now neither a damaged key nor a link stands under the key's name, so the link made in
    // createKey has a free place.
    return createKey(dir);
}

QByteArray EncryptedFileSecureStore::createKey(const DataFolder &dir) const
{
    // Written whole beside its place and then linked in: a crash never leaves a short key, and
    // two starts at once never make two different keys (the second link fails and that start
    // reads the first one's key).
    const QByteArray key = newKey();
    // The process id keeps two starts from writing the same temporary file: process 4711 uses
    // secrets.key.new-4711.
    const QString temp = kKeyName + QStringLiteral(".new-") + QString::number(::getpid());
    writeOwnerOnly(dir, temp, key);
    const bool linked = dir.link(temp, kKeyName);
    // Saved at once, because removing the temporary file can change errno.
    const int code = errno;
    dir.remove(temp);
    if (linked)
        return key;
    if (code != EEXIST)
        unavailable(QStringLiteral("secure store: ") + describeWriteFailure({code}, kKeyName));
    int error = 0;
    const std::optional<QByteArray> theirs = dir.read(kKeyName, &error);
    if (!theirs)
        unreadable(kKeyName, error);
    // A key of the wrong length is not taken over, since seal and open rely on its size.
    if (theirs->size() != kKeyBytes)
        unavailable(QStringLiteral("secure store: the key is being made by another start"));
    return *theirs;
}

void EncryptedFileSecureStore::setAside(const DataFolder &dir, const QString &why) const
{
    // The secrets cannot be opened with this key (or without one): keep both for inspection
    // and start a new store, instead of sealing new secrets with a key that does not fit.
    for (const QString &name : {kDataName, kKeyName}) {
        // The data file goes first. If the program stops between the two renames, the old key is
        // still in place and serves an empty store; with the key moved first, the next start would
        // find data without a key and delete the .corrupt key just kept. An earlier set-aside file
        // is replaced, and a name that does not exist is skipped.
        const QString aside = name + QStringLiteral(".corrupt");
        if (!dir.remove(aside) || (!dir.rename(name, aside) && errno != ENOENT))
            unavailable(QStringLiteral("secure store: cannot set aside ") + name);
    }
    qWarning().noquote() << "secure store:" << why
                         << "- the stored secrets were set aside as secrets.bin.corrupt and secrets.key.corrupt";
}

EncryptedFileSecureStore::Entries EncryptedFileSecureStore::load(const DataFolder &dir, QByteArray &key) const
{
    Entries entries;
    int error = 0;
    const std::optional<QByteArray> sealed = dir.read(kDataName, &error);
    // No data file yet means an empty store, and the key stays as it is.
    if (!sealed && error == ENOENT)
        return entries;
    // A link in place of the data file goes on to be set aside below, like a file that does not
    // decrypt; other errors leave everything where it is.
    if (!sealed && error != ELOOP)
        unreadable(kDataName, error);
    const std::optional<QByteArray> plain = sealed ? open(key, *sealed) : std::nullopt;
    const std::optional<Json> root = plain ? parseJsonBytes(*plain) : std::nullopt;
    if (!root || !root->is_object()) {
        setAside(dir, QStringLiteral("the stored secrets do not open with their key"));
        // The caller's key changes too, so that a following save seals with the key now on disk.
        key = createKey(dir);
        return entries;
    }
    for (auto it = root->begin(); it != root->end(); ++it) {
        // Values of other types are skipped, and since save writes just the loaded entries, the
        // next save drops them.
        if (it.value().is_string())
            entries.emplace(fromStdString(it.key()), fromStdString(it.value().get<std::string>()));
    }
    return entries;
}

void EncryptedFileSecureStore::save(const DataFolder &dir, const QByteArray &key, const Entries &entries) const
{
    Json root = Json::object();
    for (const auto &[k, v] : entries)
        root[toStdString(k)] = toStdString(v);
    writeOwnerOnly(dir, kDataName, seal(key, jsonCompactBytes(root)));
}

QCoro::Task<std::optional<QString>> EncryptedFileSecureStore::read(QString key)
{
    // Asking for a key of a store that was never written leaves no files behind.
    if (!QFileInfo::exists(dataFile()) && !QFileInfo::exists(keyFile()))
        co_return std::nullopt;
    const DataFolder dir = openFolder(false);
    QByteArray secret = loadOrCreateKey(dir);
    const Entries entries = load(dir, secret);
    const auto it = entries.find(key);
    if (it == entries.end())
        co_return std::nullopt;
    const QString value = it->second;
    co_return value;
}

QCoro::Task<void> EncryptedFileSecureStore::write(QString key, QString value)
{
    // Nothing from here to save suspends, so calls made on one thread cannot mix their load and
    // save steps and lose an entry.
    const DataFolder dir = openFolder(true);
    QByteArray secret = loadOrCreateKey(dir);
    Entries entries = load(dir, secret);
    entries.insert_or_assign(key, value);
    save(dir, secret, entries);
    co_return;
}

QCoro::Task<void> EncryptedFileSecureStore::remove(QString key)
{
    if (!QFileInfo::exists(dataFile()))
        co_return;
    const DataFolder dir = openFolder(true);
    QByteArray secret = loadOrCreateKey(dir);
    Entries entries = load(dir, secret);
    // Without a match the stored map is unchanged, so it is not sealed again.
    if (entries.erase(key) > 0)
        save(dir, secret, entries);
    co_return;
}

} // namespace mirvo
