/*
 * Stores each delivered link before emitting it, so slots can read latest().
 */
#include "engine/deep_links.h"

namespace mirvo {

DeepLinks &DeepLinks::instance()
{
    static DeepLinks links;
    return links;
}

void DeepLinks::deliver(const QString &link)
{
    latest_ = link;
    emit linkReceived(link);
}

} // namespace mirvo
