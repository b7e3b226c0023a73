/*
 * Turns the billing service's JSON answers into typed values and builds the payment requests sent
 * back to it. The public configuration yields the payment methods on offer, and a preview yields a
 * quote with a token and an expiry time. SubscriptionCheckoutIntent::purchase combines that quote
 * with the chosen purchase and provider, while topUp needs no quote. Both go through
 * _providerFields, checkoutPath and _create, which fixes path, body and idempotency key together.
 * SubscriptionCheckoutResponse then tells where the payment continues.
 */
#include "domain/subscription_checkout.h"

#include "core/errors.h"
#include "core/text_util.h"
#include "domain/api_record_readers.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>

namespace mirvo {

using namespace api_records;

namespace {

// A list of texts under `key` (absent or null: none); any other element fails the read.
QStringList textList(const Json &object, const char *key)
{
    QStringList out;
    const Json *list = optionalList(object, key);
    if (!list)
        return out;
    for (const Json &element : *list) {
        if (!element.is_string())
            throw TypeError(QStringLiteral("\"%1\": expected texts").arg(QString::fromLatin1(key)));
        out.append(fromStdString(element.get<std::string>()));
    }
    return out;
}

// The member's value; null when absent or when `object` is no object.
Json memberOf(const Json &object, const char *key)
{
    // Returning a null value instead of a pointer lets callers pass the result straight on to _map
    // and _maps.
    const Json *member = jsonMember(object, key);
    return member ? *member : Json();
}

} // namespace

SubscriptionPublicConfig SubscriptionPublicConfig::fromJson(const Json &answer)
{
    SubscriptionPublicConfig config;
    if (const auto currency = optionalString(answer, "defaultCurrency"))
        config.defaultCurrency = trimText(*currency).toUpper();
    config.minTopupRub = optionalNumber(answer, "minTopupRub");
    config.tariffRenewalEnabled = isTrue(answer, "tariffRenewalEnabled");
    config.subscriptionOptionSelectionEnabled = isTrue(answer, "subscriptionOptionSelectionEnabled");

    // The products are read only while the selling switch is on; a list sent with the switch off
    // is ignored.
    if (isTrue(answer, "sellOptionsEnabled")) {
        for (const Json &element : _maps(memberOf(answer, "sellOptions"))) {
            const Json *kind = jsonMember(element, "kind");
            // Entries of another kind, or without one, are skipped before
            // SubscriptionOptionProduct::fromJson sees them.
            if (kind && (*kind == "devices" || *kind == "traffic" || *kind == "servers"))
                config.sellOptions.append(SubscriptionOptionProduct::fromJson(element));
        }
    }

    using Provider = SubscriptionPaymentProvider;
    // Methods are appended in a fixed order, whatever the order in the answer. The last two values
    // of an entry are the numeric method and the payment type, of which _providerFields demands
    // the first for platega and the second for yoomoney.
    auto &methods = config.paymentMethods;
    if (isTrue(answer, "yookassaEnabled"))
        methods.append({Provider::yookassa, QStringLiteral("ЮKassa"), std::nullopt, std::nullopt});
    if (const Json *platega = jsonMember(answer, "plategaMethods"); platega && platega->is_array()) {
        for (const Json &element : *platega) {
            if (!element.is_object())
                continue;
            // Only an explicit false hides a method; a missing or non-boolean "enabled" leaves it
            // on offer.
            const Json *enabled = jsonMember(element, "enabled");
            if (enabled && enabled->is_boolean() && !enabled->get<bool>())
                continue;
            methods.append({Provider::platega, optionalString(element, "label").value_or(QString()),
                optionalInteger(element, "id"), std::nullopt});
        }
    }
    // One switch gives two entries, which differ in label and in payment type.
    if (isTrue(answer, "yoomoneyEnabled")) {
        methods.append({Provider::yoomoney, QStringLiteral("ЮMoney"), std::nullopt, QStringLiteral("PC")});
        methods.append({Provider::yoomoney, QStringLiteral("ЮMoney · Card"), std::nullopt, QStringLiteral("AC")});
    }
    if (isTrue(answer, "cryptopayEnabled"))
        methods.append({Provider::cryptopay, QStringLiteral("Crypto Pay"), std::nullopt, std::nullopt});
    if (isTrue(answer, "heleketEnabled"))
        methods.append({Provider::heleket, QStringLiteral("Heleket"), std::nullopt, std::nullopt});
    return config;
}

bool SubscriptionPurchasePreview::expiredAt(const QDateTime &now) const
{
    // The expiry moment itself already counts as expired: with `now` equal to `expiresAt` the
    // comparison is false and the result true.
    return !(now < expiresAt);
}

// Reads a quote strictly where money and validity depend on it and leniently elsewhere. Token,
// currency, both amounts and the expiry time must be there, or the read throws; the price parts,
// the renewal details and the period may be missing.
SubscriptionPurchasePreview SubscriptionPurchasePreview::fromJson(const Json &answer)
{
    const Json renewal = _map(memberOf(answer, "renewal"));
    const Json period = _map(memberOf(answer, "period"));

    SubscriptionPurchasePreview quote;
    quote.quoteToken = requiredString(answer, "quoteToken");
    quote.currency = requiredString(answer, "currency");
    const Json *expires = present(answer, "expiresAt");
    // A missing time and an unreadable one end in the same error, since a quote without an expiry
    // could not be checked by expiredAt.
    const auto expiresAt = expires ? _date(*expires) : std::nullopt;
    if (!expiresAt)
        throw TypeError(QStringLiteral("\"expiresAt\": expected an ISO 8601 time"));
    quote.expiresAt = *expiresAt;
    quote.amount = requiredNumber(answer, "amount");
    quote.amountMinor = requiredInteger(answer, "amountMinor");
    quote.tariffAmount = optionalNumber(answer, "tariffAmount");
    quote.extrasAmount = optionalNumber(answer, "extrasAmount");
    quote.discountAmount = optionalNumber(answer, "discountAmount");
    quote.durationDays = optionalInteger(answer, "durationDays");
    // Merges both lists without repeats, those of the answer first: "a", "b" and "b", "c" become
    // "a", "b", "c".
    for (const QString &warning : textList(answer, "warnings") + textList(renewal, "warnings")) {
        if (!quote.warnings.contains(warning))
            quote.warnings.append(warning);
    }
    quote.disabledOptionIds = textList(renewal, "disabledOptionIds");
    quote.renewalExtras = _maps(memberOf(renewal, "extras"));
    quote.options = _maps(memberOf(answer, "options"));
    quote.daysLeft = optionalInteger(period, "daysLeft");
    quote.periodDays = optionalInteger(period, "periodDays");
    quote.paidUntil = _date(period, "paidUntil");

    // Zero is allowed, so a fully discounted purchase still makes a valid quote.
    if (quote.quoteToken.isEmpty() || quote.currency.isEmpty() || quote.amount < 0 || quote.amountMinor < 0)
        throw FormatException(QStringLiteral("Invalid purchase quote"));
    return quote;
}

SubscriptionCheckoutIntent::SubscriptionCheckoutIntent(QString key, QString path, QString bodyText)
    : m_idempotencyKey(std::move(key)), m_path(std::move(path)), m_bodyText(std::move(bodyText))
{ }

// The body is kept as text and parsed anew at each call, so changing the returned object does not
// alter the intent. Text that does not parse gives an empty object.
Json SubscriptionCheckoutIntent::body() const
{
    return parseJson(m_bodyText).value_or(Json::object());
}

Json SubscriptionCheckoutIntent::toJson() const
{
    Json out = Json::object();
    out["idempotencyKey"] = toStdString(m_idempotencyKey);
    out["path"] = toStdString(m_path);
    out["body"] = body();
    return out;
}

// `extraOption` matters for the balance alone; the other providers use one path for every kind of
// purchase.
QString SubscriptionCheckoutIntent::checkoutPath(SubscriptionPaymentProvider provider, bool extraOption)
{
    switch (provider) {
    case SubscriptionPaymentProvider::balance:
        return extraOption ? QStringLiteral("/client/payments/balance/option")
                           : QStringLiteral("/client/payments/balance");
    case SubscriptionPaymentProvider::yookassa:
        return QStringLiteral("/client/yookassa/create-payment");
    case SubscriptionPaymentProvider::platega:
        return QStringLiteral("/client/payments/platega");
    case SubscriptionPaymentProvider::yoomoney:
        return QStringLiteral("/client/yoomoney/create-form-payment");
    case SubscriptionPaymentProvider::cryptopay:
        return QStringLiteral("/client/cryptopay/create-payment");
    // Leaves the switch for the return at the end, so that every way through the function returns
    // a path.
    case SubscriptionPaymentProvider::heleket:
        break;
    }
    return QStringLiteral("/client/heleket/create-payment");
}

// Checks that the caller gave exactly the fields the provider takes, and returns them for merging
// into the body. Platega needs a method and no type, yoomoney a type of "PC" or "AC" and no
// method, and the others, balance included, accept neither and get an empty object.
Json SubscriptionCheckoutIntent::_providerFields(SubscriptionPaymentProvider provider,
    std::optional<qint64> paymentMethod, const std::optional<QString> &paymentType)
{
    Json fields = Json::object();
    switch (provider) {
    case SubscriptionPaymentProvider::platega:
        if (!paymentMethod || paymentType)
            throw ArgumentError(
                QStringLiteral("paymentMethod is required from public config"), QStringLiteral("paymentMethod"));
        fields["paymentMethod"] = *paymentMethod;
        return fields;
    case SubscriptionPaymentProvider::yoomoney:
        if (paymentMethod || !paymentType || (*paymentType != u"PC" && *paymentType != u"AC"))
            throw ArgumentError(QStringLiteral("Invalid paymentType"), QStringLiteral("paymentType"));
        fields["paymentType"] = toStdString(*paymentType);
        return fields;
    default:
        if (paymentMethod || paymentType)
            throw ArgumentError(QStringLiteral("Unexpected provider fields"));
        return fields;
    }
}

SubscriptionCheckoutIntent SubscriptionCheckoutIntent::purchase(const QDateTime &now,
    std::optional<qint64> paymentMethod, const std::optional<QString> &paymentType,
    const SubscriptionPurchasePreview &preview, SubscriptionPaymentProvider provider,
    const SubscriptionPurchase &purchase)
{
    // Checked before anything is built, so no intent or key comes from a stale quote.
    if (preview.expiredAt(now))
        throw StateError(QStringLiteral("Purchase quote expired"));
    Json body = purchase.toJson();
    // update overwrites members of the same name. The return target and the token are written
    // after it, so neither the purchase nor the provider fields can replace them.
    body.update(_providerFields(provider, paymentMethod, paymentType));
    body["returnTarget"] = "app";
    body["quoteToken"] = toStdString(preview.quoteToken);
    return _create(checkoutPath(provider, purchase.includesExtraOption()), body);
}

SubscriptionCheckoutIntent SubscriptionCheckoutIntent::topUp(double amount, const QString &currency,
    std::optional<qint64> paymentMethod, const std::optional<QString> &paymentType,
    SubscriptionPaymentProvider provider)
{
    // Anchored to the whole text, so "RUB" matches but "RU" and "RUBL" do not. The code is trimmed
    // and upper-cased first, which lets " rub " through.
    static const QRegularExpression threeLetters(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{3}")));
    const QString code = trimText(currency).toUpper();
    // The balance cannot pay for its own top-up. The isfinite test is needed beside `amount <= 0`,
    // because that comparison is false for NaN.
    if (provider == SubscriptionPaymentProvider::balance || !std::isfinite(amount) || amount <= 0
        || !threeLetters.match(code).hasMatch())
        throw ArgumentError(QStringLiteral("Invalid balance top-up"));
    Json body = Json::object();
    body["amount"] = amount;
    body["currency"] = toStdString(code);
    body.update(_providerFields(provider, paymentMethod, paymentType));
    body["returnTarget"] = "app";
    return _create(checkoutPath(provider, false), body);
}

// Gives the request a fresh random key, so two calls with the same path and body make two distinct
// intents. To repeat a request under its old key, the existing intent has to be kept and used
// again.
SubscriptionCheckoutIntent SubscriptionCheckoutIntent::_create(const QString &path, const Json &body)
{
    static const QRegularExpression keyForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{16,100}")));
    // Six words of 32 bits are 24 bytes, or 48 hex digits, which lies within the 16 to 100
    // characters `keyForm` asks for.
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof(words));
    const QString key = QString::fromLatin1(bytes.toHex());
    if (!keyForm.match(key).hasMatch())
        throw ArgumentError(QStringLiteral("Invalid idempotencyKey"), QStringLiteral("idempotencyKey"));
    return SubscriptionCheckoutIntent(key, path, jsonCompact(body));
}

// Any one of the three is enough. An empty address or token counts as missing, while a form counts
// by its presence alone.
bool SubscriptionCheckoutResponse::hasPaymentPage() const
{
    return (paymentUrl && !paymentUrl->isEmpty()) || (confirmationToken && !confirmationToken->isEmpty())
        || form.has_value();
}

SubscriptionCheckoutResponse SubscriptionCheckoutResponse::fromJson(const Json &answer)
{
    SubscriptionCheckoutResponse response;
    response.paymentId = optionalString(answer, "paymentId");
    // The address may come under any of three names; the first one present wins and the rest are
    // not read.
    for (const char *key : {"payUrl", "paymentUrl", "confirmationUrl"}) {
        if (present(answer, key)) {
            response.paymentUrl = optionalString(answer, key);
            break;
        }
    }
    response.confirmationToken = optionalString(answer, "confirmationToken");
    response.appReturnUrl = optionalString(answer, "appReturnUrl");
    // Kept as the JSON it came as, without a check of its members.
    if (const Json *form = present(answer, "form"))
        response.form = *form;
    return response;
}

} // namespace mirvo
