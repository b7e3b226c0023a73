#pragma once

// A JSON reader for the documents the program reads by the megabyte (subscriptions of thousands
// of profiles). The library's reader handles its input one character at a time, copying each
// into a token buffer; this one takes runs of plain characters at once. Every text it accepts
// gives the document the library's reader gives.

#include "core/json.h"

#include <memory>
#include <optional>

namespace mirvo {

// The document of `[begin, end)`; nothing when the text is no JSON, nests deeper than
// kMaxJsonDepth or starts with a byte-order mark (which only the library's reader skips).
std::optional<Json> readJsonQuickly(const char *begin, const char *end);

// readJsonQuickly for many small texts, one after another: the lists a reading gathers its
// values in keep their room from one text to the next instead of being allocated for each.
class QuickJsonTextReader {
public:
    QuickJsonTextReader();
    ~QuickJsonTextReader();
    std::optional<Json> read(const char *begin, const char *end);

private:
    struct State; // a reader kept between texts
    std::unique_ptr<State> m_state;
};

} // namespace mirvo
