/*
 * Gives the TV page its texts and lets its script callbacks run one at a time. `apply` raises busy
 * and calls the callback; a plain result lowers it at once, while a promise is chained to
 * TvVpnApps41Settle, whose methods lower it on settling. Every way out after busy is raised has to
 * lower it, or later callbacks would be dropped.
 */
#include "features/v41/tv/tv_vpn_apps41_state.h"

#include "l10n/app_l10n.h"

#include <QJSEngine>

namespace mirvo {

// The two ends of a pending callback's promise. Its methods are what the promise calls, so they
// are public to the script engine; the state itself offers no such entry points.
class TvVpnApps41Settle : public QObject {
    Q_OBJECT
public:
    // Being a child of the state, the helper dies with it, so m_state stays valid; having a parent
    // also keeps the script engine from taking ownership in newQObject.
    explicit TvVpnApps41Settle(TvVpnApps41State *state) : QObject(state), m_state(state) { }

    Q_INVOKABLE QJSValue fulfilled(const QJSValue &value)
    {
        m_state->setBusy(false);
        // Handed on so that the promise `apply` answered resolves to the callback's own value.
        return value;
    }
    Q_INVOKABLE void rejected(const QJSValue &reason)
    {
        m_state->setBusy(false);
        // Thrown from a promise reaction, this rejects the promise `apply` answered.
        if (QJSEngine *engine = qjsEngine(m_state))
            engine->throwError(reason);
    }

private:
    TvVpnApps41State *m_state;
};

TvVpnApps41State::TvVpnApps41State(QObject *parent)
    : QObject(parent)
    , m_settle(new TvVpnApps41Settle(this))
{
}

QString TvVpnApps41State::title() const { return AppL10n::of()->tvAppsTitle(); }
QString TvVpnApps41State::back() const { return AppL10n::of()->tvAppsBack(); }
QString TvVpnApps41State::disableFor() const { return AppL10n::of()->tvAppsDisableFor(); }
QString TvVpnApps41State::disableForText() const { return AppL10n::of()->tvAppsDisableForText(); }
QString TvVpnApps41State::enableFor() const { return AppL10n::of()->tvAppsEnableFor(); }
QString TvVpnApps41State::enableForText() const { return AppL10n::of()->tvAppsEnableForText(); }
QString TvVpnApps41State::showSystemApps() const { return AppL10n::of()->tvAppsShowSystem(); }
QString TvVpnApps41State::installedApps() const { return AppL10n::of()->tvAppsInstalled(); }
QString TvVpnApps41State::loading() const { return AppL10n::of()->tvAppsLoading(); }
QString TvVpnApps41State::noApps() const { return AppL10n::of()->tvAppsNoMatch(); }
QString TvVpnApps41State::refresh() const { return AppL10n::of()->tvAppsRefresh(); }
QString TvVpnApps41State::retry() const { return AppL10n::of()->tvAppsRetry(); }

QString TvVpnApps41State::caption(int mode) const
{
    // Any mode other than VpnOnlyForSelected, even an unknown number, gets the caption for
    // exclusion.
    return mode == VpnOnlyForSelected ? AppL10n::of()->tvAppsOnlyCaption() : AppL10n::of()->tvAppsExcludeCaption();
}

QString TvVpnApps41State::loadError(const QString &error) const
{
    return AppL10n::of()->tvAppsLoadFailed() + error;
}

QJSValue TvVpnApps41State::apply(const QJSValue &callback)
{
    if (m_busy || !callback.isCallable())
        return {};
    QJSEngine *engine = qjsEngine(this);
    // Raised before the call, so a callback that itself calls `apply` is turned away by the guard
    // above.
    setBusy(true);
    QJSValue result = callback.call();
    if (result.isError()) {
        setBusy(false);
        if (engine)
            engine->throwError(result);
        return {};
    }
    const QJSValue then = result.isObject() ? result.property(QStringLiteral("then")) : QJSValue();
    // Without a callable `then` the work counts as finished, and the result is returned as it is.
    if (!engine || !then.isCallable()) {
        setBusy(false);
        return result;
    }
    const QJSValue settle = engine->newQObject(m_settle);
    // `then` needs the promise as its `this`, hence the call with an instance.
    QJSValue chained = then.callWithInstance(
        result, {settle.property(QStringLiteral("fulfilled")), settle.property(QStringLiteral("rejected"))});
    // If `then` itself throws, the handlers cannot be relied on to run, so busy is lowered here.
    if (chained.isError()) {
        setBusy(false);
        engine->throwError(chained);
        return {};
    }
    return chained;
}

void TvVpnApps41State::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

} // namespace mirvo

#include "tv_vpn_apps41_state.moc"
