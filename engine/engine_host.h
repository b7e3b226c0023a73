#pragma once

#include "engine/binary_messenger.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace mirvo {

// Hosts the UI engine for the runner: one top-level window with its QML engine, the root item
// the app loads into it, the next-frame callback and the DPI of the window's screen. The message
// layer is process-wide (BinaryMessenger); the host hands the runner its end of it.
class EngineHost {
public:
    struct WindowOptions {
        QString title;
        QPoint origin;
        QSize size;
    };

    EngineHost();
    ~EngineHost();

    EngineHost(const EngineHost &) = delete;
    EngineHost &operator=(const EngineHost &) = delete;

    // Creates the window (hidden) and its engine. False when the platform refuses the window.
    bool createWindow(const WindowOptions &options);

    // Loads the root item from `url`, synchronously, so the first frame already shows it.
    // On failure returns false and fills `error` with the QML errors.
    bool loadRoot(const QUrl &url, QString *error = nullptr);

    void show();

    // Runs `callback` once on the main thread after the next frame reached the screen. A newer
    // callback replaces one still pending.
    void setNextFrameCallback(std::function<void()> callback);

    // The window's device pixel ratio (1.0 at 96 DPI) and the logical DPI of its screen.
    qreal scaleFactor() const;
    qreal logicalDpi() const;

    // Null before createWindow() succeeded.
    QQuickView *window() const { return view_.get(); }
    QQmlEngine *engine() const;

    // The runner's end of the message layer.
    BinaryMessenger &messenger() const { return BinaryMessenger::platform(); }

private:
    std::unique_ptr<QQuickView> view_;
    std::function<void()> nextFrame_;
};

} // namespace mirvo
