#pragma once

// What the payment page needs that is a plain function of texts: the two return rules (has the
// payment flow reached the address agreed with the panel), the embedded checkout form's page and
// its colours.

#include "core/json.h"
#include "ui/pal41.h"

#include <QString>

namespace mirvo {

// `reached` is on `expected`'s https origin and path "/api/client/payment-return"; the query is
// not compared. A text that does not parse as a URL never matches.
bool subscriptionPaymentReturnMatches(const QString &expected, const QString &reached);
// The guest order's return: "/thanks.html" on `expected`'s https origin, both carrying the
// order token (48 lower-case hexadecimal digits) as `o`.
bool landingPaymentReturnMatches(const QString &expected, const QString &reached, const QString &token);

// The six colours of the provider's form, "#RRGGBB" from the palette.
Json subscriptionYooKassaColors(const Pal41 &palette);

// A whole HTML page that shows the provider's embeddable checkout form with the confirmation
// token; the token, the return URL and the error text go in as JSON strings with every "<"
// escaped, so none of them can end the script.
QString subscriptionYooKassaHtml(
    const QString &confirmationToken, const QString &returnUrl, const QString &errorText, const Pal41 &palette);

// The https origin the provider's checkout script is loaded from.
QString yooKassaWidgetOrigin();

} // namespace mirvo
