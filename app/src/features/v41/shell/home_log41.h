#pragma once

// The home screen's status as one diagnostic line of the system log, and the gate that lets a
// line through only when its wording changed: digits that tick (a ping counter, elapsed seconds)
// do not count as a change. Like every line the program writes in its own words, it is English
// whatever the window's language: the caller passes Home's English copy.

#include "features/v41/shell/shell41_model.h"

#include <QString>

#include <optional>

namespace mirvo {

// "Home status: state=<state> mode=manual|auto label="…" main="…" sub="…"", the texts with
// their white space folded and clipped to 60, 160 and 160 characters.
QString home41StatusLogText(const Home41Copy &copy, const Shell41Model &model);

// White space runs as one blank, trimmed; longer than `limit`: its first `limit` characters
// and "...".
QString clipLog41(const QString &text, int limit);

class Home41StatusLogGate {
public:
    // The line, or none when it says what the previous one said (digits aside).
    std::optional<QString> next(const QString &line);

private:
    std::optional<QString> m_last; // the last line with its digit runs masked
};

} // namespace mirvo
