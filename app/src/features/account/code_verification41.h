#pragma once

// The checking of a six-digit code as the user sees it. The screen that owns one starts it when
// it sends the code and tells it the verdict; the machine keeps the check visible for a minimum
// time, merges the tiles, then holds the verdict, so that a fast answer still reads as a sequence.
// Every wait can be cancelled (a new cycle, an edit of the field, the owner going away), and
// whoever awaited a cancelled wait learns it through a false answer.
//
// Its waits run on the injectable clock; nothing here touches the network.

#include "core/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace mirvo {

class TextFieldController;

class CodeVerification41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the screen that checks the code")
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    // Goes up with every cancellation; the tiles restart their check wave on a new value.
    Q_PROPERTY(int generation READ generation NOTIFY stageChanged)
    Q_PROPERTY(bool instant READ instant NOTIFY stageChanged)

public:
    // In this order: the tiles compare positions (merging and after come after checking).
    enum Stage { Input, Checking, Merging, Accepted, Rejected };
    Q_ENUM(Stage)

    static constexpr std::chrono::milliseconds kMinCheck {410};
    static constexpr std::chrono::milliseconds kMerge {230};
    static constexpr std::chrono::milliseconds kMergeInstant {160};
    static constexpr std::chrono::milliseconds kAcceptedHold {300};
    static constexpr std::chrono::milliseconds kRejectedHold {400};

    explicit CodeVerification41(QObject *parent = nullptr);
    ~CodeVerification41() override;

    void setClock(std::shared_ptr<Clock> clock);

    Stage stage() const { return m_stage; }
    int generation() const { return m_generation; }
    bool instant() const { return m_instant; }

    // Begins a checking cycle; `instant` when the user asked for animations to be left out.
    void start(bool instant);
    // Ends the cycle as accepted: true when the whole sequence ran without being cancelled.
    QCoro::Task<bool> accept();
    // Ends the cycle as rejected; unless cancelled meanwhile, then clears the code and asks the
    // field for the keyboard again after the next frame (keyboardRequested).
    QCoro::Task<void> reject(TextFieldController *controller);
    // Cancels the cycle and returns to input.
    Q_INVOKABLE void reset();
    // Cancels any pending wait; the owner is going away.
    void dispose();

signals:
    // Every stage assignment, also to the same stage.
    void stageChanged();
    // The field should take the keyboard again, when it is still shown and in input.
    void keyboardRequested();

private:
    // A one-shot gate coroutines wait on; completed by a fired timer or by a cancellation.
    struct Gate {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        void complete();
    };
    struct GateWait {
        Gate *gate; // a plain pointer: g++ 12 destroys non-trivial temporaries of co_await twice
        bool await_ready() const noexcept { return gate->done; }
        void await_suspend(std::coroutine_handle<> waiter) { gate->waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };

    QCoro::Task<bool> _finish(bool accepted);
    std::shared_ptr<Gate> _wait(std::chrono::milliseconds duration);
    void _cancelDelay();
    void setStage(Stage stage);

    std::shared_ptr<Clock> m_clock = Clock::system();
    Stage m_stage = Input;
    std::shared_ptr<Gate> m_minCheck; // completes when the cycle's minimum checking time is over
    std::unique_ptr<ClockTimer> m_timer;
    std::shared_ptr<Gate> m_completer;
    bool m_instant = false;
    int m_generation = 0;
};

} // namespace mirvo
