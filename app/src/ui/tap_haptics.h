#pragma once

#include "domain/tap_haptics_mode.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <span>

namespace mirvo {

// One element under the pointer, innermost first in a hit-test path. The UI layer adapts its
// items to this; the decision below reads nothing else.
class TapHitEntry {
public:
    virtual ~TapHitEntry() = default;
    // Only rendered elements can be tap targets; other entries (the view itself) are skipped.
    virtual bool isRenderElement() const = 0;
    // Whether the element's accessibility description marks it as a button. Built fresh when
    // asked and may fail (throw); a failure counts as no.
    virtual bool describesButton() const = 0;
    // Whether the element is the accessibility handler of a gesture detector that has a tap action.
    virtual bool isTapGestureHandler() const = 0;
};

using TapHitPath = std::span<const TapHitEntry *const>;

// The process-wide mode, observable so the press listener follows the user's choice at once.
class TapHapticsModeValue : public QObject {
    Q_OBJECT
public:
    TapHapticsMode value() const { return m_value; }
    void setValue(TapHapticsMode value);

signals:
    void changed();

private:
    TapHapticsMode m_value = TapHapticsMode::buttons;
};

// Decides whether a press produces tap feedback and keeps presses at least 70 ms apart. This
// desktop has no feedback device, so a tap is only recorded and never felt.
class TapHaptics {
public:
    static constexpr qint64 kMinTapSpacingMicros = 70'000;

    // The current mode; starts as buttons.
    static TapHapticsModeValue &mode();

    // Whether the elements under the pointer hold a tap target for the mode. With the mode off
    // the path is not looked at.
    static bool pathHasTapTarget(TapHitPath path, TapHapticsMode mode);

    // Records a tap now; answers whether feedback was produced (never, here).
    static bool tap();
    // The same at a given time in microseconds since the epoch.
    static bool tapAt(qint64 nowMicros);

    // When the last accepted tap happened (microseconds since the epoch; 0 before the first).
    static qint64 lastAcceptedTapMicros();
    // Forgets the last accepted tap; for tests.
    static void resetLastTap();
};

} // namespace mirvo
