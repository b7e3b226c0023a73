#pragma once

// The purchase pickers' C++ side for QML: the tariff picker's state (the user's last chips) with
// what it shows, the option picker's groups, and the grid and swipe rules as a singleton.

#include "features/v41/shop/subscription_pickers41.h"
#include "ui/bilingual_state.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

// The tariff picker's state. `tariffs` holds a QList<SubscriptionTariff>, handed on from the
// owner's C++ untouched.
class SubscriptionTariffPicker41Model : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant tariffs READ tariffsValue WRITE setTariffsValue NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY changed)
    Q_PROPERTY(bool russian READ russian WRITE setRussian NOTIFY changed)
    // [{key, label, selected}] in group order; shown only with two or more.
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(bool categoryChips READ categoryChips NOTIFY changed)
    // [{count, label, selected}] ascending; shown only in "unlimited" with two or more.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(bool deviceChips READ deviceChips NOTIFY changed)
    // [{id, title, price, perMonth, subtitle, selected}], shortest first.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
    explicit SubscriptionTariffPicker41Model(QObject *parent = nullptr);

    QVariant tariffsValue() const { return QVariant::fromValue(m_tariffs); }
    void setTariffsValue(const QVariant &value);
    void setTariffs(const QList<SubscriptionTariff> &tariffs);
    QString selectedId() const { return m_selectedId; }
    void setSelectedId(const QString &id);
    bool russian() const { return m_russian; }
    void setRussian(bool russian);

    QVariantList categories() const;
    bool categoryChips() const { return m_view.categoryChips; }
    QVariantList devices() const;
    bool deviceChips() const { return m_view.deviceChips; }
    QVariantList cards() const;

    // A chip was chosen: remembers it and answers the tariff id to select (empty: none).
    Q_INVOKABLE QString chooseCategory(const QString &key);
    Q_INVOKABLE QString chooseDevices(qint64 count);

signals:
    void changed();

private:
    void rebuild();

    QList<SubscriptionTariff> m_tariffs;
    QString m_selectedId;
    bool m_russian = false;
    TariffPickerChoice41 m_choice;
    TariffPickerView41 m_view;
};

// The option picker's groups. `products` holds a QList<SubscriptionOptionProduct>.
class SubscriptionOptionPicker41Model : public mirvo::BilingualState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant products READ productsValue WRITE setProductsValue NOTIFY changed)
    // [{kind, icon, title, products: [{index, name}]}]
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)

public:
    explicit SubscriptionOptionPicker41Model(QObject *parent = nullptr);

    QVariant productsValue() const { return QVariant::fromValue(m_products); }
    void setProductsValue(const QVariant &value);
    void setProducts(const QList<SubscriptionOptionProduct> &products);
    QVariantList groups() const;

    // The product at that index, for the owner's callback.
    Q_INVOKABLE QVariant product(int index) const;

private:
    QList<SubscriptionOptionProduct> m_products;
};

class Shop41Rules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Shop41Rules *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE int tariffColumns(double width) const { return tariffGridColumns41(width); }
    Q_INVOKABLE int optionColumns(double width) const { return optionGridColumns41(width); }
    Q_INVOKABLE double cardWidth(double width, int columns) const { return gridCardWidth41(width, columns); }
    Q_INVOKABLE bool swipeGoesBack(double dragDx) const { return swipeGoesBack41(dragDx); }

private:
    using QObject::QObject;
};

} // namespace mirvo

Q_DECLARE_METATYPE(QList<mirvo::SubscriptionTariff>)
Q_DECLARE_METATYPE(mirvo::SubscriptionOptionProduct)
Q_DECLARE_METATYPE(QList<mirvo::SubscriptionOptionProduct>)
