/*
 * Turns a payment's status and fulfilment into one line of Russian or English text, testing the
 * cases in order of precedence and returning at the first that fits.
 */
#include "features/v41/shop/subscription_payment_label.h"

#include "l10n/bilingual.h"

namespace mirvo {

QString subscriptionPaymentLabel(const SubscriptionPayment &payment, bool russian)
{
    const QString &status = payment.status;
    const QString &fulfilment = payment.fulfillmentStatus;
    // A refund outranks everything the fulfilment says.
    if (status == u"REFUNDED")
        return bilingual(russian, u"Payment refunded", u"Платёж возвращён");
    // This and the fulfilled case are asked before the remaining statuses, so they decide the
    // label even when the status is PENDING or FAILED.
    if (payment.requiresReview())
        return bilingual(russian, u"Payment received, delivery needs review. Contact support with the payment ID.",
            u"Оплата принята, выдача требует проверки. Обратитесь в поддержку и укажите номер платежа.");
    if (payment.fulfilled())
        return bilingual(russian, u"Purchase completed", u"Покупка оформлена");
    if (status == u"PENDING")
        return bilingual(russian, u"Awaiting payment", u"Ожидаем оплату");
    if (status == u"PAID") {
        if (fulfilment == u"SCHEDULED")
            return bilingual(russian, u"Paid · activates later", u"Оплачено · включится позже");
        if (fulfilment == u"PARTIALLY_FULFILLED")
            return bilingual(russian, u"Paid · some scheduled options cancelled", u"Оплачено · часть отложенных опций отменена");
        if (fulfilment == u"PROCESSING")
            return bilingual(russian, u"Payment received, applying purchase", u"Оплата принята, услуга оформляется");
        // A paid order whose fulfilment is none of the three above still reads as received.
        return bilingual(russian, u"Payment received", u"Оплата принята");
    }
    if (status == u"FAILED")
        return bilingual(russian, u"Payment failed", u"Платёж не прошёл");
    // An empty or unfamiliar status ends here, so it reads as undecided and not as a failure.
    return bilingual(russian, u"Checking payment status", u"Статус платежа уточняется");
}

} // namespace mirvo
