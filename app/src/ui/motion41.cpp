#include "ui/motion41.h"

#include <QQmlEngine>

namespace mirvo {

Motion41 &Motion41::instance()
{
    static Motion41 *motion = new Motion41;
    return *motion;
}

Motion41 *Motion41::create(QQmlEngine *, QJSEngine *)
{
    Motion41 *motion = &instance();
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

} // namespace mirvo
