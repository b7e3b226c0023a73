/*
 * Holds the one reduce-motion switch that C++ and QML share, and decides whether an item is
 * visible enough to animate.
 */
#include "ui/motion41.h"

#include <QQmlEngine>
#include <QWindow>

namespace mirvo {

Motion41 &Motion41::instance()
{
    static Motion41 *motion = new Motion41;
    return *motion;
}

Motion41 *Motion41::create(QQmlEngine *, QJSEngine *)
{
    Motion41 *motion = &instance();
    // Without this the QML engine could delete the shared object that instance() still hands out.
    QQmlEngine::setObjectOwnership(motion, QQmlEngine::CppOwnership);
    return motion;
}

void Motion41::setReduceMotion(bool flag)
{
    if (flag == m_reduceMotion)
        return;
    m_reduceMotion = flag;
    emit reduceMotionChanged();
}

bool Motion41::onScreen(bool visible, int windowVisibility)
{
    return visible && windowVisibility != QWindow::Hidden && windowVisibility != QWindow::Minimized;
}

} // namespace mirvo
