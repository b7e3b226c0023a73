#pragma once

// What the home page shows around the texts of the model: the lamp target and the mascot's pose
// per state, the tiles, the action row, the subscription card and the uptime. The QML page binds
// to these through the singleton `Home41` and decides nothing itself.

#include "features/v41/home/home41_rules.h"
#include "ui/lamp_model.h"
#include "ui/theme41.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

class AppL10n;

std::optional<Home41State> home41StateFromName(const QString &name);
LampState home41LampTarget(Home41State state, bool switching);
QString home41Pose(Home41State state, bool switching);
QString home41StatusIcon(Home41State state);

struct Tile41Item {
    QString icon;
    double stroke;
    QString title; // spoken only
    QString value;
    std::optional<QRgb> color;
    std::optional<QString> note; // spoken only
};

struct Tile41Inputs {
    QString pingText;
    Tile41Level pingLevel = Tile41Level::normal;
    std::optional<QString> memText;
    Tile41Level memLevel = Tile41Level::normal;
    QString downText;
    QString upText;
};
// Ping, memory (only with a memory text), download, upload.
QList<Tile41Item> tile41Items(const AppL10n &l10n, const Tile41Inputs &in, const Pal41 &pal);

enum class Sub41CardStatus { none, active, expired };
struct Sub41Card {
    QString title;
    std::optional<QString> detail;
    bool alert;
    bool endsSoon;
    bool showTitleCompact; // the compact card keeps its title only when it ends soon or has no detail
};
Sub41Card sub41Card(const AppL10n &l10n, Sub41CardStatus status, const std::optional<QDateTime> &until,
                    const QDateTime &now);

// Milliseconds until the glow's pulse (1 - cos(angle)) / 2, at `angle` radians into its breath,
// has moved by `step` from where it is (up while the angle's half turn rises, down after it), or
// reaches the turn it is heading for first.
double pulseStepMs(double angle, double step, double breathMs = 4000);

class Home41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Home41 *create(QQmlEngine *, QJSEngine *);

    // A LampController target for a home state name ("off", "on", …).
    Q_INVOKABLE int lampTarget(const QString &state, bool switching) const;
    Q_INVOKABLE QString pose(const QString &state, bool switching) const;
    Q_INVOKABLE QString statusIcon(const QString &state) const;
    // {ring, fill, icon, bubble, iconName, iconSize, iconStroke}
    Q_INVOKABLE QVariantMap powerLook(const QString &state, mirvo::Pal41Colors *pal) const;
    // "03:07:09" since `start` (a date-time); "00:00:00" without one.
    Q_INVOKABLE QString uptime(const QVariant &start) const;
    // The tiles as maps {icon, stroke, title, value, color, hasColor, label}.
    Q_INVOKABLE QVariantList tiles(const QString &pingText, const QString &pingLevel, const QVariant &memText,
                                   const QString &memLevel, const QString &downText, const QString &upText,
                                   mirvo::Pal41Colors *pal) const;
    // {title, detail, alert, endsSoon, showTitleCompact, icon}; status "none", "active", "expired".
    Q_INVOKABLE QVariantMap card(const QString &status, const QVariant &until) const;
    // Buttons of the action row as maps {kind, label, icon, fit, tap, keepFocusable}; tap is one of
    // "power", "change", "servers", "renew", "signIn", "turnOff", "dismissError" or "" (disabled).
    Q_INVOKABLE QVariantList actions(const QString &act, const QString &state, bool switching,
                                     bool switchSearching) const;
    // The line naming the server mode; in the compact tier only the manual choice is named (the
    // Mode page promises that label), "" otherwise.
    Q_INVOKABLE QString modeLine(const QString &serverMode, bool compact = false) const;
    // {text, good}: the internet verdict, or an empty map when unknown.
    Q_INVOKABLE QVariantMap verdict(const QVariant &internetOk) const;
    Q_INVOKABLE QString mascotLabel() const;
    // The parts around the first " → ", or an empty list when there is none.
    Q_INVOKABLE QStringList arrowParts(const QString &text) const;
    Q_INVOKABLE QString spoken(const QString &text) const;
    Q_INVOKABLE double pulseStepMs(double angle, double step) const { return mirvo::pulseStepMs(angle, step); }
};

} // namespace mirvo
