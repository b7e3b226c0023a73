#pragma once

// A mounted shell with the v4.1 screens turned off, for the tests of the earlier screens: the
// window's host follows it, and the earlier layer can be shown offscreen over a LegacyShellState.
#include "core/app_assets.h"
#include "features/shell/legacy_shell_state.h"
#include "features/shell/main_shell_state.h"
#include "features/v41/shell/ui41_host.h"
#include "shell/ui41_fixture.h"
#include "support/qml_page_view.h"
#include "support/quick_items.h"
#include "ui/fonts41.h"
#include "ui/theme41.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace mirvo::test {

class LegacyScreensTest : public Ui41ShellTest {
protected:
    static void SetUpTestSuite()
    {
        static const QStringList families = Fonts41::registerFonts(AppAssets::root());
        Q_UNUSED(families);
    }
    void SetUp() override
    {
        Ui41ShellTest::SetUp();
        shell->setState([&] { shell->settings._ui41EnabledPref = false; });
        Ui41Host::instance().attach(shell.get());
    }
    void TearDown() override
    {
        Ui41Host::instance().detach(shell.get());
        Theme41::instance().setDark(false);
        Ui41ShellTest::TearDown();
    }
    // The earlier screens' layer over `legacy`, offscreen.
    static std::unique_ptr<QQuickView> show(LegacyShellState &legacy, QSize size, bool dark)
    {
        return showQmlPage(QStringLiteral("qrc:/Mirvo/features/shell/LegacyShell.qml"), size, dark,
            {{QStringLiteral("legacy"), QVariant::fromValue(&legacy)}});
    }
    static QString textOf(QQuickItem *root, const QString &name)
    {
        QQuickItem *found = itemNamed(root, name);
        return found ? found->property("text").toString() : QString();
    }
};

} // namespace mirvo::test
