// The shop page's life, its loading, the choice of what to buy and the quote.
#include "features/v41/shop/subscription_shop41_page.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/json.h"
#include "data/api_client.h"
#include "data/http_client.h"
#include "domain/subscription_purchase_policy.h"
#include "features/v41/shell/shell41_nav.h"
#include "features/v41/shop/settled_task.h"
#include "features/v41/shop/subscription_pickers41_model.h"
#include "l10n/bilingual.h"

#include <QLocale>

#include <algorithm>
#include <utility>

namespace mirvo {

namespace {

// m_selection holds one of three forms: "renew", "tariff:" and an id, or "option:" with a kind, a
// colon and an id. _basket takes them apart again, so a change of form has to be made in both
// places.
const QString renewKey = QStringLiteral("renew");
const QString tariffPrefix = QStringLiteral("tariff:");
const QString optionPrefix = QStringLiteral("option:");

// The page's back step on the shell's navigation. A named type, so that the page can tell its own
// step from another page's before it removes it.
struct ShopBackStep {
    // Becomes null when the page is destroyed; the step then answers false instead of calling into
    // a dead page.
    QPointer<SubscriptionShop41PageState> page;
    bool operator()() const { return page && page->_backFromQuote(); }
};

} // namespace

// Turns the catalogue's selectable items into the product type that the config's sell options use,
// so that both sources can be searched and shown alike. It goes through JSON because fromJson
// builds the product. Eligibility is written as "both" since selectable() has already decided, and
// a price the catalogue leaves out becomes 0.
QList<SubscriptionOptionProduct> selectableOptionProducts(const SubscriptionOptionCatalog &catalog)
{
    QList<SubscriptionOptionProduct> products;
    for (const CatalogOptionProduct &item : catalog.items) {
        if (!item.selectable())
            continue;
        Json object = Json::object();
        object["id"] = item.productId.toStdString();
        object["kind"] = item.kind.toStdString();
        object["name"] = item.name.toStdString();
        object["currency"] = item.currency.toStdString();
        object["price"] = item.price.value_or(0);
        object["eligibility"] = "both";
        products.append(SubscriptionOptionProduct::fromJson(object));
    }
    return products;
}

SubscriptionShop41PageState::SubscriptionShop41PageState(QObject *parent)
    : BilingualState(parent), m_promo(new TextFieldController({}, this)), m_amount(new TextFieldController({}, this))
{ }

// The alive flag falls first, so that a coroutine resuming later sees it through its own copy and
// leaves the members alone. The back step can still be recognised here, because a QPointer to this
// page is cleared only in QObject's destructor, which runs after this one.
SubscriptionShop41PageState::~SubscriptionShop41PageState()
{
    *m_alive = false;
    removeBackStep();
    if (m_checkout)
        m_checkout->dispose();
    // A confirmation waiting for the payment page ends with the page.
    emit paymentPageGone();
}

// Takes effect once; later calls are ignored and their page is dropped. The defaults are filled in
// before _load runs, because it calls purchasesEnabled and passes the clock on without testing
// either.
void SubscriptionShop41PageState::start(SubscriptionShop41Page page)
{
    if (m_started)
        return;
    m_page = std::move(page);
    if (!m_page.purchasesEnabled)
        m_page.purchasesEnabled = &SubscriptionPurchasePolicy::enabled;
    if (!m_page.clock)
        m_page.clock = Clock::system();
    m_started = true;
    m_changingTariff = m_page.tariffId.has_value();
    installBackStep();
    runDetached(_load(), "loading the shop");
}

void SubscriptionShop41PageState::setNav(Shell41Nav *nav)
{
    if (m_page.nav == nav)
        return;
    // The step leaves the old navigation before the pointer changes, since afterwards
    // removeBackStep could no longer reach it.
    removeBackStep();
    m_page.nav = nav;
    installBackStep();
}

void SubscriptionShop41PageState::installBackStep()
{
    if (m_page.nav)
        m_page.nav->backInterceptor = ShopBackStep {this};
}

// Clears the interceptor only when it is this page's own step. target gives null for a callable of
// another type, and the pointer comparison tells two shop pages apart, so a page that closes late
// does not remove the step of the one that replaced it.
void SubscriptionShop41PageState::removeBackStep()
{
    if (!m_page.nav)
        return;
    const auto *step = m_page.nav->backInterceptor.target<ShopBackStep>();
    if (step && step->page == this)
        m_page.nav->backInterceptor = nullptr;
}

bool SubscriptionShop41PageState::_busy() const
{
    return m_confirming || (m_checkout && m_checkout->busy());
}

// Builds the checkout controller for one account and retires the previous one, so each load that
// gets this far starts with a fresh controller. The api pointer is captured raw and has to outlive
// the calls made through it, while the token is a copy taken now.
void SubscriptionShop41PageState::makeController(const QString &accountId)
{
    if (m_checkout)
        m_checkout->dispose();
    // The functions only start calls that take their arguments by value: none of them may
    // outlive what it captured.
    const QPointer<SubscriptionShop41PageState> self(this);
    ApiClient *api = m_page.api;
    const QString token = m_page.token;
    const auto onPaid = m_page.onPaid;
    m_checkout = std::make_unique<SubscriptionCheckoutController>(
        accountId,
        [self](SubscriptionPurchase purchase) -> QCoro::Task<SubscriptionPurchasePreview> {
            if (!self)
                return []() -> QCoro::Task<SubscriptionPurchasePreview> {
                    // Thrown inside a coroutine, the error reaches the controller when it awaits
                    // the task, like a failed request. The co_return below is never reached but is
                    // what makes the lambda a coroutine.
                    throw StateError(QStringLiteral("The shop has closed"));
                    co_return SubscriptionPurchasePreview {};
                }();
            return self->loadQuote(std::move(purchase));
        },
        [api, token](SubscriptionCheckoutIntent intent) { return api->createSubscriptionCheckout(std::move(intent), token); },
        [api, token](QString id) { return api->subscriptionPayment(std::move(id), token); },
        [onPaid, accountId]() -> QCoro::Task<void> {
            // Without an onPaid callback the controller still needs a task to await, so it gets
            // one that ends at once.
            if (onPaid)
                return onPaid(accountId);
            return []() -> QCoro::Task<void> { co_return; }();
        },
        m_page.clock);
    connect(m_checkout.get(), &SubscriptionCheckoutController::changed, this, &SubscriptionShop41PageState::notify);
}

QCoro::Task<SubscriptionPurchasePreview> SubscriptionShop41PageState::loadQuote(SubscriptionPurchase purchase)
{
    // The balance is read with every quote, so that the balance method shows what it covers.
    auto quote = settle(m_page.api->previewSubscriptionPurchase(std::move(purchase), m_page.token));
    auto balance = _refreshBalance();
    Settled<SubscriptionPurchasePreview> priced = co_await std::move(quote);
    co_await std::move(balance);
    // A failed quote carries neither the server's message nor its code: the page shows the
    // generic text.
    if (priced.error)
        throw StateError(QStringLiteral("The purchase could not be priced"));
    co_return std::move(*priced.value);
}

void SubscriptionShop41PageState::retry()
{
    // _load sets m_loading before its first await, so a second tap during a load does nothing.
    if (!m_loading)
        runDetached(_load(), "loading the shop");
}

// Loads profile, config and tariffs together, then the option data if needed, builds the checkout
// controller and applies the selection the page was opened with. After an await, the local copy of
// the alive flag is tested before members are touched, since the page may be gone. Failures end up
// in m_error, and m_loading falls on both paths.
QCoro::Task<void> SubscriptionShop41PageState::_load()
{
    const auto alive = m_alive;
    m_loading = true;
    m_error = nullptr;
    notify();
    std::exception_ptr failure;
    try {
        m_purchasesEnabled = m_page.purchasesEnabled();
        if (m_purchasesEnabled) {
            if (!m_page.api)
                throw StateError(QStringLiteral("No panel client"));
            ApiClient *api = m_page.api;
            const QString token = m_page.token;
            // The calls run side by side. Being settled, each is awaited to its end even when
            // another failed, and only then is the first failure thrown.
            auto profileCall = settle(api->me(token));
            auto configCall = settle(api->subscriptionPublicConfig(token));
            std::optional<QCoro::Task<Settled<QList<SubscriptionTariff>>>> tariffsCall;
            if (!m_page.optionMode)
                tariffsCall.emplace(settle(api->subscriptionTariffs(token)));
            Settled<Json> profile = co_await std::move(profileCall);
            Settled<SubscriptionPublicConfig> config = co_await std::move(configCall);
            Settled<QList<SubscriptionTariff>> tariffs;
            // Option mode asks for no tariffs, so an empty list stands in as a successful answer
            // for firstFailure and take().
            tariffs.value.emplace();
            if (tariffsCall) {
                Settled<QList<SubscriptionTariff>> answered = co_await std::move(*tariffsCall);
                tariffs = std::move(answered);
            }
            if (!*alive)
                co_return;
            if (const std::exception_ptr first = firstFailure(profile, config, tariffs))
                std::rethrow_exception(first);

            m_config = config.take();
            // Only an empty field is filled, so a retry keeps an amount the user has typed. The C
            // locale writes a point as the decimal sign whatever the language.
            if (m_page.topUpMode && m_amount->text().isEmpty() && m_config->defaultCurrency == u"RUB" && m_config->minTopupRub)
                m_amount->setText(QLocale::c().toString(*m_config->minTopupRub, 'g', QLocale::FloatingPointShortest));
            m_tariffs = tariffs.take();

            if (m_page.optionMode) {
                if (m_config->subscriptionOptionSelectionEnabled) {
                    auto catalogCall = api->subscriptionOptionCatalog(token);
                    SubscriptionOptionCatalog catalog = co_await catalogCall;
                    if (!*alive)
                        co_return;
                    if (catalog.historySyncRequired) {
                        // Reading the account's options brings the server's option history up
                        // to date; the catalogue is asked once more after it.
                        auto optionsCall = api->subscriptionOptions(token);
                        co_await optionsCall;
                        auto againCall = api->subscriptionOptionCatalog(token);
                        SubscriptionOptionCatalog again = co_await againCall;
                        catalog = std::move(again);
                        if (catalog.historySyncRequired)
                            throw StateError(QStringLiteral("Option history requires support"));
                    }
                    if (!*alive)
                        co_return;
                    m_catalogOptions = selectableOptionProducts(catalog);
                } else {
                    auto subscriptionCall = api->subscription(token);
                    const Json subscription = co_await subscriptionCall;
                    if (!*alive)
                        co_return;
                    // Without the catalogue, the config's sell options are offered instead, and
                    // this context decides which of them fit the subscription.
                    m_optionContext = SubscriptionOptionContext::fromJson(subscription, m_page.clock->nowUtc());
                }
            }

            const Json &answer = *profile.value;
            const Json *id = answer.is_object() ? jsonMember(answer, "id") : nullptr;
            // An id that is missing or not a string, such as a number, fails the load, because the
            // controller is bound to the account id.
            if (!id || !id->is_string())
                throw StateError(QStringLiteral("The account profile has no id"));
            // Has to come before the option branch below, which prices its basket through this
            // controller.
            makeController(fromStdString(id->get<std::string>()));

            if (m_page.tariffId) {
                const QString &wanted = *m_page.tariffId;
                // A tariff given at opening is selected but not yet priced. One missing from the
                // list leaves the selection as it was and raises the unavailable flag; in option
                // mode the list is empty, so that is always the outcome.
                const bool known = std::any_of(
                    m_tariffs.cbegin(), m_tariffs.cend(), [&](const SubscriptionTariff &t) { return t.id == wanted; });
                if (known)
                    m_selection = tariffPrefix + wanted;
                else
                    m_selectionUnavailable = true;
            }
            if (m_page.option) {
                const std::optional<SubscriptionOptionProduct> offered = offeredOption(m_page.option->kind, m_page.option->id);
                if (!offered) {
                    m_selectionUnavailable = true;
                } else {
                    m_selection = optionPrefix + offered->kind + u':' + offered->id;
                    const std::optional<SubscriptionPurchase> basket = _basket();
                    if (basket) {
                        // Shows the selected option while its price is still being fetched;
                        // m_loading stays true until the quote has ended.
                        notify();
                        SubscriptionCheckoutController *checkout = m_checkout.get();
                        co_await checkout->loadPreview(*basket);
                        if (!*alive)
                            co_return;
                    }
                }
            }
            // Runs on its own, so the page leaves its loading state without waiting for the
            // renewal price.
            if (_showRenewal())
                runDetached(_loadRenewalPrice(), "pricing the renewal");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure)
        m_error = failure;
    m_loading = false;
    notify();
}

// Once the catalogue is loaded it alone decides: a product missing there is not looked for in the
// config. Otherwise the product must be among the sell options and fit the subscription, and while
// config or context is absent nothing is offered.
std::optional<SubscriptionOptionProduct> SubscriptionShop41PageState::offeredOption(const QString &kind, const QString &id) const
{
    if (m_catalogOptions) {
        for (const SubscriptionOptionProduct &product : *m_catalogOptions)
            if (product.id == id && product.kind == kind)
                return product;
        return std::nullopt;
    }
    if (!m_config || !m_optionContext)
        return std::nullopt;
    for (const SubscriptionOptionProduct &product : m_config->sellOptions)
        if (product.id == id && product.kind == kind && product.availableFor(*m_optionContext))
            return product;
    return std::nullopt;
}

// Follows the same rule as offeredOption, so a product listed here is also found there.
QList<SubscriptionOptionProduct> SubscriptionShop41PageState::choiceOptions() const
{
    if (m_catalogOptions)
        return *m_catalogOptions;
    QList<SubscriptionOptionProduct> offered;
    if (!m_config || !m_optionContext)
        return offered;
    for (const SubscriptionOptionProduct &product : m_config->sellOptions)
        if (product.availableFor(*m_optionContext))
            offered.append(product);
    return offered;
}

bool SubscriptionShop41PageState::_showRenewal() const
{
    return !m_page.topUpMode && !m_page.optionMode && !m_renewalUnavailable && m_config && m_config->tariffRenewalEnabled;
}

// Prices the renewal for its card, apart from the checkout controller's quote. The old quote and
// error are dropped first, so a stale price is not shown while the new one loads.
QCoro::Task<void> SubscriptionShop41PageState::_loadRenewalPrice()
{
    if (!m_page.api)
        co_return;
    const auto alive = m_alive;
    // Copied before the await, so the answer is judged by what was asked and not by the switch's
    // state when it arrives.
    const bool withExtras = m_renewIncludeExtras;
    m_renewalLoading = true;
    m_renewalQuote.reset();
    m_renewalError = nullptr;
    notify();
    std::exception_ptr failure;
    std::optional<SubscriptionPurchasePreview> quote;
    try {
        auto pending = m_page.api->previewSubscriptionPurchase(SubscriptionPurchase::renewal(withExtras), m_page.token);
        SubscriptionPurchasePreview priced = co_await pending;
        quote = std::move(priced);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (quote) {
        m_renewalQuote = quote;
        // A quote without extras cannot tell whether there are any, so the flag then keeps its
        // last value.
        if (withExtras)
            m_renewalHasExtras = !quote->renewalExtras.isEmpty() || quote->extrasAmount.value_or(0) > 0;
    } else {
        // Extras the server cannot renew hide the renewal card; the plan list stays.
        bool refused = false;
        try {
            std::rethrow_exception(failure);
        } catch (const HttpClientError &e) {
            refused = e.statusCode() == 400;
        } catch (...) {
        }
        // For example, status 400 with extras hides the card, while 400 without them, or 500 in
        // either case, leaves it in place with the error.
        m_renewalUnavailable = withExtras && refused;
        m_renewalError = failure;
    }
    m_renewalLoading = false;
    notify();
}

// Makes the key the current choice and drops the controller's old quote, so that a price cannot
// stay beside another product. The promo code goes only when the key changes; choosing the same
// product again keeps it.
void SubscriptionShop41PageState::_select(const QString &key)
{
    if (m_checkout)
        m_checkout->clearSelection();
    m_selectionUnavailable = false;
    m_quoteStale = false;
    if (m_selection != key)
        m_promo->clear();
    m_selection = key;
    notify();
}

// The pointer leads into m_tariffs and is valid only until the next load replaces that list. It is
// null when nothing is selected, when the selection is not a tariff, or when the id is no longer
// listed.
const SubscriptionTariff *SubscriptionShop41PageState::selectedTariff() const
{
    if (!m_selection || !m_selection->startsWith(tariffPrefix))
        return nullptr;
    const QString id = m_selection->mid(tariffPrefix.size());
    for (const SubscriptionTariff &tariff : m_tariffs)
        if (tariff.id == id)
            return &tariff;
    return nullptr;
}

// Turns the selection into a purchase that can be priced, or none when nothing is selected or the
// product is no longer listed. The promo text goes along with renewals and with tariffs that
// accept codes; options go without it.
std::optional<SubscriptionPurchase> SubscriptionShop41PageState::_basket() const
{
    if (!m_selection)
        return std::nullopt;
    const QString promo = m_promo->text();
    if (*m_selection == renewKey)
        return SubscriptionPurchase::renewal(m_renewIncludeExtras, promo);
    if (const SubscriptionTariff *tariff = selectedTariff()) {
        if (tariff->promoCodesDisabled)
            return SubscriptionPurchase::tariff(tariff->id);
        return SubscriptionPurchase::tariff(tariff->id, promo);
    }
    if (m_selection->startsWith(optionPrefix)) {
        const QString rest = m_selection->mid(optionPrefix.size());
        // The first colon ends the kind, so an id may contain colons but a kind may not:
        // "option:k:a:b" gives kind "k" and id "a:b".
        const qsizetype colon = rest.indexOf(u':');
        if (colon < 0)
            return std::nullopt;
        const QString kind = rest.left(colon);
        const QString id = rest.mid(colon + 1);
        const QList<SubscriptionOptionProduct> &products = m_catalogOptions ? *m_catalogOptions : m_config ? m_config->sellOptions : QList<SubscriptionOptionProduct> {};
        for (const SubscriptionOptionProduct &product : products)
            if (product.kind == kind && product.id == id)
                return SubscriptionPurchase::option(kind, id);
    }
    return std::nullopt;
}

// Only marks the tariff, while previewTariff also asks for its price. Nothing changes while a
// checkout is busy.
void SubscriptionShop41PageState::selectTariff(const QString &id)
{
    if (!_busy() && !id.isEmpty())
        _select(tariffPrefix + id);
}

void SubscriptionShop41PageState::previewTariff(const QString &id)
{
    runDetached(_previewTariff(id), "pricing a tariff");
}

// The id is taken by value because a coroutine outlives its caller's reference. The controller
// exists only after a load has got as far as the profile, and until then the call does nothing.
QCoro::Task<void> SubscriptionShop41PageState::_previewTariff(QString id)
{
    if (!m_checkout || _busy() || id.isEmpty())
        co_return;
    _select(tariffPrefix + id);
    const std::optional<SubscriptionPurchase> basket = _basket();
    if (!basket)
        co_return;
    SubscriptionCheckoutController *checkout = m_checkout.get();
    co_await checkout->loadPreview(*basket);
}

void SubscriptionShop41PageState::chooseOption(const QVariant &product)
{
    // QML may pass any value, so one that is not a product is ignored before the current selection
    // is touched.
    if (!m_checkout || _busy() || !product.canConvert<SubscriptionOptionProduct>())
        return;
    const auto chosen = product.value<SubscriptionOptionProduct>();
    _select(optionPrefix + chosen.kind + u':' + chosen.id);
    if (const std::optional<SubscriptionPurchase> basket = _basket())
        runDetached(m_checkout->loadPreview(*basket), "pricing an option");
}

void SubscriptionShop41PageState::toggleChangePlan()
{
    if (_busy())
        return;
    m_changingTariff = !m_changingTariff;
    notify();
}

void SubscriptionShop41PageState::setIncludeExtras(bool include)
{
    // Refused while a renewal price is loading, so the switch cannot move away from the quote
    // being fetched.
    if (_busy() || m_renewalLoading || include == m_renewIncludeExtras)
        return;
    m_renewIncludeExtras = include;
    runDetached(_loadRenewalPrice(), "pricing the renewal");
}

// Needs the card's price to have arrived. That quote is not reused: the controller fetches its
// own, and as _select clears the promo code on a change of product, the first one is asked without
// a code.
void SubscriptionShop41PageState::renew()
{
    if (_busy() || !m_renewalQuote)
        return;
    _select(renewKey);
    runDetached(_refreshQuote(), "pricing the renewal");
}

void SubscriptionShop41PageState::retryRenewal()
{
    if (!_busy())
        runDetached(_loadRenewalPrice(), "pricing the renewal");
}

void SubscriptionShop41PageState::promoEdited()
{
    // Only the first edit after a quote signals; further typing changes nothing the page has not
    // been told.
    if (m_quoteStale)
        return;
    m_quoteStale = true;
    notify();
}

void SubscriptionShop41PageState::calculate()
{
    runDetached(_refreshQuote(), "pricing the purchase");
}

QCoro::Task<void> SubscriptionShop41PageState::_refreshQuote()
{
    if (!m_checkout || _busy())
        co_return;
    const std::optional<SubscriptionPurchase> basket = _basket();
    if (!basket)
        co_return;
    // Cleared before the request and not after it, so an edit made while the price loads marks the
    // coming quote as stale again.
    m_quoteStale = false;
    notify();
    SubscriptionCheckoutController *checkout = m_checkout.get();
    co_await checkout->loadPreview(*basket);
}

void SubscriptionShop41PageState::closeQuote()
{
    if (!_busy())
        _closeQuote();
}

// Skips the busy test, which closeQuote makes for the user's own tap. m_selection is left as it
// is; only the controller's selection and quote go.
void SubscriptionShop41PageState::_closeQuote()
{
    m_promo->clear();
    m_quoteStale = false;
    m_error = nullptr;
    if (m_checkout)
        m_checkout->clearSelection();
    notify();
}

// True means the page has used up the back step. During a confirmation, or while the controller is
// busy with a selection, it is swallowed without closing anything; with a quote open it closes the
// quote; otherwise false is answered.
bool SubscriptionShop41PageState::_backFromQuote()
{
    if (m_confirming)
        return true;
    if (m_checkout && m_checkout->busy() && m_selection)
        return true;
    if (!m_checkout || !m_checkout->preview())
        return false;
    _closeQuote();
    return true;
}

// Tries three sources in order: the words of noServiceText, the "message" string in an HTTP
// error's body, then the generic sentence. A blank message counts as none, and errors of other
// types fall through to the generic text, as does a null one that noServiceText has no words for.
QString shop41ErrorText(const std::exception_ptr &error, bool russian)
{
    if (std::optional<QString> words = noServiceText(error, russian))
        return *words;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const HttpClientError &e) {
            const std::optional<Json> body = apiErrorBody(e);
            const Json *message = body && body->is_object() ? jsonMember(*body, "message") : nullptr;
            if (message && message->is_string()) {
                const QString text = fromStdString(message->get<std::string>());
                if (!text.trimmed().isEmpty())
                    return text;
            }
        } catch (...) {
        }
    }
    return bilingual(russian, u"The request failed. Check again.", u"Не удалось выполнить запрос. Повторите проверку.");
}

QString SubscriptionShop41PageState::_message(const std::exception_ptr &error) const
{
    return shop41ErrorText(error, russian());
}

} // namespace mirvo
