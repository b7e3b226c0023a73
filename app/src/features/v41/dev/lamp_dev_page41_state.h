#pragma once

// The lamp tuning page behind its sliders: one working copy of the lamp configuration, live in
// the process-wide store on every move and written to the settings when a slider is let go and on
// a reset. A running lamp takes it at its next flicker episode.

#include "domain/lamp_config.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class AppPreferences;

// The keys a slider position changes, as the page's rows set them: the position snapped to the
// row's step; "attMax" also sets attMin to half of it (at least 1), "dipMax" pulls dipMin down
// to it, "durMax" sets both ends of the duration. Unknown rows change nothing.
Json lampDev41Changes(const QString &row, double position, const LampConfig &current);
// The pause range: both ends rounded to tens.
Json lampDev41PauseChanges(double start, double end);

class LampDevPage41State : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The working copy, key → value (unclamped to the sliders' ranges).
    Q_PROPERTY(QVariantMap config READ config NOTIFY configChanged)
    // "Copy JSON" was pressed less than 1.5 s ago.
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    explicit LampDevPage41State(QObject *parent = nullptr);

    // The settings it writes to; the working copy starts as the configuration in force.
    void attach(AppPreferences *prefs);

    QVariantMap config() const;
    bool copied() const { return m_copied; }
    const LampConfig &working() const { return m_c; }
    static constexpr int kCopiedMs = 1500;

    // A slider of `row` moved to `position`.
    Q_INVOKABLE void move(const QString &row, double position);
    Q_INVOKABLE void movePause(double start, double end);
    // A slider was let go: the working copy goes to the settings, not waited for.
    Q_INVOKABLE void save();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void copy();

    QCoro::Task<void> resetAsync();

signals:
    void configChanged();
    void copiedChanged();

private:
    void apply(const Json &changes);

    AppPreferences *m_prefs = nullptr;
    LampConfig m_c;
    bool m_copied = false;
    QTimer m_copiedTimer;
};

} // namespace mirvo
