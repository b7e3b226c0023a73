// `make install` as a desktop meets it: this build tree installed under a temporary DESTDIR, its
// desktop entry checked by desktop-file-validate and opened by xdg-open as a link handler, and
// the installed program and app library looking for their libraries in their own private folder only.
#include "corehelper/caller_authority.h"
#include "support/build_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(300000))
        return {-1, QStringLiteral("did not finish: ") + program};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAll())};
}

QString findFile(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The RUNPATH (or RPATH) entries of an ELF file, as readelf shows them.
QString searchPath(const QString &file)
{
    const Outcome readelf = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
    static const QRegularExpression path(QStringLiteral(R"(\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[(.*)\])"));
    const QRegularExpressionMatch match = path.match(readelf.output);
    return match.hasMatch() ? match.captured(1) : QString();
}

// This environment with DESTDIR set: install and uninstall stage under `destdir`.
QProcessEnvironment stagedUnder(const QString &destdir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), destdir);
    return environment;
}

// The build tree's `cmake --install`, staged under `destdir`.
Outcome installUnder(const QString &destdir)
{
    return run(
        QStringLiteral("cmake"), {QStringLiteral("--install"), mirvo::test::buildPath("")}, stagedUnder(destdir));
}

} // namespace

TEST(Install, TheDesktopEntryOpensLinksAndTheLibrariesComeFromThePrefix)
{
    QTemporaryDir destdir;
    ASSERT_TRUE(destdir.isValid());
    const Outcome install = installUnder(destdir.path());
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    const QString entryFile = findFile(destdir.path(), QStringLiteral("mirvo_vpn.desktop"));
    ASSERT_FALSE(entryFile.isEmpty());
    const QString prefix = entryFile.mid(destdir.path().size()).section(u'/', 0, -4); // <prefix>/share/applications/
    const Outcome validate = run(QStringLiteral("desktop-file-validate"), {entryFile});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_EQ(validate.output.trimmed(), QString()) << "hints count too";

    // Libraries from the program's own private folder, never from the build tree: named relative
    // to the file (the window holds no capability, so the loader honours $ORIGIN).
    const QString library = findFile(destdir.path(), QStringLiteral("libapp.so"));
    ASSERT_FALSE(library.isEmpty());
    const QString program = QFileInfo(library).path() + QStringLiteral("/../mirvo_vpn");
    EXPECT_EQ(searchPath(program), QStringLiteral("$ORIGIN"));
    EXPECT_EQ(searchPath(library), QStringLiteral("$ORIGIN/.."));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(program).path() + QStringLiteral("/libmirvo_engine.so")));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(library).path() + QStringLiteral("/assets")));
    // The helper, the update step and the core library need only the system's libraries and name
    // no folder to search, installed or in the build tree (whose helper the tests run holding the
    // capability): an empty entry there would be the current folder, the caller's.
    for (const char *name : {"mirvo_core_helper", "mirvo_update_install", "libXray.so"}) {
        const QString installed = QFileInfo(program).path() + u'/' + QLatin1String(name);
        for (const QString &file : {installed, mirvo::test::binPath(name)}) {
            ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
            EXPECT_EQ(searchPath(file), QString()) << file.toStdString();
        }
    }
    // The pkexec fallback's action names the installed network helper, and the helper alone runs
    // through it: no display for it.
    const QString helper = QFileInfo(program).path() + QStringLiteral("/mirvo_core_helper");
    ASSERT_TRUE(QFileInfo(helper).isFile());
    QFile policy(destdir.filePath(QStringLiteral("usr/share/polkit-1/actions/org.mirvovpn.corehelper.policy")));
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
    const QString action = QString::fromUtf8(policy.readAll());
    EXPECT_TRUE(action.contains(QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.path\">")
        + QFileInfo(helper).canonicalFilePath().mid(destdir.path().size()) + QStringLiteral("</annotate>")))
        << action.toStdString();
    EXPECT_FALSE(action.contains(QStringLiteral("allow_gui"))) << action.toStdString();
    // The action the helper asks for its caller (by the id it asks for): the local active session
    // without a password, anyone else with the administrator's.
    const QString connectId = QString::fromLatin1(mirvo::corehelper::kConnectActionId);
    QFile connectPolicy(destdir.filePath(QStringLiteral("usr/share/polkit-1/actions/") + connectId + QStringLiteral(".policy")));
    ASSERT_TRUE(connectPolicy.open(QIODevice::ReadOnly));
    const QString connectAction = QString::fromUtf8(connectPolicy.readAll());
    EXPECT_TRUE(connectAction.contains(QStringLiteral("<action id=\"") + connectId + u'"')) << connectAction.toStdString();
    for (const char *setting : {"<allow_active>yes</allow_active>", "<allow_inactive>auth_admin</allow_inactive>",
             "<allow_any>auth_admin</allow_any>"})
        EXPECT_TRUE(connectAction.contains(QLatin1String(setting))) << setting << ": " << connectAction.toStdString();
    EXPECT_FALSE(QFileInfo::exists(destdir.filePath(QStringLiteral("usr/share/polkit-1/actions/org.mirvovpn.run.policy"))));
    // The self-update's privileged step beside the program, with an action of its own naming it:
    // the runner starts it by that path through /usr/bin/pkexec.
    const QString installer = QFileInfo(program).canonicalPath() + QStringLiteral("/mirvo_update_install");
    EXPECT_TRUE(QFileInfo(installer).isExecutable()) << installer.toStdString();
    QFile updateAction(destdir.filePath(QStringLiteral("usr/share/polkit-1/actions/org.mirvovpn.update.policy")));
    ASSERT_TRUE(updateAction.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(updateAction.readAll())
                    .contains(QStringLiteral("<annotate key=\"org.freedesktop.policykit.exec.path\">")
                        + installer.mid(destdir.path().size()) + QStringLiteral("</annotate>")));
    // The helper alone holds the network capability; the window, its libraries and the core
    // library hold none.
    if (geteuid() == 0) {
        const QString folder = QFileInfo(program).path();
        const struct {
            QString file;
            QString capabilities;
        } files[] = {{helper, QStringLiteral("cap_net_admin=eip")}, {program, {}}, {library, {}},
            {folder + QStringLiteral("/libmirvo_core_client.so"), {}}, {folder + QStringLiteral("/libXray.so"), {}},
            {folder + QStringLiteral("/libmirvo_engine.so"), {}}};
        for (const auto &f : files) {
            ASSERT_TRUE(QFileInfo(f.file).isFile()) << f.file.toStdString();
            const Outcome getcap = run(QStringLiteral("getcap"), {f.file});
            const QString held = getcap.output.section(u' ', 1).trimmed();
            EXPECT_EQ(held, f.capabilities) << f.file.toStdString() << ": " << getcap.output.toStdString();
        }
    }

    // The entry registered as the mirvo: handler of a user's desktop, its program replaced by
    // one that notes its arguments: xdg-open must run it with the link.
    QTemporaryDir home;
    const QString applications = home.filePath(QStringLiteral("data/applications"));
    QDir().mkpath(applications);
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    const QString stub = home.filePath(QStringLiteral("mirvo_stub"));
    const QString noted = home.filePath(QStringLiteral("arguments"));
    QFile stubFile(stub);
    ASSERT_TRUE(stubFile.open(QIODevice::WriteOnly));
    stubFile.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > %1\n").arg(noted).toUtf8());
    stubFile.close();
    stubFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile original(entryFile);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray text = original.readAll();
    const QByteArray installedProgram = (prefix + QStringLiteral("/bin/mirvo_vpn")).toUtf8();
    ASSERT_TRUE(text.contains("Exec=")) << text.toStdString();
    ASSERT_TRUE(text.contains(installedProgram)) << text.toStdString();
    text.replace(installedProgram, stub.toUtf8());
    QFile registered(applications + QStringLiteral("/mirvo_vpn.desktop"));
    ASSERT_TRUE(registered.open(QIODevice::WriteOnly));
    registered.write(text);
    registered.close();
    ASSERT_EQ(run(QStringLiteral("update-desktop-database"), {applications}).exitCode, 0);

    QProcessEnvironment desktop;
    desktop.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    desktop.insert(QStringLiteral("HOME"), home.path());
    desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0")); // xdg-open consults handlers only on a desktop
    desktop.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    desktop.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("data")));
    desktop.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    const QString link = QStringLiteral("mirvo://import?url=http%3A%2F%2F127.0.0.1%2Fsub");
    const Outcome opened = run(QStringLiteral("xdg-open"), {link}, desktop);
    EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
    QFile arguments(noted);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly)) << opened.output.toStdString();
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()), link + u'\n');
}

