// The self-update's privileged step run as root in a layout of its own: the test build of
// mirvo_update_install beside its publisher key, with a stand-in package manager and a package
// database in its "test_root" (the installed program only ever uses the system's). Real Debian
// packages are built here with dpkg-deb and checked with the real dpkg tools.
#include "engine/method_channel.h"
#include "engine/platform_exception.h"
#include "base/update_order.h"
#include "domain/app_update_manifest.h"
#include "runner/app_update_handler.h"

#include "support/build_paths.h"
#include "support/run_task.h"
#include "support/test_files.h"
#include "support/update_signing_key.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;
using test::readFile;

namespace {

constexpr uid_t kUser = 65534; // the desktop user whose download the step reads

// The package manager's stand-in ($d: the test's folder). Asked to simulate, it notes the call
// and prints the plan the test laid out (apt-get's own lines), ending with the given status, or
// has the real apt-get simulate it over the test's own package lists and database.
// Otherwise it notes its arguments, what the file it was given (the last argument) is and who may
// write it, then may replace the user's file (as a process of the user could at any moment), and
// ends with the given status and output.
constexpr char kPackageManager[] = "if [ \"$1\" = --simulate ]; then\n"
                                   "  echo \"$@\" >> $d/apt_simulated\n"
                                   "  [ -f $d/apt_sandbox ] && exec /usr/bin/apt-get $(cat $d/apt_sandbox) \"$@\"\n"
                                   "  cat $d/apt_plan 2>/dev/null\n"
                                   "  exit $(cat $d/plan_status 2>/dev/null || echo 0)\n"
                                   "fi\n"
                                   "echo \"$@\" >> $d/apt_calls\n"
                                   "for p; do :; done\n"
                                   "sha256sum < \"$p\" | cut -d' ' -f1 >> $d/installed\n"
                                   "stat -c '%U %a' \"$(dirname \"$p\")\" \"$p\" >> $d/owners\n"
                                   "[ -f $d/swap ] && cp $d/swap \"$(cat $d/user_path)\"\n"
                                   "cat $d/apt_output 2>/dev/null\n"
                                   "exit $(cat $d/apt_status 2>/dev/null || echo 0)\n";
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

void writeScript(const QString &path, const QByteArray &text)
{
    test::writeFile(path, text);
    QFile::setPermissions(path, kExecutable);
}

// The package database's architecture of this machine's programs.
QString nativeArchitecture()
{
    QProcess dpkg;
    dpkg.start(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")});
    dpkg.waitForFinished(60000);
    return QString::fromUtf8(dpkg.readAllStandardOutput()).trimmed();
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct Ran {
    int exitCode = -1;
    QString output;
};

class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the privileged step runs as root";
        ASSERT_TRUE(dir.isValid());
        // The user reaches their own folder below it, as in a home folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        program = dir.filePath(QStringLiteral("lib/mirvo_update_install"));
        root = dir.filePath(QStringLiteral("lib/test_root"));
        QDir().mkpath(root + QStringLiteral("/dpkg/info"));
        QDir().mkpath(dir.filePath(QStringLiteral("lib/data/assets/config")));
        ASSERT_TRUE(QFile::copy(test::binPath("mirvo_update_install_test_layout"), program));
        QFile::setPermissions(program, kExecutable);
        installKey(key);
        installedPackage(QStringLiteral("2.0.0+00200"));
        writeScript(root + QStringLiteral("/apt-get"),
            "#!/bin/sh\nd=" + QFile::encodeName(dir.path()) + '\n' + kPackageManager);
        // A PATH of recorders: none of them may run.
        QDir().mkpath(dir.filePath(QStringLiteral("path")));
        for (const char *tool : {"pkexec", "apt-get", "apt", "dpkg", "dpkg-deb", "dpkg-query", "sha256sum", "cp"})
            writeScript(dir.filePath(QStringLiteral("path/") + QLatin1String(tool)),
                "#!/bin/sh\necho " + QByteArray(tool) + " >> "
                    + QFile::encodeName(dir.filePath(QStringLiteral("path_ran"))) + "\nexit 0\n");
        userFolder = dir.filePath(QStringLiteral("home/app_updates"));
        QDir().mkpath(userFolder);
    }

    void installKey(const test::UpdateSigningKey &publisher)
    {
        test::writeFile(dir.filePath(QStringLiteral("lib/data/assets/config/mobile_app_secrets.json")),
            QByteArray::fromStdString(
                nlohmann::json {{"updatePublicKey", publisher.publicKey().toStdString()}}.dump()));
    }
    // The package database says this version of the program's package is in this state (none: not
    // installed as a package).
    void installedPackage(const QString &version, const QByteArray &state = "install ok installed",
        const QString &architecture = nativeArchitecture())
    {
        QByteArray status;
        if (!version.isEmpty())
            status = "Package: mirvo-vpn\nStatus: " + state + "\nPriority: optional\nSection: net\n"
                     "Maintainer: Mirvo <dev@mirvo.invalid>\nArchitecture: "
                + architecture.toUtf8() + "\nVersion: " + version.toUtf8() + "\nDescription: the program\n\n";
        test::writeFile(root + QStringLiteral("/dpkg/status"), status);
    }
    // A real Debian package with one file whose text tells it apart.
    QByteArray buildPackage(const QString &name, const QString &version, const QByteArray &marker,
        const QString &architecture = nativeArchitecture(), const QByteArray &moreControl = {})
    {
        const QString tree
            = dir.filePath(QStringLiteral("build/") + name + u'_' + version + u'_' + architecture + u'_' + marker);
        QDir().mkpath(tree + QStringLiteral("/DEBIAN"));
        QDir().mkpath(tree + QStringLiteral("/usr/share/mirvo"));
        test::writeFile(tree + QStringLiteral("/DEBIAN/control"),
            "Package: " + name.toUtf8() + "\nVersion: " + version.toUtf8()
                + "\nArchitecture: " + architecture.toUtf8() + "\nMaintainer: Mirvo <dev@mirvo.invalid>\n" + moreControl
                + "Description: the program\n");
        test::writeFile(tree + QStringLiteral("/usr/share/mirvo/marker"), marker);
        const QString deb = tree + QStringLiteral(".deb");
        QProcess build;
        build.start(QStringLiteral("/usr/bin/dpkg-deb"),
            {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree, deb});
        EXPECT_TRUE(build.waitForFinished(60000) && build.exitCode() == 0)
            << build.readAllStandardError().toStdString();
        return readFile(deb);
    }
    // The user's download: a file of the user's in the user's folder.
    QString placeUserFile(const QByteArray &bytes)
    {
        const QString path = userFolder + QStringLiteral("/MirvoVPN_2.4.1+00317.deb");
        QFile::remove(path);
        test::writeFile(path, bytes);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kUser, kUser), 0);
        test::writeFile(dir.filePath(QStringLiteral("user_path")), QFile::encodeName(path));
        return path;
    }
    Ran runInstaller(const QStringList &arguments, const QString &pkexecUid = QString::number(kUser))
    {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert(
            QStringLiteral("PATH"), dir.filePath(QStringLiteral("path")) + QStringLiteral(":/usr/bin:/bin"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // pkexec names the user who asked.
        environment.insert(QStringLiteral("PKEXEC_UID"), pkexecUid);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return {-1, QString::fromUtf8(process.readAll())};
        return {process.exitCode(), QString::fromUtf8(process.readAll())};
    }
    QStringList lines(const char *file) const
    {
        QFile f(dir.filePath(QLatin1String(file)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void clearRecords()
    {
        for (const char *file : {"apt_calls", "installed", "owners", "swap", "apt_status", "apt_output", "apt_simulated",
                 "apt_plan", "plan_status", "apt_sandbox"})
            QFile::remove(dir.filePath(QLatin1String(file)));
    }

    QTemporaryDir dir;
    QString program;
    QString root;
    QString userFolder;
    test::UpdateSigningKey key;
};

} // namespace

TEST_F(UpdateInstallTest, OnlyItsOwnCheckedCopyOfThisProgramsNewerPackageReachesThePackageManager)
{
    const QByteArray good = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "published");
    const QByteArray planted = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "planted");
    const QByteArray older = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("1.5.0+00100"), "older");
    const QByteArray current = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.0.0+00200"), "current");
    const QByteArray otherName = buildPackage(QStringLiteral("other-tool"), QStringLiteral("2.4.1+00317"), "other");
    // Signed by the publisher, but for every architecture: it would replace this machine's programs.
    const QByteArray anyMachine
        = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "all", QStringLiteral("all"));
    const test::UpdateSigningKey stranger;
    // This build's own version, as the build was configured.
    const QString cache = QString::fromUtf8(readFile(test::buildPath("CMakeCache.txt")));
    const auto cached = [&cache](const char *entry) {
        const QRegularExpression line(u'^' + QRegularExpression::escape(QLatin1String(entry)) + QStringLiteral("=(.*)$"),
            QRegularExpression::MultilineOption);
        return line.match(cache).captured(1);
    };
    const QString ownVersion = cached("CMAKE_PROJECT_VERSION:STATIC");
    const QString ownBuild = cached("MIRVO_BUILD_NUMBER:STRING");
    ASSERT_FALSE(ownVersion.isEmpty() || ownBuild.isEmpty());
    const QByteArray own = buildPackage(QStringLiteral("mirvo-vpn"),
        ownVersion + QStringLiteral("+%1").arg(ownBuild.toInt(), 5, 10, QChar(u'0')), "own");

    struct Case {
        const char *name;
        QByteArray signedPackage; // what the manifest published (its digest and signature)
        QByteArray userFile; // what lies in the user's folder when the step starts
        QString version = QStringLiteral("2.4.1");
        QString build = QStringLiteral("317");
        QString installed = QStringLiteral("2.0.0+00200");
        QByteArray state = "install ok installed"; // the installed package's, in the database
        QString architecture = nativeArchitecture(); // the installed package's
        bool swapDuringInstall = false;
        const test::UpdateSigningKey *signer = nullptr;
        int exitCode = 0;
        const char *says = "";
    };
    const Case cases[] = {
        {.name = "the published package", .signedPackage = good, .userFile = good},
        {.name = "replaced after the app's check",
            .signedPackage = good,
            .userFile = planted,
            .exitCode = 14,
            .says = "not the one the update manifest published"},
        {.name = "replaced while the package manager runs",
            .signedPackage = good,
            .userFile = good,
            .swapDuringInstall = true},
        {.name = "an older signed package under a higher build",
            .signedPackage = older,
            .userFile = older,
            .version = QStringLiteral("2.5.0"),
            .build = QStringLiteral("400"),
            .exitCode = 15,
            .says = "is not the update's 2.5.0+00400"},
        {.name = "a downgrade",
            .signedPackage = older,
            .userFile = older,
            .version = QStringLiteral("1.5.0"),
            .build = QStringLiteral("100"),
            .exitCode = 16,
            .says = "not newer than the installed 2.0.0+00200"},
        {.name = "the installed version again",
            .signedPackage = current,
            .userFile = current,
            .version = QStringLiteral("2.0.0"),
            .build = QStringLiteral("200"),
            .exitCode = 16},
        {.name = "another program's package",
            .signedPackage = otherName,
            .userFile = otherName,
            .exitCode = 15,
            .says = "\"other-tool\", not mirvo-vpn"},
        {.name = "a package for all architectures over this machine's",
            .signedPackage = anyMachine,
            .userFile = anyMachine,
            .exitCode = 18,
            .says = "built for \"all\""},
        {.name = "a package for this machine over another architecture's",
            .signedPackage = good,
            .userFile = good,
            .architecture = QStringLiteral("i386"),
            .exitCode = 18,
            .says = "not for this computer's i386"},
        {.name = "a package for all architectures, installed without a package",
            .signedPackage = anyMachine,
            .userFile = anyMachine,
            .installed = QString(),
            .exitCode = 18},
        {.name = "installed by hand under a version of another form",
            .signedPackage = good,
            .userFile = good,
            .installed = QStringLiteral("2.0.0"),
            .exitCode = 17,
            .says = "not a published VERSION+BUILD"},
        // An epoch or a second "+" would be misread (as 0.0.0, as build 1): refused in words.
        {.name = "installed under an epoch",
            .signedPackage = good,
            .userFile = good,
            .installed = QStringLiteral("1:1.0.0+00105"),
            .exitCode = 17,
            .says = "1:1.0.0+00105 is not a published VERSION+BUILD"},
        {.name = "installed under a second build",
            .signedPackage = good,
            .userFile = good,
            .installed = QStringLiteral("1.0.0+00103+1"),
            .exitCode = 17,
            .says = "1.0.0+00103+1 is not a published VERSION+BUILD"},
        {.name = "signed by another key", .signedPackage = good, .userFile = good, .signer = &stranger, .exitCode = 12},
        // Installed without a package: this build's own version is the one to beat.
        {.name = "no package installed", .signedPackage = good, .userFile = good, .installed = QString()},
        {.name = "this build's own version, installed without a package",
            .signedPackage = own,
            .userFile = own,
            .version = ownVersion,
            .build = ownBuild,
            .installed = QString(),
            .exitCode = 16,
            .says = "not newer than the installed"},
        // The package manager stopped half-way through the installed package: its version is not
        // known for sure, and an older package must not pass against this build's own.
        {.name = "a downgrade over a half-configured package",
            .signedPackage = older,
            .userFile = older,
            .version = QStringLiteral("1.5.0"),
            .build = QStringLiteral("100"),
            .state = "install ok half-configured",
            .exitCode = 17,
            .says = "half-configured"},
        {.name = "a newer package over an unpacked one",
            .signedPackage = good,
            .userFile = good,
            .state = "install ok unpacked",
            .exitCode = 17,
            .says = "dpkg --configure -a"},
        // Removed, its configuration kept: the higher of its version and this build's.
        {.name = "a downgrade below a removed package's version",
            .signedPackage = older,
            .userFile = older,
            .version = QStringLiteral("1.5.0"),
            .build = QStringLiteral("100"),
            .state = "deinstall ok config-files",
            .exitCode = 16,
            .says = "not newer than the installed 2.0.0+00200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        installedPackage(c.installed, c.state, c.architecture);
        const QString userPath = placeUserFile(c.userFile);
        if (c.swapDuringInstall)
            test::writeFile(dir.filePath(QStringLiteral("swap")), planted);
        const test::UpdateSigningKey &signer = c.signer ? *c.signer : key;
        const Ran ran = runInstaller(
            {userPath, sha256Of(c.signedPackage).toUpper(), signer.sign(c.signedPackage), c.version, c.build});
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output.toStdString();
        EXPECT_TRUE(ran.output.contains(QLatin1String(c.says))) << ran.output.toStdString();
        if (c.exitCode == 0) {
            // Root's own copy, in a folder root made for it, with the signed bytes in it.
            ASSERT_EQ(lines("apt_calls").size(), 1);
            const QStringList call = lines("apt_calls").constFirst().split(u' ');
            EXPECT_EQ(call.mid(0, 4),
                QStringList({QStringLiteral("install"), QStringLiteral("--yes"), QStringLiteral("--allow-downgrades"),
                    QStringLiteral("--no-remove")}));
            EXPECT_TRUE(call.value(4).startsWith(root + QStringLiteral("/staging/update.")))
                << call.value(4).toStdString();
            // The same install was simulated first.
            EXPECT_EQ(lines("apt_simulated"), QStringList {QStringLiteral("--simulate ") + call.join(u' ')});
            EXPECT_EQ(lines("installed"), QStringList {sha256Of(c.signedPackage)});
            EXPECT_EQ(lines("owners"), QStringList({QStringLiteral("root 755"), QStringLiteral("root 644")}));
        } else {
            EXPECT_TRUE(lines("apt_calls").isEmpty());
        }
        // Nothing of root's stays behind, and the user's file is the user's to keep or delete.
        EXPECT_TRUE(
            QDir(root + QStringLiteral("/staging")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_TRUE(QFileInfo::exists(userPath));
    }
    EXPECT_TRUE(lines("path_ran").isEmpty()) << lines("path_ran").join(u' ').toStdString();
}

// The app offers an entry by its rule (the build first, then the version text) and the step
// installs exactly what it offers: an entry the app would offer over the installed package is
// installed even where dpkg orders its version lower, and one it would not offer is refused even
// where dpkg orders it higher, so that no refused entry is offered again at the next check.
TEST_F(UpdateInstallTest, WhatTheAppOffersInstallsAndWhatItDoesNotIsRefused)
{
    struct Case {
        const char *installed; // the package database's version
        const char *version; // the manifest entry's
        int build;
        bool offered;
        int refusedWith = 16; // the step's exit status where it is not offered
    };
    const Case cases[] = {
        {"1.0.0+00103", "0.9.0", 104, true}, // a higher build, dpkg's downgrade
        {"1.0.0+00103", "1.0.1", 104, true},
        {"1.0.0+00103", "1.0.1", 103, true}, // the same build, a higher version
        {"1.0.0+00103", "1.10.0", 103, true},
        {"1.0.0+00103", "0.1.0", 100000, true}, // six digits
        {"1.0.0+00103", "1.0.0", 103, false}, // the installed one
        {"1.0.0+00103", "2.0.0", 102, false}, // dpkg's upgrade, a lower build
        {"1.0.0+00103", "1.0", 103, false}, // the same three parts; dpkg's downgrade
        {"1.0.0+00103", "1.0.0.1", 103, false}, // a fourth part is not read; dpkg's upgrade
        {"1.0.0+00103", "1.0.0-1", 103, false}, // dpkg's upgrade, "0-1" reads as 0
        {"0.9.0+00104", "1.0.0", 103, false}, // back to the build the app left
        // Texts of another form: the app does not offer them, the step takes no such argument.
        {"1.0.0+00103", "v1.0.5", 104, false, 2},
        {"1.0.0+00103", "1.0 .5", 104, false, 2},
        {"1.0.0+00103", "1:1.0.5", 104, false, 2},
        {"1.0.0+00103", "1.0.5+1", 104, false, 2},
    };
    for (const Case &c : cases) {
        const QString version = QString::fromLatin1(c.version);
        const std::optional<PackageRelease> installed = packageReleaseOf(c.installed);
        ASSERT_TRUE(installed) << c.installed;
        const AppUpdatePlatformEntry entry {
            .version = version, .build = c.build, .updateUrl = QStringLiteral("https://mirvo.example/update")};
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.version + " build " + std::to_string(c.build));
        EXPECT_EQ(entry.isValid() && entry.isNewerThan(installed->build, QString::fromStdString(installed->version)),
            c.offered);

        clearRecords();
        installedPackage(QString::fromLatin1(c.installed));
        // A package of a version dpkg takes, where the text itself is not one.
        const std::string packaged = isReleaseVersionText(c.version) ? c.version : "1.0.5";
        const QByteArray package = buildPackage(QStringLiteral("mirvo-vpn"),
            QString::fromStdString(packageVersionOf(packaged, c.build)), QByteArray(c.installed));
        const Ran ran = runInstaller({placeUserFile(package), sha256Of(package), key.sign(package), version,
            QString::number(c.build)});
        EXPECT_EQ(ran.exitCode, c.offered ? 0 : c.refusedWith) << ran.output.toStdString();
        EXPECT_EQ(lines("installed"), c.offered ? QStringList {sha256Of(package)} : QStringList());
    }
}

// Going down is allowed for this program's package only: a plan of the package manager that would
// downgrade or remove any other package is refused before anything is installed; upgrades and new
// packages the update needs go ahead. The plans are apt-get's own simulation lines.
TEST_F(UpdateInstallTest, OnlyThisPackageMayGoDown)
{
    const QByteArray good = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "published");
    struct Case {
        const char *name;
        QByteArray plan;
        int planStatus = 0;
        int exitCode = 0;
        const char *says = "";
    };
    const Case cases[] = {
        {.name = "only this package",
            .plan = "Inst mirvo-vpn [2.0.0+00200] (2.4.1+00317 local-deb [amd64])\n"
                    "Conf mirvo-vpn (2.4.1+00317 local-deb [amd64])\n"},
        {.name = "a new package and an upgrade beside it",
            .plan = "Inst libx1 [1.0-1] (1.2-1 Debian:12.8/stable [amd64])\n"
                    "Inst liby2 (3.0-1 Debian:12.8/stable [amd64])\n"
                    "Inst mirvo-vpn [2.0.0+00200] (2.4.1+00317 local-deb [amd64])\n"},
        {.name = "a downgrade of another package under a pin",
            .plan = "Inst x [2.0] (1.0 local:1 [amd64])\n"
                    "Inst mirvo-vpn [2.0.0+00200] (2.4.1+00317 local-deb [amd64])\n",
            .exitCode = 19,
            .says = "would downgrade x from 2.0 to 1.0: only mirvo-vpn may change"},
        {.name = "a downgrade by epoch",
            .plan = "Inst x:amd64 [1:0.5] (2.0 local:1 [amd64])\n",
            .exitCode = 19,
            .says = "downgrade x:amd64 from 1:0.5 to 2.0"},
        {.name = "a removal",
            .plan = "Remv xdotool [1:3.20160805.1-5]\nInst mirvo-vpn (2.4.1+00317 local-deb [amd64])\n",
            .exitCode = 19,
            .says = "would remove xdotool 1:3.20160805.1-5"},
        {.name = "a purge", .plan = "Purg z [1.0]\n", .exitCode = 19, .says = "would remove z 1.0"},
        {.name = "a line of the kind that does not read",
            .plan = "Inst x [2.0] garbled\n",
            .exitCode = 19,
            .says = "in a way it cannot tell"},
        {.name = "a simulation that fails",
            .plan = "E: Unable to correct problems, you have held broken packages.\n",
            .planStatus = 100,
            .exitCode = 20,
            .says = "E: Unable to correct problems"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        test::writeFile(dir.filePath(QStringLiteral("apt_plan")), c.plan);
        test::writeFile(dir.filePath(QStringLiteral("plan_status")), QByteArray::number(c.planStatus));
        const Ran ran = runInstaller(
            {placeUserFile(good), sha256Of(good), key.sign(good), QStringLiteral("2.4.1"), QStringLiteral("317")});
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output.toStdString();
        EXPECT_TRUE(ran.output.contains(QLatin1String(c.says))) << ran.output.toStdString();
        EXPECT_EQ(lines("apt_simulated").size(), 1);
        EXPECT_EQ(lines("installed"), c.exitCode == 0 ? QStringList {sha256Of(good)} : QStringList());
        if (c.exitCode == 20) {
            EXPECT_EQ(AppUpdateHandler::lastErrorLine(ran.output.toUtf8()),
                QStringLiteral("E: Unable to correct problems, you have held broken packages."));
        }
        EXPECT_TRUE(
            QDir(root + QStringLiteral("/staging")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

// The real apt-get plans the install over a package database and a local repository of the
// test's own: a package that needs another package downgraded (pinned to its older version in
// the repository) is refused before anything is installed; one that the installed version
// satisfies installs.
TEST_F(UpdateInstallTest, TheRealPackageManagersPlanDowngradesNoOtherPackage)
{
    const QString arch = nativeArchitecture();
    const QString sandbox = dir.filePath(QStringLiteral("apt"));
    for (const char *folder : {"repo", "lists/partial", "cache/archives/partial", "etc/preferences.d", "etc/sources.list.d"})
        QDir().mkpath(sandbox + u'/' + QLatin1String(folder));
    // The repository offers x 1.0; x 2.0 is installed.
    const QByteArray older = buildPackage(QStringLiteral("x"), QStringLiteral("1.0"), "x");
    test::writeFile(sandbox + QStringLiteral("/repo/x_1.0.deb"), older);
    QProcess scan;
    scan.setWorkingDirectory(sandbox + QStringLiteral("/repo"));
    scan.setStandardOutputFile(sandbox + QStringLiteral("/repo/Packages"));
    scan.start(QStringLiteral("/usr/bin/dpkg-scanpackages"), {QStringLiteral("."), QStringLiteral("/dev/null")});
    ASSERT_TRUE(scan.waitForFinished(60000) && scan.exitCode() == 0);
    const auto stanza = [&arch](const char *name, const char *version) {
        return "Package: " + QByteArray(name) + "\nStatus: install ok installed\nPriority: optional\nArchitecture: "
            + arch.toUtf8() + "\nVersion: " + version + "\nMaintainer: x <x@x.invalid>\nDescription: d\n\n";
    };
    test::writeFile(root + QStringLiteral("/dpkg/status"), stanza("x", "2.0") + stanza("mirvo-vpn", "2.0.0+00200"));
    test::writeFile(sandbox + QStringLiteral("/etc/sources.list"),
        "deb [trusted=yes] file:" + QFile::encodeName(sandbox) + "/repo ./\n");
    test::writeFile(sandbox + QStringLiteral("/etc/preferences"), "Package: x\nPin: version 1.0\nPin-Priority: 1001\n");
    const QStringList options {QStringLiteral("-o"), QStringLiteral("Dir::State::status=") + root + QStringLiteral("/dpkg/status"),
        QStringLiteral("-o"), QStringLiteral("Dir::Etc=") + sandbox + QStringLiteral("/etc"), QStringLiteral("-o"),
        QStringLiteral("Dir::State::Lists=") + sandbox + QStringLiteral("/lists"), QStringLiteral("-o"),
        QStringLiteral("Dir::Cache=") + sandbox + QStringLiteral("/cache"), QStringLiteral("-o"),
        QStringLiteral("Dir::State::extended_states=") + sandbox + QStringLiteral("/extended_states"),
        QStringLiteral("-o"), QStringLiteral("APT::Sandbox::User=root"), QStringLiteral("-o"),
        QStringLiteral("Debug::NoLocking=1")};
    QProcess update;
    update.setProcessChannelMode(QProcess::MergedChannels);
    update.start(QStringLiteral("/usr/bin/apt-get"), options + QStringList {QStringLiteral("update")});
    ASSERT_TRUE(update.waitForFinished(120000) && update.exitCode() == 0) << update.readAll().toStdString();

    struct Case {
        const char *needs;
        int exitCode;
        const char *says;
    };
    const Case cases[] = {
        {"x (= 1.0)", 19, "would downgrade x from 2.0 to 1.0: only mirvo-vpn may change"},
        {"x (>= 1.0)", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needs);
        clearRecords();
        test::writeFile(dir.filePath(QStringLiteral("apt_sandbox")), options.join(u' ').toUtf8());
        const QByteArray package = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), c.needs, arch,
            "Depends: " + QByteArray(c.needs) + '\n');
        const Ran ran = runInstaller(
            {placeUserFile(package), sha256Of(package), key.sign(package), QStringLiteral("2.4.1"), QStringLiteral("317")});
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output.toStdString();
        EXPECT_TRUE(ran.output.contains(QLatin1String(c.says))) << ran.output.toStdString();
        EXPECT_EQ(lines("apt_simulated").size(), 1);
        EXPECT_EQ(lines("installed"), c.exitCode == 0 ? QStringList {sha256Of(package)} : QStringList());
    }
}

// pkexec names the caller in PKEXEC_UID: a text that is not a user id is refused in words, and
// none wraps round to another user (4294967296 would read as root).
TEST_F(UpdateInstallTest, APkexecUidThatIsNotAUserIdIsRefused)
{
    const QByteArray good = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "published");
    const QStringList arguments {
        placeUserFile(good), sha256Of(good), key.sign(good), QStringLiteral("2.4.1"), QStringLiteral("317")};
    for (const char *uid : {"4294967296", "4294967295", "18446744073709551616", "-1", "65534x", " 65534", "0x10", ""}) {
        SCOPED_TRACE(uid);
        const Ran ran = runInstaller(arguments, QString::fromLatin1(uid));
        EXPECT_EQ(ran.exitCode, 2) << ran.output.toStdString();
        EXPECT_TRUE(ran.output.contains(QStringLiteral("E: PKEXEC_UID \"%1\" is not a user id").arg(QLatin1String(uid))))
            << ran.output.toStdString();
    }
    // An id of no account is refused as such; the caller's own id installs.
    const Ran unknown = runInstaller(arguments, QStringLiteral("4294967294"));
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.output.contains(QStringLiteral("has no account here"))) << unknown.output.toStdString();
    EXPECT_TRUE(lines("apt_calls").isEmpty());
    EXPECT_EQ(runInstaller(arguments).exitCode, 0);
}

// The caller's path is opened with the caller's rights: a file only root may read, or one in a
// folder only root may enter, ends as a missing file does, even with the digest and signature
// of what it holds, so the step's answer tells the caller nothing about root's files.
TEST_F(UpdateInstallTest, TheCallersFileIsOpenedWithTheCallersRights)
{
    const QByteArray good = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "published");
    const QString rootOnlyFolder = dir.filePath(QStringLiteral("root_only"));
    QDir().mkpath(rootOnlyFolder);
    ASSERT_TRUE(QFile::setPermissions(rootOnlyFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString hidden = rootOnlyFolder + QStringLiteral("/package.deb");
    test::writeFile(hidden, good);
    const QString rootsFile = userFolder + QStringLiteral("/roots.deb");
    test::writeFile(rootsFile, good);
    ASSERT_TRUE(QFile::setPermissions(rootsFile, QFile::ReadOwner | QFile::WriteOwner));

    const auto exitFor = [&](const QString &path) {
        return runInstaller({path, sha256Of(good), key.sign(good), QStringLiteral("2.4.1"), QStringLiteral("317")});
    };
    const Ran missing = exitFor(rootOnlyFolder + QStringLiteral("/missing.deb"));
    EXPECT_EQ(missing.exitCode, 13) << missing.output.toStdString();
    for (const QString &path : {hidden, rootsFile}) {
        const Ran ran = exitFor(path);
        EXPECT_EQ(ran.exitCode, 13) << path.toStdString() << ": " << ran.output.toStdString();
    }
    EXPECT_TRUE(lines("apt_calls").isEmpty());
    // The same file, the user's own, installs.
    EXPECT_EQ(exitFor(placeUserFile(good)).exitCode, 0);
}

TEST_F(UpdateInstallTest, AKeyOnlyRootMayWriteAndAPackageManagerThatFailsSaySo)
{
    const QByteArray good = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "published");
    const QString userPath = placeUserFile(good);
    const QStringList arguments {
        userPath, sha256Of(good), key.sign(good), QStringLiteral("2.4.1"), QStringLiteral("317")};

    // A key file the user could have written is no key.
    const QByteArray keyFile
        = QFile::encodeName(dir.filePath(QStringLiteral("lib/data/assets/config/mobile_app_secrets.json")));
    ASSERT_EQ(::chown(keyFile.constData(), kUser, kUser), 0);
    EXPECT_EQ(runInstaller(arguments).exitCode, 10);
    ASSERT_EQ(::chown(keyFile.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(keyFile.constData(), 0666), 0);
    EXPECT_EQ(runInstaller(arguments).exitCode, 10);
    ASSERT_EQ(::chmod(keyFile.constData(), 0644), 0);

    // A link in the user's place is not followed; arguments of another form are refused.
    const QString link = userFolder + QStringLiteral("/link.deb");
    ASSERT_TRUE(QFile::link(userPath, link));
    EXPECT_EQ(runInstaller({link, arguments[1], arguments[2], arguments[3], arguments[4]}).exitCode, 13);
    EXPECT_EQ(runInstaller({userPath, arguments[1], arguments[2], QStringLiteral("-x"), arguments[4]}).exitCode, 2);
    EXPECT_EQ(runInstaller(arguments.mid(0, 4)).exitCode, 2);
    EXPECT_TRUE(lines("apt_calls").isEmpty());

    // The package manager's failure ends the step with its own words last.
    test::writeFile(dir.filePath(QStringLiteral("apt_status")), "100");
    test::writeFile(dir.filePath(QStringLiteral("apt_output")),
        "Reading package lists...\nE: Sub-process /usr/bin/dpkg returned an error code (1)\n");
    const Ran failed = runInstaller(arguments);
    EXPECT_EQ(failed.exitCode, 20);
    EXPECT_EQ(AppUpdateHandler::lastErrorLine(failed.output.toUtf8()),
        QStringLiteral("E: Sub-process /usr/bin/dpkg returned an error code (1)"));
    EXPECT_TRUE(
        QDir(root + QStringLiteral("/staging")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_TRUE(lines("path_ran").isEmpty());
}

TEST_F(UpdateInstallTest, TheRunnerReportsWhatTheStepDidWithAFileReplacedWhileThePasswordWasAsked)
{
    const QByteArray good = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "published");
    const QByteArray planted = buildPackage(QStringLiteral("mirvo-vpn"), QStringLiteral("2.4.1+00317"), "planted");
    const QString userPath = placeUserFile(good);
    // Stands in for pkexec: while the password dialog would be up, a process of the user may
    // replace the file; then it starts the step as pkexec would.
    const QString slowConsent = dir.filePath(QStringLiteral("consent.sh"));
    writeScript(slowConsent,
        "#!/bin/sh\n[ -f " + QFile::encodeName(dir.filePath(QStringLiteral("replace"))) + " ] && cp "
            + QFile::encodeName(dir.filePath(QStringLiteral("replace")))
            + " \"$2\"\nexec env -i ASAN_OPTIONS=detect_leaks=0 \"$@\"\n");
    const AppUpdateHandler handler(BinaryMessenger::platform(),
        {.updateFolder = userFolder, .installCommand = {slowConsent, program}, .publicKey = key.publicKey()});
    const MethodChannel app(QStringLiteral("mirvo/app_update"), BinaryMessenger::app());
    const auto install = [&]() -> std::pair<QString, QString> {
        try {
            const QVariant answer = test::runTask(
                app.invokeMethod(QStringLiteral("install"),
                    QVariantMap {{QStringLiteral("path"), userPath}, {QStringLiteral("sha256"), sha256Of(good)},
                        {QStringLiteral("signature"), key.sign(good)},
                        {QStringLiteral("version"), QStringLiteral("2.4.1")}, {QStringLiteral("build"), 317}}),
                120s);
            return {answer.toBool() ? QStringLiteral("installed") : QStringLiteral("false"), QString()};
        } catch (const PlatformException &error) {
            return {error.code, error.message};
        }
    };

    test::writeFile(dir.filePath(QStringLiteral("replace")), planted);
    EXPECT_EQ(install(),
        std::make_pair(QStringLiteral("checksum_mismatch"),
            QStringLiteral("E: the package is not the one the update manifest published")));
    EXPECT_FALSE(handler.installed());
    EXPECT_FALSE(QFileInfo::exists(userPath)); // not the update's package: not offered again
    EXPECT_TRUE(lines("apt_calls").isEmpty());

    QFile::remove(dir.filePath(QStringLiteral("replace")));
    placeUserFile(good);
    EXPECT_EQ(install().first, QStringLiteral("installed"));
    EXPECT_TRUE(handler.installed());
    EXPECT_EQ(lines("installed"), QStringList {sha256Of(good)});
}
