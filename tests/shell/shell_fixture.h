#pragma once

// A shell controller on a temporary application-support folder, with the secure store kept in
// an encrypted file there. The controller is mounted by the test (initState) when it needs to be.

#include "data/encrypted_file_secure_store.h"
#include "data/mirvo_secure_storage.h"
#include "features/shell/main_shell_state.h"
#include "native/xray_mux_policy_apply.h"
#include "support/run_task.h"
#include "support/temp_dir_fixture.h"

#include <memory>

namespace mirvo::test {

// Nothing listens there: panel calls fail at once and never leave the machine.
inline const QString kClosedLoopbackPanel = QStringLiteral("http://127.0.0.1:9/api");

class ShellFixture : public TempDirFixture {
protected:
    void SetUp() override
    {
        TempDirFixture::SetUp();
        MirvoSecureStorage::setBackend(std::make_shared<EncryptedFileSecureStore>(path(QStringLiteral("secure"))));
        shell = std::make_unique<MainShellState>();
        shell->_apiBaseUrl = kClosedLoopbackPanel;
    }

    void TearDown() override
    {
        if (shell && shell->mounted())
            shell->dispose();
        shell.reset();
        // A start-up sets the process-wide v4.1 mux flag; the next test starts without it.
        setForceMuxFromProfile(false);
        MirvoSecureStorage::resetBackend();
        TempDirFixture::TearDown();
    }

    std::unique_ptr<MainShellState> shell;
};

} // namespace mirvo::test
