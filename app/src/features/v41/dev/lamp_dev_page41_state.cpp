/*
 * Turns slider positions into changed configuration keys and carries them through one working
 * copy, m_c. A move builds a small JSON object, and apply() merges it, notifies QML and publishes
 * the result to LampConfigStore. The settings are written separately, by save() and resetAsync(),
 * so a drag does not write them at each step.
 */
#include "features/v41/dev/lamp_dev_page41_state.h"

#include "core/detached_task.h"
#include "data/app_preferences.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/ui41_host.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

struct SliderRow {
    const char *row;
    double step;
};

// The steps of the page's single sliders.
constexpr SliderRow kRows[] = {
    {"attMax", 1}, {"dipMax", 1}, {"durMax", 5}, {"riseMs", 5}, {"noise", 5}, {"dim", 1},
};

double snap(double value, double step)
{
    // Rounds to the nearest multiple of the step, counted from zero: 47 at step 5 is 9.4 steps, so
    // 9, giving 45.
    return std::round(value / step) * step;
}

} // namespace

Json lampDev41Changes(const QString &row, double position, const LampConfig &current)
{
    Json changes = Json::object();
    const auto found = std::find_if(std::begin(kRows), std::end(kRows), [&](const SliderRow &r) { return row == QLatin1String(r.row); });
    if (found == std::end(kRows))
        return changes;
    const double v = snap(position, found->step);
    if (row == u"attMax") {
        changes["attMax"] = v;
        // 7 gives 3.5, rounded to 4; from 20 upwards attMin stays at 10.
        changes["attMin"] = std::clamp(std::round(v / 2), 1.0, 10.0);
    } else if (row == u"dipMax") {
        changes["dipMax"] = v;
        // dipMin is only ever lowered: with dipMin 5, a dipMax of 3 brings it to 3, and moving
        // back to 8 leaves it there.
        changes["dipMin"] = std::min(current.dipMin(), v);
    } else if (row == u"durMax") {
        changes["durMin"] = v;
        changes["durMax"] = v;
    } else {
        changes[row.toStdString()] = v;
    }
    return changes;
}

Json lampDev41PauseChanges(double start, double end)
{
    return Json {{"pauseMin", snap(start, 10)}, {"pauseMax", snap(end, 10)}};
}

LampDevPage41State::LampDevPage41State(QObject *parent)
    : QObject(parent)
    , m_c(LampConfigStore::current())
{
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(kCopiedMs);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied = false;
        emit copiedChanged();
    });
    // Borrowed from the shell, not owned. While it is null, save() does nothing and a reset
    // reaches only the working copy and the store.
    if (MainShellState *shell = Ui41Host::instance().shell())
        m_prefs = shell->_prefs.get();
}

void LampDevPage41State::attach(AppPreferences *prefs)
{
    m_prefs = prefs;
    m_c = LampConfigStore::current();
    emit configChanged();
}

QVariantMap LampDevPage41State::config() const
{
    QVariantMap map;
    for (const std::string_view key : LampConfig::keys())
        map.insert(QString::fromLatin1(key.data(), qsizetype(key.size())), m_c.value(key).value_or(0));
    return map;
}

void LampDevPage41State::apply(const Json &changes)
{
    // An unknown row yields an empty object, which must neither signal nor publish.
    if (changes.empty())
        return;
    m_c = m_c.copyWith(changes);
    emit configChanged();
    LampConfigStore::setCurrent(m_c);
}

void LampDevPage41State::move(const QString &row, double position)
{
    apply(lampDev41Changes(row, position, m_c));
}

void LampDevPage41State::movePause(double start, double end)
{
    apply(lampDev41PauseChanges(start, end));
}

void LampDevPage41State::save()
{
    if (m_prefs)
        runDetached(m_prefs->setLampConfig(m_c), "storing the lamp configuration");
}

void LampDevPage41State::reset()
{
    runDetached(resetAsync(), "resetting the lamp configuration");
}

QCoro::Task<void> LampDevPage41State::resetAsync()
{
    // The page and the store get the defaults before the co_await, so neither waits for the
    // settings write.
    m_c = LampConfig();
    emit configChanged();
    LampConfigStore::setCurrent(m_c);
    if (m_prefs)
        co_await m_prefs->setLampConfig(m_c);
}

void LampDevPage41State::copy()
{
    QGuiApplication::clipboard()->setText(m_c.toDemoJson());
    m_copiedTimer.start(); // a running confirmation starts over
    if (!m_copied) {
        m_copied = true;
        emit copiedChanged();
    }
}

} // namespace mirvo
