/*
 * Adapts signature and key functions that work on standard strings and a file descriptor to
 * QString callers, encoding paths as file names and other text as UTF-8.
 */
#include "engine/update_package_signature.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace mirvo {

PackageSignatureCheck checkPackageSignature(
    const QString &packagePath, const QString &signature, const QString &publicKey)
{
    const int fd = ::open(QFile::encodeName(packagePath).constData(), O_RDONLY | O_CLOEXEC);
    // A failed open passes its negative descriptor on, so the check decides the result; a valid
    // one is closed here afterwards.
    const PackageSignatureCheck check = checkPackageSignatureOf(fd, signature.toStdString(), publicKey.toStdString());
    if (fd >= 0)
        ::close(fd);
    return check;
}

QString packageSignatureErrorCode(PackageSignatureCheck check)
{
    return QString::fromLatin1(packageSignatureCode(check));
}

QString updatePublicKeyFromAssets(const QString &assetsRoot)
{
    return QString::fromStdString(updatePublicKeyFromAssetFiles(QFile::encodeName(assetsRoot).toStdString()));
}

bool isUsableUpdatePublicKey(const QString &publicKey)
{
    return decodeBase64Exactly(publicKey.toStdString(), kUpdatePublicKeyBytes).has_value();
}

} // namespace mirvo
