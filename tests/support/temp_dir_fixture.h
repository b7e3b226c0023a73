#pragma once

#include "core/app_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mirvo::test {

// A fresh temporary folder per test with every program folder (application support, program
// data, local and roaming data, temporary) pointed into it and created.
class TempDirFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folders.applicationSupport = makeFolder(QStringLiteral("support"));
        m_folders.programData = makeFolder(QStringLiteral("programdata"));
        m_folders.localAppData = makeFolder(QStringLiteral("local"));
        m_folders.roamingAppData = makeFolder(QStringLiteral("roaming"));
        m_folders.temporary = makeFolder(QStringLiteral("tmp"));
        AppPaths::overrideFolders(m_folders);
    }

    void TearDown() override { AppPaths::resetOverride(); }

    // A path inside the temporary folder.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    const AppFolders &folders() const { return m_folders; }
    // For a child process that ends with _Exit, after which no destructor removes the folder.
    void removeFolderBeforeExit() { m_dir.remove(); }

private:
    QString makeFolder(const QString &name)
    {
        const QString folder = m_dir.filePath(name);
        QDir().mkpath(folder);
        return folder;
    }

    QTemporaryDir m_dir;
    AppFolders m_folders;
};

} // namespace mirvo::test
