// How deep a JSON text nests, counted on its brackets outside strings: checked before text from
// outside is parsed, since the parsers and the code that walks their documents recurse, and a
// text nested a hundred thousand levels deep would end the process on its stack. No Qt: the core
// library the network helper hosts and the window share it.
#pragma once

#include <string_view>

namespace mirvo {

// Whether `text` nests no deeper than `limit` levels. An escaped quote does not end a string.
inline bool jsonNestsWithin(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace mirvo
