#include "native/app_update_installer.h"

#include "core/text_util.h"

#include <QDebug>
#include <QVariantMap>

namespace mirvo {

QCoro::Task<bool> AppUpdateInstaller::install(QString path, QString sha256, BinaryMessenger &messenger)
{
    const QString trimmed = trimText(path);
    if (trimmed.isEmpty())
        co_return false;
    const MethodChannel channel(QString::fromLatin1(kChannelName), messenger);
    const QVariantMap arguments {{QStringLiteral("path"), trimmed}, {QStringLiteral("sha256"), sha256}};
    QVariant answer;
    try {
        answer = co_await channel.invokeMethod(QStringLiteral("install"), arguments);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("[AppUpdateInstaller] install failed: ") + QString::fromUtf8(error.what());
        co_return false;
    }
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

} // namespace mirvo
