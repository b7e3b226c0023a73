#pragma once

// A launcher that opens nothing: it records what it was handed and answers as told.

#include "platform/desktop_launcher.h"

#include <QList>
#include <QUrl>

namespace mirvo::test {

class FakeDesktopLauncher final : public DesktopLauncher {
public:
    bool open(const QUrl &target) override
    {
        opened.append(target);
        return answer;
    }

    QList<QUrl> opened;
    bool answer = true;
};

} // namespace mirvo::test
