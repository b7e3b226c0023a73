#pragma once

#include <QString>

namespace mirvo {

// A text written in both languages where it is used: messages chosen by a switch or built from
// parts, too local to earn a key in the catalogue.
inline QString bilingual(bool russian, const char16_t *english, const char16_t *russianText)
{
    return QString::fromUtf16(russian ? russianText : english);
}

} // namespace mirvo
