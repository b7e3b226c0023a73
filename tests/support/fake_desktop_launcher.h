#pragma once

// A launcher that opens nothing: it records what it was handed and answers as told, at once.

#include "platform/desktop_launcher.h"

#include <QList>
#include <QUrl>

namespace mirvo::test {

class FakeDesktopLauncher final : public DesktopLauncher {
public:
    QCoro::Task<bool> open(QUrl target) override
    {
        opened.append(target);
        const bool answered = answer;
        co_return answered;
    }

    QList<QUrl> opened;
    bool answer = true;
};

} // namespace mirvo::test
