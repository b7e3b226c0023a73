#include "engine/engine_host.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QScreen>

#include <utility>

namespace mirvo {

namespace {
constexpr qreal kDefaultDpi = 96.0;
}

EngineHost::EngineHost() = default;

EngineHost::~EngineHost() = default;

bool EngineHost::createWindow(const WindowOptions &options)
{
    auto view = std::make_unique<QQuickView>();
    view->setTitle(options.title);
    view->setGeometry(QRect(options.origin, options.size));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Creating the platform window now, rather than at show(), lets a refusal surface here
    // where the caller can still report it and exit.
    view->create();
    if (!view->handle())
        return false;
    // frameSwapped comes from the render thread; queue it so the callback runs on the main
    // thread and outside the renderer.
    QObject::connect(
        view.get(), &QQuickWindow::frameSwapped, view.get(),
        [this] {
            if (auto callback = std::exchange(nextFrame_, {}))
                callback();
        },
        Qt::QueuedConnection);
    view_ = std::move(view);
    return true;
}

bool EngineHost::loadRoot(const QUrl &url, QString *error)
{
    if (!view_) {
        if (error)
            *error = QStringLiteral("The engine window does not exist");
        return false;
    }
    view_->setSource(url);
    if (view_->status() == QQuickView::Ready)
        return true;
    if (error) {
        QStringList lines;
        for (const QQmlError &e : view_->errors())
            lines.append(e.toString());
        *error = lines.join(QLatin1Char('\n'));
    }
    return false;
}

void EngineHost::show()
{
    if (view_)
        view_->show();
}

void EngineHost::setNextFrameCallback(std::function<void()> callback)
{
    nextFrame_ = std::move(callback);
    // A window that is up but idle swaps no frame on its own.
    if (view_ && view_->isVisible())
        view_->update();
}

qreal EngineHost::scaleFactor() const
{
    return view_ ? view_->devicePixelRatio() : 1.0;
}

qreal EngineHost::logicalDpi() const
{
    QScreen *screen = view_ ? view_->screen() : nullptr;
    return screen ? screen->logicalDotsPerInch() : kDefaultDpi;
}

QQmlEngine *EngineHost::engine() const
{
    return view_ ? view_->engine() : nullptr;
}

} // namespace mirvo
