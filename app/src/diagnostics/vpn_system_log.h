#pragma once

// The application's own diagnostic log: one in-memory list of short lines, newest last, at
// most 700. Every line is time-stamped and sanitised before it is kept; it is never written to
// disk by itself. A published list never changes, so a reader may keep the one it has read.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace mirvo {

class VpnSystemLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)

public:
    static constexpr int kMaxLines = 700;
    static constexpr qsizetype kDetailLimit = 280;

    static VpnSystemLog &instance();

    QStringList lines() const { return m_lines; }

    // Adds "YYYY-MM-DD hh:mm:ss.mmm", two blanks and the sanitised text (local time).
    void append(const QString &text);
    void clear();

    // Trimmed and sanitised; cut to 280 UTF-16 units and "…" when longer.
    static QString trimDetail(const QString &text);

    // One line as append builds it, for a given local time and an already sanitised text.
    static QString formatLine(const QDateTime &localTime, const QString &sanitizedText);

signals:
    void linesChanged(const QStringList &lines);

private:
    VpnSystemLog() = default;
    QStringList m_lines;
};

} // namespace mirvo
