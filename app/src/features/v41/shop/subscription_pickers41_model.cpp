/*
 * Keeps the state behind the tariff and option pickers and turns it into lists of maps that QML
 * can draw. A new tariff list, selected id or language ends in rebuild, which derives one view
 * from the tariffs, the selection and the remembered chips and then signals; the list getters
 * format that view on each read. Choosing a chip only answers a tariff id: the selected id stays
 * as it was until the owner sets it.
 */
#include "features/v41/shop/subscription_pickers41_model.h"

#include "l10n/bilingual.h"

#include <QQmlEngine>

namespace mirvo {

SubscriptionTariffPicker41Model::SubscriptionTariffPicker41Model(QObject *parent) : QObject(parent) { }

void SubscriptionTariffPicker41Model::setTariffsValue(const QVariant &value)
{
    // A variant that neither holds nor converts to the tariff list gives an empty list, which then
    // replaces the old tariffs.
    setTariffs(value.value<QList<SubscriptionTariff>>());
}

void SubscriptionTariffPicker41Model::setTariffs(const QList<SubscriptionTariff> &tariffs)
{
    m_tariffs = tariffs;
    rebuild();
}

void SubscriptionTariffPicker41Model::setSelectedId(const QString &id)
{
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    rebuild();
}

// Labels are written in the getters, so it is the signal from rebuild that makes QML read them
// again in the new language.
void SubscriptionTariffPicker41Model::setRussian(bool russian)
{
    if (russian == m_russian)
        return;
    m_russian = russian;
    rebuild();
}

void SubscriptionTariffPicker41Model::rebuild()
{
    // An empty id means no selection, so the view is asked for with nullopt and not with an id
    // that is an empty string.
    const std::optional<QString> selected = m_selectedId.isEmpty() ? std::nullopt : std::optional<QString>(m_selectedId);
    m_view = tariffPickerView41(m_tariffs, selected, m_choice);
    emit changed();
}

QVariantList SubscriptionTariffPicker41Model::categories() const
{
    QVariantList list;
    for (const TariffCategory41 &c : m_view.categories) {
        // first() needs every category to hold at least one tariff.
        const QString label
            = c.key == u"unlimited" ? bilingual(m_russian, u"Unlimited", u"Безлимит") : c.tariffs.first().groupName;
        list.append(QVariantMap {{QStringLiteral("key"), c.key}, {QStringLiteral("label"), label},
            {QStringLiteral("selected"), c.key == m_view.currentCategory}});
    }
    return list;
}

QVariantList SubscriptionTariffPicker41Model::devices() const
{
    QVariantList list;
    for (const qint64 count : m_view.deviceOptions) {
        const QString label = QString::number(count) + bilingual(m_russian, u" devices", u" устр.");
        // An empty optional never equals a count, so no chip is marked while no device count is
        // current.
        list.append(QVariantMap {{QStringLiteral("count"), count}, {QStringLiteral("label"), label},
            {QStringLiteral("selected"), m_view.currentDevices == count}});
    }
    return list;
}

QVariantList SubscriptionTariffPicker41Model::cards() const
{
    QVariantList list;
    const QLocale locale = moneyLocale41(m_russian);
    for (const SubscriptionTariff &t : m_view.cards) {
        const TariffCard41 card = tariffCard41(t, m_view.selected && m_view.selected->id == t.id, m_russian, locale);
        list.append(QVariantMap {{QStringLiteral("id"), card.id}, {QStringLiteral("title"), card.title},
            {QStringLiteral("price"), card.price}, {QStringLiteral("perMonth"), card.perMonth},
            {QStringLiteral("subtitle"), card.subtitle}, {QStringLiteral("selected"), card.selected}});
    }
    return list;
}

// The key is remembered even when no tariff answers to it. The tariff is looked up before rebuild,
// in the view the chip was shown in, but with the new choice already stored.
QString SubscriptionTariffPicker41Model::chooseCategory(const QString &key)
{
    m_choice.categoryChoice = key;
    const std::optional<QString> id = tariffForCategory41(m_view, key, m_choice);
    rebuild();
    return id.value_or(QString());
}

QString SubscriptionTariffPicker41Model::chooseDevices(qint64 count)
{
    const std::optional<QString> id = tariffForDevices41(m_view, count);
    // Unlike a category, a count without a tariff is not remembered, so the view stays unchanged.
    if (!id)
        return {};
    m_choice.deviceChoice = count;
    rebuild();
    return *id;
}

SubscriptionOptionPicker41Model::SubscriptionOptionPicker41Model(QObject *parent) : BilingualState(parent) { }

void SubscriptionOptionPicker41Model::setProductsValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QList<SubscriptionOptionProduct>>()) {
        setProducts(value.value<QList<SubscriptionOptionProduct>>());
        return;
    }
    // QML hands a list of a registered type on as a list of its values.
    QList<SubscriptionOptionProduct> products;
    // Elements of another type are dropped, so the indices handed out later count only the
    // products kept.
    for (const QVariant &element : value.toList())
        if (element.canConvert<SubscriptionOptionProduct>())
            products.append(element.value<SubscriptionOptionProduct>());
    setProducts(products);
}

void SubscriptionOptionPicker41Model::setProducts(const QList<SubscriptionOptionProduct> &products)
{
    m_products = products;
    emit changed();
}

QVariantList SubscriptionOptionPicker41Model::groups() const
{
    QVariantList list;
    for (const OptionGroup41 &g : optionGroups41(m_products, russian())) {
        QVariantList products;
        // The index points into m_products and not into the group, so QML can pass it to product
        // as it is. It holds until the products are replaced.
        for (const int index : g.products)
            products.append(QVariantMap {{QStringLiteral("index"), index}, {QStringLiteral("name"), m_products[index].name}});
        list.append(QVariantMap {{QStringLiteral("kind"), g.kind}, {QStringLiteral("icon"), g.icon},
            {QStringLiteral("title"), g.title}, {QStringLiteral("products"), products}});
    }
    return list;
}

QVariant SubscriptionOptionPicker41Model::product(int index) const
{
    if (index < 0 || index >= m_products.size())
        return {};
    return QVariant::fromValue(m_products[index]);
}

Shop41Rules *Shop41Rules::create(QQmlEngine *engine, QJSEngine *)
{
    // The engine becomes the parent and so deletes the rules with itself.
    return new Shop41Rules(engine);
}

} // namespace mirvo
