/*
 * Plays a code check as a timed sequence of stages, with coroutines parked on one-shot gates.
 * start() arms the minimum checking time; accept() and reject() share _finish(), which waits for
 * it, merges, then holds the verdict. Cancelling raises m_generation, and a step that wakes to a
 * different number stops and answers false. m_timer and m_completer describe just the latest wait,
 * so a new cycle cancels the old one first.
 */
#include "features/account/code_verification41.h"

#include "features/shell/text_field_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace mirvo {

void CodeVerification41::Gate::complete()
{
    if (done)
        return;
    done = true;
    // The list is moved out before anyone resumes, so the loop does not depend on the gate's own
    // vector while resumed code runs.
    for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
        waiter.resume();
}

CodeVerification41::CodeVerification41(QObject *parent)
    : QObject(parent)
    , m_minCheck(std::make_shared<Gate>())
{
    m_minCheck->done = true;
}

CodeVerification41::~CodeVerification41()
{
    _cancelDelay();
}

void CodeVerification41::setClock(std::shared_ptr<Clock> clock)
{
    m_clock = std::move(clock);
}

void CodeVerification41::setStage(Stage stage)
{
    m_stage = stage;
    emit stageChanged();
}

void CodeVerification41::start(bool instant)
{
    _cancelDelay();
    m_instant = instant;
    if (instant) {
        m_minCheck = std::make_shared<Gate>();
        m_minCheck->done = true;
    } else {
        m_minCheck = _wait(kMinCheck);
    }
    // Announced last, so listeners already see the new generation and instant flag.
    setStage(Checking);
}

QCoro::Task<bool> CodeVerification41::_finish(bool accepted)
{
    // Without a running check there is nothing to finish, and the caller gets false at once.
    if (m_stage != Checking)
        co_return false;
    const QPointer<CodeVerification41> alive(this);
    const int generation = m_generation;
    // The local reference keeps the gate alive during the wait: GateWait holds a plain pointer,
    // and start() may replace m_minCheck.
    const std::shared_ptr<Gate> minCheck = m_minCheck;
    // A verdict 100 ms after start() waits 310 ms more, then 230 to merge and 300 to hold, 940 in
    // all; one later than 410 ms passes straight through.
    co_await GateWait {minCheck.get()};
    if (!alive || m_generation != generation)
        co_return false;
    setStage(Merging);
    const std::shared_ptr<Gate> merge = _wait(m_instant ? kMergeInstant : kMerge);
    co_await GateWait {merge.get()};
    if (!alive || m_generation != generation)
        co_return false;
    setStage(accepted ? Accepted : Rejected);
    const std::shared_ptr<Gate> hold = _wait(accepted ? kAcceptedHold : kRejectedHold);
    co_await GateWait {hold.get()};
    co_return alive && m_generation == generation;
}

QCoro::Task<bool> CodeVerification41::accept()
{
    const bool ran = co_await _finish(true);
    co_return ran;
}

QCoro::Task<void> CodeVerification41::reject(TextFieldController *controller)
{
    const QPointer<CodeVerification41> alive(this);
    const QPointer<TextFieldController> field(controller);
    const int generation = m_generation;
    const bool ran = co_await _finish(false);
    if (!ran || !alive || m_generation != generation)
        co_return;
    if (field)
        field->clear();
    reset();
    // The field takes the keyboard once the cleared tiles are drawn; it checks again that it is
    // still shown and in input.
    QTimer::singleShot(0, this, [this] {
        if (m_stage == Input)
            emit keyboardRequested();
    });
}

void CodeVerification41::reset()
{
    _cancelDelay();
    if (m_stage != Input)
        setStage(Input);
}

void CodeVerification41::dispose()
{
    _cancelDelay();
}

void CodeVerification41::_cancelDelay()
{
    ++m_generation;
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    if (const std::shared_ptr<Gate> pending = std::exchange(m_completer, nullptr)) {
        // Whoever waits resumes on a later turn, outside the caller's own step, and sees the new
        // generation.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [pending] { pending->complete(); }, Qt::QueuedConnection);
    }
}

std::shared_ptr<CodeVerification41::Gate> CodeVerification41::_wait(std::chrono::milliseconds duration)
{
    auto gate = std::make_shared<Gate>();
    m_completer = gate;
    m_timer = m_clock->makeTimer();
    m_timer->start(duration, [this, gate] {
        // A wait that ended by itself is no longer pending, so a later cancellation will not queue
        // its completion; the comparison spares a newer gate.
        if (m_completer == gate)
            m_completer.reset();
        gate->complete();
    });
    return gate;
}

} // namespace mirvo
