#pragma once

// What the support pages' tests share: a fake panel answering from a script that outlives the
// server thread reading it, the program's folders inside a temporary one, a clock and a lifecycle
// the test moves, the reply sound counted, and the requests read back as "METHOD /target".

#include "core/app_paths.h"
#include "core/errors.h"
#include "data/http_client.h"
#include "features/support/support_message_effect.h"
#include "platform/alert_sound.h"

#include "support/fake_clock.h"
#include "support/fake_lifecycle_source.h"
#include "support/fake_panel_test.h"
#include "support/panel_script.h"
#include "support/run_task.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <exception>
#include <memory>

namespace mirvo::test {

class SupportPagesTest : public FakePanelTest {
protected:
    void SetUp() override
    {
        FakePanelTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        AppFolders folders;
        for (QString *folder : {&folders.applicationSupport, &folders.programData, &folders.localAppData,
                 &folders.roamingAppData, &folders.temporary}) {
            *folder = dir.filePath(QString::number(quintptr(folder)));
            QDir().mkpath(*folder);
        }
        AppPaths::overrideFolders(folders);
        answerFrom(server, scriptOwner);
        setAlertSoundPlayer([this] { ++sounds; });
    }
    // A test ends its own page first, then calls this.
    void TearDown() override
    {
        setAlertSoundPlayer({});
        SupportMessageEffect::openThreadPages = 0;
        AppPaths::resetOverride();
        FakePanelTest::TearDown();
    }

    // Requests since the last call, as "METHOD /target" below /api.
    QStringList takeSent()
    {
        QStringList out;
        for (const ReceivedRequest &r : server.requests())
            out.append(QString::fromLatin1(r.method) + u' ' + r.target.mid(4));
        server.clearRequests();
        return out;
    }
    // Waits until the work the last step set off (a poll, a reload, a send) has ended.
    void settle() const { work.settle(); }
    // How the pages' services word a failure here: "HTTP <status>", an AppError's message, or
    // "failed".
    static QString errorText(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const HttpClientError &e) {
            return QStringLiteral("HTTP %1").arg(e.statusCode().value_or(0));
        } catch (const AppError &e) {
            return e.message();
        } catch (...) {
            return QStringLiteral("failed");
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<PanelScript> scriptOwner = std::make_shared<PanelScript>();
    PanelScript &script = *scriptOwner;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeLifecycleSource lifecycle;
    int sounds = 0;
    test::DetachedWork work;
};

} // namespace mirvo::test
