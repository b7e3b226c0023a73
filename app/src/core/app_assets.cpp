/*
 * Finds the asset root and reads files below it. load() and loadText() go through root(), which
 * asks for the override on every call and otherwise uses the library's folder, worked out once.
 */
#include "core/app_assets.h"

#include "core/text_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace mirvo {

namespace {

std::optional<QString> &overridden()
{
    static std::optional<QString> folder;
    return folder;
}

QString libraryFolder()
{
    Dl_info info {};
    // Looks up which loaded binary contains this very function, so the answer is the library's
    // folder even when the executable lies elsewhere.
    if (dladdr(reinterpret_cast<void *>(&libraryFolder), &info) != 0 && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

} // namespace

QString AppAssets::root()
{
    if (overridden())
        return *overridden();
    static const QString folder = libraryFolder();
    return folder;
}

std::optional<QByteArray> AppAssets::load(const QString &assetPath)
{
    const QString clean = QDir::cleanPath(assetPath);
    // Checked after cleaning: "assets/../../x" has become "../x" and is refused, while
    // "assets/../x" is just "x" and passes.
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == u".." || clean.startsWith(u"../"))
        return std::nullopt;
    QFile file(QDir(root()).filePath(clean));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> AppAssets::loadText(const QString &assetPath)
{
    const auto bytes = load(assetPath);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

void AppAssets::overrideRoot(const QString &folder)
{
    overridden() = folder;
}

void AppAssets::resetOverride()
{
    overridden().reset();
}

} // namespace mirvo
