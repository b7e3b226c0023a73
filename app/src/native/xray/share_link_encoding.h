#pragma once

// Percent-encoding of the parts of a share link as the links are written: each part has its own
// set of characters that stay as they are. Non-ASCII characters are encoded as their UTF-8
// bytes, with upper-case hexadecimal digits.

#include <QString>
#include <QStringView>

namespace mirvo {

// User information: unreserved characters, sub-delimiters and ":" stay; "%" is encoded too.
QString encodeShareUserInfo(QStringView text);

// A registered-name host: unreserved characters, sub-delimiters and every non-ASCII character
// stay; other ASCII is encoded.
QString encodeShareRegName(QStringView text);

// A key or a value of the query: only unreserved characters stay; a blank becomes "+".
QString encodeShareQueryComponent(QStringView text);

// The fragment (remark): unreserved characters, sub-delimiters, ":", "@", "/" and "?" stay; a
// "%" that already starts a valid escape is kept as that escape.
QString encodeShareFragment(QStringView text);

// A URI component as browsers encode it: letters, digits and "-_.!~*'()" stay.
QString encodeUriComponent(QStringView text);

} // namespace mirvo
