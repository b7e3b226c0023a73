/*
 * Turns the raw argument vector into byte strings that are either valid UTF-8 or empty, and picks
 * the first one that carries a link.
 */
#include "runner/startup_arguments.h"

#include <QStringDecoder>

namespace mirvo {

QList<QByteArray> collectAppArguments(int argc, const char *const *argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const QByteArray raw(argv[i]);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder reports errors only once the text has been produced.
        const QString decoded = decoder.decode(raw);
        // A rejected argument still takes its slot, so positions hold: argv[2] is at index 1
        // whatever argv[1] contained.
        arguments.append(decoder.hasError() || decoded.isNull() ? QByteArray() : raw);
    }
    return arguments;
}

std::optional<QByteArray> findDeepLinkArgument(const QList<QByteArray> &arguments)
{
    for (const QByteArray &argument : arguments) {
        if (!argument.isEmpty() && (argument.contains("mirvo:") || argument.contains("MIRVO:")))
            return argument;
    }
    return std::nullopt;
}

} // namespace mirvo
