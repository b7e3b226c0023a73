#pragma once

// A JSON reader for the documents the program reads by the megabyte (subscriptions of thousands
// of profiles). The library's reader handles its input one character at a time, copying each
// into a token buffer; this one takes runs of plain characters at once. Every text it accepts
// gives the document the library's reader gives.

#include "core/json.h"

#include <optional>

namespace mirvo {

// The document of `[begin, end)`; nothing when the text is no JSON, nests deeper than
// kMaxJsonDepth or starts with a byte-order mark (which only the library's reader skips).
std::optional<Json> readJsonQuickly(const char *begin, const char *end);

} // namespace mirvo
