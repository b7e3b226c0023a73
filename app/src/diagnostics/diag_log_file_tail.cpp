/*
 * Reads the end of a log file, seeking past the earlier part so that a huge log never has to fit
 * in memory.
 */
#include "diagnostics/diag_log_file_tail.h"

#include "core/text_util.h"

#include <QFile>

namespace mirvo {

QCoro::Task<QString> readDiagLogFileTail(QString file)
{
    QFile in(file);
    if (!in.exists() || !in.open(QIODevice::ReadOnly))
        co_return QString();
    const qint64 size = in.size();
    if (size <= 0)
        co_return QString();
    if (size <= kDiagLogTailBytes)
        co_return decodeUtf8Lenient(in.readAll());
    // For 300000 bytes, reading starts at offset 37856.
    if (!in.seek(size - kDiagLogTailBytes))
        co_return QString();
    QString text = decodeUtf8Lenient(in.read(kDiagLogTailBytes));
    // The cut almost always lands inside a line; show whole lines only.
    const qsizetype lineBreak = text.indexOf(u'\n');
    // Without a line break, the partial line is kept.
    if (lineBreak >= 0)
        text.remove(0, lineBreak + 1);
    if (text.isEmpty())
        co_return QString();
    co_return QStringLiteral("...[truncated to last %1 KB]...\n").arg(kDiagLogTailBytes / 1024) + text;
}

} // namespace mirvo