TEST(Install, TheManifestListsEverythingAndUninstallingLeavesNothing)
{
    QTemporaryDir destdir;
    ASSERT_TRUE(destdir.isValid());
    const Outcome install = installUnder(destdir.path());
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    // Every file and link put down, the command's link and the polkit action outside the prefix
    // among them, is in the manifest.
    QFile manifestFile(mirvo::test::buildPath("install_manifest.txt"));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QStringList manifest = QString::fromUtf8(manifestFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QStringList put;
    QDirIterator it(destdir.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        put.append(it.next());
    ASSERT_FALSE(put.isEmpty());
    for (const QString &file : put)
        EXPECT_TRUE(manifest.contains(file.mid(destdir.path().size()))) << file.toStdString();
    const auto listed = [&](const QString &ending) {
        return std::any_of(manifest.begin(), manifest.end(), [&](const QString &f) { return f.endsWith(ending); });
    };
    EXPECT_TRUE(listed(QStringLiteral("/bin/mirvo_vpn")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("/usr/share/polkit-1/actions/org.mirvovpn.corehelper.policy")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("/usr/share/polkit-1/actions/")
        + QLatin1String(mirvo::corehelper::kConnectActionId) + QStringLiteral(".policy")));
    EXPECT_TRUE(listed(QStringLiteral("/mirvo_vpn/mirvo_core_helper")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("/usr/share/polkit-1/actions/org.mirvovpn.update.policy")));
    const QString programFolder = QFileInfo(QFileInfo(findFile(destdir.path(), QStringLiteral("libapp.so"))).path()).path();
    ASSERT_TRUE(QFileInfo(programFolder).isDir());

    // What `make uninstall` runs.
    const Outcome uninstall = run(QStringLiteral("cmake"),
        {QStringLiteral("-P"), mirvo::test::buildPath("uninstall.cmake")}, stagedUnder(destdir.path()));
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output.toStdString();
    QDirIterator left(destdir.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(left.hasNext()) << left.next().toStdString();
    EXPECT_FALSE(QFileInfo::exists(programFolder));
}
