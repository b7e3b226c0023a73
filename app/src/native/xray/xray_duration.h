#pragma once

// Durations written in the core's notation, as in an observatory's "interval".

#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

// A whole integer (decimal, or "0x" and hexadecimal, with an optional sign) is seconds; otherwise
// a run of terms without anything between them, each a number (digits, optionally "." and
// digits), optional blanks and a unit ms, s, m, h or d: "1m30s", "1.5h", "2 h". Each term is
// rounded to whole milliseconds, halves away from zero. Letter case and blanks around the text do
// not matter. Nothing for any other text, or a value beyond about 292 million years.
std::optional<std::chrono::milliseconds> parseXrayDuration(const QString &text);

} // namespace mirvo
