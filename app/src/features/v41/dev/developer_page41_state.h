#pragma once

// The developer settings page as QML sees it: the switch of the v4.1 screens, the way to the
// lamp's tuning page and the core's two memory knobs, all passed on to the shell controller the
// screens are attached to.

#include "features/shell/shell_bound_state.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

class DeveloperPage41State : public mirvo::ShellBoundState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ui41Active READ ui41Active NOTIFY changed)
    // The shell's values as they are (the texts unclamped), and the sliders' positions clamped to
    // their ranges: 28..60 MiB and 10..100 %.
    Q_PROPERTY(int memoryLimitMb READ memoryLimitMb NOTIFY changed)
    Q_PROPERTY(int gcPercent READ gcPercent NOTIFY changed)
    Q_PROPERTY(int memorySliderValue READ memorySliderValue NOTIFY changed)
    Q_PROPERTY(int gcSliderValue READ gcSliderValue NOTIFY changed)

public:
    // Attached to the screens' shell when there is one.
    explicit DeveloperPage41State(QObject *parent = nullptr);

    bool ui41Active() const;
    int memoryLimitMb() const;
    int gcPercent() const;
    int memorySliderValue() const;
    int gcSliderValue() const;

    Q_INVOKABLE void setUi41Enabled(bool on);
    Q_INVOKABLE void openLampPage();
    // A slider's position while dragged, and where its drag ended.
    Q_INVOKABLE void dragMemoryLimit(double position);
    Q_INVOKABLE void storeMemoryLimit(double position);
    Q_INVOKABLE void dragGcPercent(double position);
    Q_INVOKABLE void storeGcPercent(double position);
};

} // namespace mirvo
