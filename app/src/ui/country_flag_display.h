#pragma once

// What CountryFlagDisplay.qml shows for a country code: the round flag picture, the app's own EU
// picture, the given emoji, or nothing (the square stays empty).

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

struct FlagDisplay {
    enum class Kind { picture, emoji, none };
    Kind kind = Kind::none;
    QUrl picture;
    QString emoji;
    bool operator==(const FlagDisplay &) const = default;
};

// `assetsRoot` holds "assets/"; a code without a picture there shows the emoji like no code.
// Asked on the GUI thread (it remembers which pictures exist).
FlagDisplay countryFlagDisplay(
    const std::optional<QString> &isoCode, const std::optional<QString> &emoji, const QString &assetsRoot);

class Flags41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Flags41(QObject *parent = nullptr);

    // {"kind": "picture" | "emoji" | "none", "picture": url, "emoji": text}; empty texts count as none.
    Q_INVOKABLE QVariantMap display(const QString &isoCode, const QString &emoji) const;
    Q_INVOKABLE QString emojiFromIsoCode(const QString &code) const;
    Q_INVOKABLE QString isoFromText(const QString &text) const;
    Q_INVOKABLE QString titleWithoutLeadingFlag(const QString &title) const;
};

} // namespace mirvo
