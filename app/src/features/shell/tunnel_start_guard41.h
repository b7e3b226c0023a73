#pragma once

// A tunnel start reads back the last disconnect line of the diagnostics log; a line written
// before the start began says nothing about this start.

#include <QDateTime>
#include <QString>

#include <optional>

namespace mirvo {

// The local time a diagnostic line starts with ("2024-05-06 07:08:09" with up to three fraction
// digits), or none when it starts with no such stamp.
std::optional<QDateTime> neDisconnectLineStamp(const QString &line);

} // namespace mirvo
