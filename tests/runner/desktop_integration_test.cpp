/*
 * Exercises the desktop glue of the app: the scan for installed programs, the autostart entry and
 * the installation of update packages. Each test lays out its own temporary folder and passes its
 * paths to the code under test. Tests of channels make the call on the app's messenger, let a
 * handler on the platform's messenger answer it, and wait for the reply with runTask. Child
 * processes are small shell scripts that write to files, so whether such a file exists, and what
 * it holds, shows what was run and with which arguments. Several steps build on the files left by
 * the step before, so their order within a test matters.
 */
#include "engine/method_channel.h"
#include "runner/app_update_handler.h"
#include "runner/installed_apps_scan.h"
#include "runner/os/autostart.h"
#include "runner/os/desktop_entry.h"
#include "runner/os/installed_apps.h"
#include "runner/os/window_geometry.h"
#include "support/build_paths.h"
#include "support/run_task.h"
#include "support/test_files.h"
#include "support/update_signing_key.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace std::chrono_literals;

namespace {

// Creates the parent folders first, so callers can name deep paths at once. WriteOnly empties an
// existing file, which lets a test rewrite the same path. The ASSERT returns from this helper
// alone: the calling test is marked failed but runs on.
void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    // An empty permission set means "leave what the system gave the new file", which has no
    // execute bit.
    if (permissions)
        file.setPermissions(permissions);
}

// The scripts are run by the account that wrote them, so the owner's bits are enough.
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Builds an entry with two traps for a reader: a localized name that must not replace Name, and a
// second group whose Exec must not replace the first one's. The extra lines go before that group,
// so they belong to the main one; each must end with a newline, or the next group's header would
// run into it.
QByteArray entry(const QByteArray &name, const QByteArray &exec, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[ru]=Локально\nExec=" + exec + "\n" + extra
        + "[Desktop Action New]\nExec=/bin/false\n";
}

} // namespace

// Gives each test a fresh tree with a user's and a system's data folder and one folder of
// programs. Of all the entries written, three are to be listed: My Editor, Notes and Player.
class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = root.filePath(QStringLiteral("bin"));
        writeFile(bin + QStringLiteral("/editor"), "#!/bin/sh\n", kExecutable);
        writeFile(bin + QStringLiteral("/player"), "#!/bin/sh\n", kExecutable);
        writeFile(bin + QStringLiteral("/notes"), "#!/bin/sh\n", kExecutable);
        writeFile(bin + QStringLiteral("/plain"), "not executable\n");
        // A second name for the same program, so that a comparison by the path as written would
        // count it twice while one by the resolved file does not.
        QFile::link(bin + QStringLiteral("/editor"), bin + QStringLiteral("/editor-link"));
        // Larger than the 48 by 48 the listing test expects, so handing out the file unchanged
        // would fail there.
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QDir().mkpath(system() + QStringLiteral("/icons/hicolor/128x128/apps"));
        icon.save(system() + QStringLiteral("/icons/hicolor/128x128/apps/player.png"));

        const QString u = user() + QStringLiteral("/applications/");
        const QString s = system() + QStringLiteral("/applications/");
        // The user's entry wins over the system's of the same executable.
        writeFile(u + QStringLiteral("editor.desktop"), entry("My Editor", "\"" + QFile::encodeName(bin) + "/editor\" %F"));
        // Names the same file as the user's entry above, without the quotes and the %F, so the two
        // match only after the command has been parsed.
        writeFile(s + QStringLiteral("editor-system.desktop"), entry("Editor", QFile::encodeName(bin) + "/editor"));
        // Reached through a link and by name on the search path: the same file, listed once.
        writeFile(s + QStringLiteral("kde/editor2.desktop"), entry("Editor Link", QFile::encodeName(bin) + "/editor-link"));
        // The program is the third word here: env and its assignment have to be skipped, and the
        // bare name then looked up on the search path. The arguments after it, %u included, are
        // not part of the path.
        writeFile(s + QStringLiteral("player.desktop"), entry("Player", "env LANG=C player --fullscreen %u", "Icon=player\n"));
        // An icon that cannot be found must not cost the program its place in the list; it is
        // listed with empty icon bytes.
        writeFile(s + QStringLiteral("notes.desktop"), entry("Notes", "notes", "Icon=no-such-icon\n"));
        // Not listed: hidden, out of menus, not an application, not executable, missing, relative.
        writeFile(s + QStringLiteral("hidden.desktop"), entry("Hidden", "notes", "Hidden=true\n"));
        writeFile(s + QStringLiteral("nodisplay.desktop"), entry("Handler", "notes", "NoDisplay=true\n"));
        // Written out by hand because entry() always says Type=Application.
        writeFile(s + QStringLiteral("link.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nExec=" + QFile::encodeName(bin) + "/notes\n");
        writeFile(s + QStringLiteral("plain.desktop"), entry("Plain", QFile::encodeName(bin) + "/plain"));
        writeFile(s + QStringLiteral("gone.desktop"), entry("Gone", "/no/such/program"));
        writeFile(s + QStringLiteral("relative.desktop"), entry("Relative", "bin/notes"));
        writeFile(s + QStringLiteral("broken.desktop"), "garbage without a group\n");
        // A user's entry with a system entry's id hides it.
        writeFile(u + QStringLiteral("hidden-over-system.desktop"), entry("x", "notes", "Hidden=true\n"));
        writeFile(s + QStringLiteral("hidden-over-system.desktop"), entry("Should Not Show", QFile::encodeName(bin) + "/player"));

        // The order carries meaning: the user's folder comes first, so its entries take precedence
        // over the system's, both for the same executable and for the same entry id.
        sources.applicationFolders = {u, s};
        sources.iconBaseFolders = {user(), system()};
        // Bare names such as "notes" are found in the tree's own folder of programs.
        sources.executableSearchPath = {bin};
    }

    QString user() const { return root.filePath(QStringLiteral("home/.local/share")); }
    QString system() const { return root.filePath(QStringLiteral("usr/share")); }

    // Owns the whole tree and deletes it when the fixture goes. user() and system() are derived
    // from it on each call, so they already work at the start of SetUp.
    QTemporaryDir root;
    QString bin;
    InstalledAppsSources sources;
};

// Compares name and file together and in order, so a wrong name, a duplicate, an extra entry or a
// changed order each shows up in the one comparison.
TEST_F(InstalledAppsTest, ListsEachLocalExecutableOnceUnderItsFirstName)
{
    const QList<InstalledApp> apps = scanInstalledApps(sources);
    QStringList listed;
    for (const InstalledApp &app : apps)
        listed << app.name + QStringLiteral(" = ") + QFileInfo(app.path).fileName();
    EXPECT_EQ(listed, (QStringList {QStringLiteral("My Editor = editor"), QStringLiteral("Notes = notes"),
                          QStringLiteral("Player = player")}));
    // The temporary folder may itself be reached through a link, so the expected folder is
    // resolved before it is compared with the scan's resolved paths.
    const QString canonicalBin = QFileInfo(bin).canonicalFilePath();
    for (const InstalledApp &app : apps)
        EXPECT_EQ(QFileInfo(app.path).path(), canonicalBin);

    // Must be fatal: the lines below index the list, and the comparison above lets the test go on
    // after a failure.
    ASSERT_EQ(apps.size(), 3);
    // This entry has no Icon line and the next one names an icon that does not exist; both end as
    // empty bytes.
    EXPECT_TRUE(apps[0].icon.isEmpty());
    EXPECT_TRUE(apps[1].icon.isEmpty());
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(apps[2].icon, "PNG"));
    EXPECT_EQ(icon.size(), QSize(48, 48));
}

// All three calls are made before the first answer is waited for. Waiting after each one would let
// its scan finish, and the next call would then start a scan of its own, as the last call here
// does.
TEST_F(InstalledAppsTest, QuickCallsShareOneScanAndGetTheSameList)
{
    InstalledAppsScan scan(sources);
    MethodChannel platform(QStringLiteral("mirvo/windows_shell"), BinaryMessenger::platform());
    // Every method name is passed to the scan alike. The handler holds the scan by reference, so
    // the scan is declared before the channel and outlives it.
    platform.setMethodCallHandler([&](const MethodCall &, std::shared_ptr<MethodResult> result) { scan.start(result); });
    const MethodChannel app(QStringLiteral("mirvo/windows_shell"), BinaryMessenger::app());
    auto first = app.invokeMethod(QStringLiteral("listInstalledApps"));
    auto second = app.invokeMethod(QStringLiteral("listInstalledApps"));
    auto third = app.invokeMethod(QStringLiteral("listInstalledApps"));
    const QVariant a = test::runTask(std::move(first));
    const QVariant b = test::runTask(std::move(second));
    const QVariant c = test::runTask(std::move(third));
    EXPECT_EQ(scan.scansStarted(), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    const QVariantList list = a.toList();
    ASSERT_EQ(list.size(), 3);
    // Second by the order the listing test fixes: My Editor, Notes, Player.
    const QVariantMap notes = list[1].toMap();
    EXPECT_EQ(notes.value(QStringLiteral("name")), QStringLiteral("Notes"));
    // A program without an icon still sends a byte array, an empty one, and not a null, so the
    // receiver can rely on the type.
    EXPECT_EQ(notes.value(QStringLiteral("icon")).typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(notes.value(QStringLiteral("icon")).toByteArray().isEmpty());

    // A later call starts a new scan.
    test::runTask(app.invokeMethod(QStringLiteral("listInstalledApps")));
    EXPECT_EQ(scan.scansStarted(), 2);
}

// The paths hold what each layer of the format treats specially: spaces and quotes, the dollar
// sign and backquotes of a shell, the percent sign of Exec field codes, a backslash and letters
// outside ASCII. Each must come back unchanged, both through readAutostartEntry and through the
// plain parsing of the Exec line.
TEST(Autostart, EntryTextRoundTripsAwkwardPaths)
{
    for (const QString &path : {QStringLiteral("/usr/lib/mirvo_vpn/mirvo_vpn"), QStringLiteral("/opt/My Apps/mirvo \"vpn\"/run"),
             QStringLiteral("/home/a/$HOME/`id`/100%/back\\slash/mirvo_vpn"), QStringLiteral("/tmp/ünï/mirvo")}) {
        const QByteArray text = autostartEntryText(path);
        const AutostartEntryInfo info = readAutostartEntry(text);
        EXPECT_TRUE(info.enabled);
        EXPECT_EQ(info.program, path) << text.toStdString();
        // The shell gets the program as its $0, never inside the script.
        const QString exec = QString::fromUtf8(text).section(QStringLiteral("Exec="), 1).section(u'\n', 0, 0);
        // Two layers of escaping are undone in this order: first that of desktop file values, then
        // the quoting of Exec arguments. Splitting first would take the doubled backslashes for
        // part of the arguments.
        const std::optional<QStringList> argv = splitExecValue(unescapeDesktopValue(exec));
        ASSERT_TRUE(argv);
        EXPECT_EQ(*argv, (QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("sleep 10; exec \"$0\" --autostart"), path}));
    }
    const QByteArray plain = autostartEntryText(QStringLiteral("/usr/bin/mirvo_vpn"));
    // Pins the exact text. In the file the script's quoted $0 stands as \\"\\$0\\"; unescaping the
    // value makes it \"\$0\", and splitting the command makes it "$0", which is what the shell
    // gets.
    EXPECT_TRUE(plain.contains("\nExec=/bin/sh -c \"sleep 10; exec \\\\\"\\\\$0\\\\\" --autostart\" /usr/bin/mirvo_vpn\n"))
        << plain.toStdString();
    EXPECT_TRUE(plain.contains("\nPath=/usr/bin\n"));

    // Entries as other programs or the user may have left them. An entry counts as enabled unless
    // Hidden=true or X-GNOME-Autostart-enabled=false says otherwise, even when it has no usable
    // command. The program is absent, not empty, when Exec is missing, stands in another group or
    // has an unclosed quote. The first case also shows that a command without the shell around it
    // is read.
    const struct {
        const char *text;
        bool enabled;
        std::optional<QString> program;
    } cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/mirvo_vpn --autostart\n", true, QStringLiteral("/usr/bin/mirvo_vpn")},
        {"[Desktop Entry]\nExec=\"/opt/a b/mirvo_vpn\"\nHidden=true\n", false, QStringLiteral("/opt/a b/mirvo_vpn")},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=/x\n", false, QStringLiteral("/x")},
        {"[Desktop Entry]\nName=No command\n", true, std::nullopt},
        {"[Other]\nExec=/x\n", true, std::nullopt},
        {"[Desktop Entry]\nExec=\"/unterminated\n", true, std::nullopt},
    };
    for (const auto &c : cases) {
        const AutostartEntryInfo info = readAutostartEntry(c.text);
        EXPECT_EQ(info.enabled, c.enabled) << c.text;
        EXPECT_EQ(info.program, c.program) << c.text;
    }
}

// Follows one entry file through its life; every step starts from the file the step before left
// behind.
TEST(Autostart, RegisterTwiceUnregisterAndRepairAfterAMove)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/autostart/mirvo-vpn-autostart.desktop"));
    const AutostartEntry here(path, QStringLiteral("/opt/mirvo/mirvo_vpn"));
    EXPECT_FALSE(here.isRegistered());
    // Unregistering asks that no entry be there, so having none to remove is a success.
    EXPECT_TRUE(here.unregister());
    // The folders config/autostart do not exist yet, so registering has to create them.
    EXPECT_TRUE(here.registerEntry());
    EXPECT_TRUE(here.registerEntry());
    EXPECT_TRUE(here.isRegistered());
    // The second registration replaced the first: one file, with nothing left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList {QFileInfo(path).fileName()});

    // The program moved: the next start rewrites the entry for its new place.
    const AutostartEntry moved(path, QStringLiteral("/usr/lib/mirvo_vpn/mirvo_vpn"));
    moved.migrateOnInit();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(readAutostartEntry(file.readAll()).program, QStringLiteral("/usr/lib/mirvo_vpn/mirvo_vpn"));
    // The same QFile is opened again below, which fails on one that is still open; each opening
    // reads what the path holds at that time.
    file.close();

    // An entry the user turned off stays off, even for a moved program.
    writeFile(path, "[Desktop Entry]\nExec=/old/place/mirvo_vpn\nX-GNOME-Autostart-enabled=false\n");
    moved.migrateOnInit();
    // The file exists at this point, so being registered means having an enabled entry, not just a
    // file.
    EXPECT_FALSE(moved.isRegistered());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old path proves that the entry was left as it was; a rewrite for the new place that kept
    // it disabled would fail here.
    EXPECT_TRUE(file.readAll().contains("/old/place/"));
    file.close();

    // No entry: the start creates none.
    EXPECT_TRUE(moved.unregister());
    EXPECT_FALSE(moved.isRegistered());
    moved.migrateOnInit();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(moved.unregister());

    // A folder that cannot be made answers false.
    writeFile(dir.filePath(QStringLiteral("blocked")), "a file where the folder should be");
    // The path needs a folder where a plain file stands, so creating the folders fails for any
    // account, root included.
    EXPECT_FALSE(AutostartEntry(dir.filePath(QStringLiteral("blocked/autostart/x.desktop")), QStringLiteral("/x")).registerEntry());
}

// Goes from requests answered with false, through a digest mismatch that raises an error, to one
// accepted installation whose exact command line is checked. The record file must stay absent
// until that last one.
TEST(AppUpdateChannel, InstallsOnlyAVerifiedPackageOfTheUpdateFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("support/app_updates"));
    const QString record = dir.filePath(QStringLiteral("install_calls"));
    // Stands in for the package manager: records each call's arguments, one line per call.
    const QString installer = dir.filePath(QStringLiteral("record_install.sh"));
    writeFile(installer, "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(record) + "'\n", kExecutable);
    const QByteArray package = "a debian package";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    const QString good = folder + QStringLiteral("/MirvoVPN_4.2+00720.deb");
    writeFile(good, package);
    writeFile(dir.filePath(QStringLiteral("elsewhere.deb")), package);
    // The link's target has the right bytes and digest, so it can be refused just for being a
    // link.
    QFile::link(dir.filePath(QStringLiteral("elsewhere.deb")), folder + QStringLiteral("/link.deb"));
    QDir().mkpath(folder + QStringLiteral("/sub"));

    const test::UpdateSigningKey key;
    const AppUpdateHandler handler(BinaryMessenger::platform(),
        {.updateFolder = folder, .installCommand = {installer, QStringLiteral("--reinstall")}, .publicKey = key.publicKey()});
    const MethodChannel app(QStringLiteral("mirvo/app_update"), BinaryMessenger::app());
    // An error reply comes out of runTask as a PlatformException, so a caller expecting one needs
    // a try block; a refusal with false is an ordinary value.
    const auto install = [&](const QVariant &arguments) {
        return test::runTask(app.invokeMethod(QStringLiteral("install"), arguments));
    };
    // The signature, version and build are always right, so a refusal comes from the path or the
    // digest given here.
    const auto call = [&](const QString &p, const QString &sha) {
        return QVariantMap {{QStringLiteral("path"), p}, {QStringLiteral("sha256"), sha},
            {QStringLiteral("signature"), key.sign(package)}, {QStringLiteral("version"), QStringLiteral("4.2")},
            {QStringLiteral("build"), 720}};
    };

    for (const QString &refused : {dir.filePath(QStringLiteral("elsewhere.deb")), folder + QStringLiteral("/link.deb"),
             folder + QStringLiteral("/sub"), folder + QStringLiteral("/../elsewhere.deb"), folder + QStringLiteral("/missing.deb"),
             QStringLiteral("   "), QStringLiteral("MirvoVPN_4.2+00720.deb"), folder}) {
        // The digest is the right one throughout: the path is judged by itself, and the answer is
        // a plain false, not an error code.
        EXPECT_EQ(install(call(refused, digest)), QVariant(false)) << refused.toStdString();
    }
    // The right file with a malformed digest or none, without the update's version or build.
    for (const QString &sha : {digest.left(63), QString(), QStringLiteral("x").repeated(64)})
        EXPECT_EQ(install(call(good, sha)), QVariant(false)) << sha.toStdString();
    EXPECT_EQ(install(QVariantMap {{QStringLiteral("path"), good}}), QVariant(false));
    // Takes one argument at a time out of a request that is otherwise complete, so each is shown
    // to be required by itself.
    for (const char *missing : {"version", "build"}) {
        QVariantMap arguments = call(good, digest);
        arguments.remove(QLatin1String(missing));
        EXPECT_EQ(install(arguments), QVariant(false)) << missing;
    }
    // A command started by mistake would write its record a little later; without this pause, the
    // missing file would prove nothing.
    test::spinEventLoop(200ms);
    EXPECT_FALSE(QFile::exists(record));
    // Another digest: not the published file, which is not kept to be offered again.
    try {
        // A well-formed digest that is not this file's, so the request passes the check of form
        // that refused the ones above and reaches the comparison with the file's contents.
        install(call(good, QString(64, u'0')));
        ADD_FAILURE() << "installed a file of another digest";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code, QStringLiteral("checksum_mismatch"));
    }
    EXPECT_FALSE(QFile::exists(good));
    // The mismatch deleted the package, and the accepted request below needs it back.
    writeFile(good, package);

    // Digests are compared without regard to case. The record below holds the lower-case form, so
    // the handler passes on its own spelling and not the caller's.
    EXPECT_EQ(install(call(good, digest.toUpper())), QVariant(true));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(record); }));
    QFile calls(record);
    // The shell creates the file before echo writes to it, so existence alone could lead to
    // reading an empty record.
    ASSERT_TRUE(test::waitUntil([&] { return calls.size() > 0; }));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // Fixes the order the install command relies on: its own arguments first, then the resolved
    // path, digest, signature, version and build.
    EXPECT_EQ(calls.readAll(),
        "--reinstall " + QFile::encodeName(QFileInfo(good).canonicalFilePath()) + ' ' + digest.toLatin1() + ' '
            + key.sign(package).toLatin1() + " 4.2 720\n");

    // No arguments, an empty path, a path that is not a string, and arguments that are not a map
    // are errors of the call. A path of blanks, above, is a string and gets false instead.
    for (const QVariant &bad : {QVariant(), QVariant(call(QString(), digest)), QVariant(QVariantMap {{QStringLiteral("path"), 5}}),
             QVariant(QStringLiteral("/x"))}) {
        try {
            install(bad);
            ADD_FAILURE() << "no error for " << bad.toString().toStdString();
        } catch (const PlatformException &e) {
            EXPECT_EQ(e.code, QStringLiteral("bad_args"));
            EXPECT_EQ(e.message, QStringLiteral("path required"));
        }
    }
    EXPECT_EQ(test::runTask(app.invokeMethod(QStringLiteral("canInstall"))), QVariant(true));
    EXPECT_EQ(test::runTask(app.invokeMethod(QStringLiteral("openInstallPermissionSettings"))), QVariant());
    // An unknown method is reported as not implemented, which the app's side sees as this
    // exception.
    EXPECT_THROW(test::runTask(app.invokeMethod(QStringLiteral("installNow"))), MissingPluginException);
    // The privileged step beside this program, through pkexec, both by absolute path.
    const QStringList command = AppUpdateHandler::defaultInstallCommand();
    ASSERT_EQ(command.size(), 2);
    EXPECT_EQ(command[0], QStringLiteral("/usr/bin/pkexec"));
    EXPECT_EQ(command[1], test::binPath("mirvo_update_install"));
}

// The handler gets no installCommand, so it uses its default one. The request is valid in every
// part, so that it gets as far as running that command; an early refusal would leave the recorders
// silent for the wrong reason.
TEST(AppUpdateChannel, APathOfRecordersRunsNeitherPkexecNorThePackageManager)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("support/app_updates"));
    const QString ran = dir.filePath(QStringLiteral("ran"));
    for (const char *tool : {"pkexec", "apt-get", "apt", "dpkg", "mirvo_update_install"})
        writeFile(dir.filePath(QStringLiteral("path/") + QLatin1String(tool)),
            "#!/bin/sh\necho " + QByteArray(tool) + " >> '" + QFile::encodeName(ran) + "'\n", kExecutable);
    const QByteArray package = "a debian package";
    const QString path = folder + QStringLiteral("/MirvoVPN_4.2+00720.deb");
    writeFile(path, package);
    const test::UpdateSigningKey key;
    const AppUpdateHandler handler(BinaryMessenger::platform(), {.updateFolder = folder, .publicKey = key.publicKey()});
    const MethodChannel app(QStringLiteral("mirvo/app_update"), BinaryMessenger::app());

    // The environment belongs to the whole test process, so the old value is kept and put back
    // before the checks, or later tests would find the recorders first.
    const QByteArray path0 = qgetenv("PATH");
    // The recorders' folder goes in front, so any lookup by bare name would find them before the
    // system's programs.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("path"))) + ':' + path0);
    QString code;
    try {
        const QVariant answer = test::runTask(
            app.invokeMethod(QStringLiteral("install"),
                QVariantMap {{QStringLiteral("path"), path},
                    {QStringLiteral("sha256"),
                        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex())},
                    {QStringLiteral("signature"), key.sign(package)},
                    {QStringLiteral("version"), QStringLiteral("4.2")}, {QStringLiteral("build"), 720}}),
            60s);
        // A successful answer turns into the text "true" here, which is what the check below
        // excludes; an error leaves its code instead.
        code = answer.toString();
    } catch (const PlatformException &error) {
        code = error.code;
    }
    qputenv("PATH", path0);
    // Whatever the system's pkexec answered (no authority here, or the real step refusing a
    // package its installation's key did not sign), nothing of that PATH ran and nothing was
    // installed.
    EXPECT_NE(code, QStringLiteral("true"));
    EXPECT_FALSE(handler.installed());
    EXPECT_FALSE(QFile::exists(ran)) << test::readFile(ran).toStdString();
}

TEST(AppUpdateChannel, OnlyThePublishersSignatureReachesThePackageManagerWhoseEndIsTheAnswer)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("support/app_updates"));
    const QString record = dir.filePath(QStringLiteral("install_calls"));
    const QString started = dir.filePath(QStringLiteral("started"));
    // The package manager's stand-in: records its call, prints the output it is given and ends
    // with the given status, as pkexec and apt-get would.
    const QString installer = dir.filePath(QStringLiteral("package_manager.sh"));
    // The output and status are read from files at each run, so one script can play every case by
    // having those files rewritten.
    writeFile(installer,
        "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(record) + "'\ncat '" + QFile::encodeName(dir.filePath("output"))
            + "'\nexit $(cat '" + QFile::encodeName(dir.filePath("status")) + "')\n",
        kExecutable);
    const QString restart = dir.filePath(QStringLiteral("new_version.sh"));
    writeFile(restart, "#!/bin/sh\necho started > '" + QFile::encodeName(started) + "'\n", kExecutable);
    const QByteArray package = "a debian package";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    const QString path = folder + QStringLiteral("/MirvoVPN_4.2+00720.deb");

    const test::UpdateSigningKey key;
    const test::UpdateSigningKey stranger;
    AppUpdateHandler handler(BinaryMessenger::platform(),
        {.updateFolder = folder, .installCommand = {installer}, .publicKey = key.publicKey(), .restartCommand = {restart}});
    const MethodChannel app(QStringLiteral("mirvo/app_update"), BinaryMessenger::app());
    // Folds both kinds of outcome into one pair, so that cases can be compared as values:
    // "installed" or "false" with no message, or an error's code and message.
    const auto install = [&](const QString &signature) -> std::pair<QString, QString> {
        try {
            const QVariant answer = test::runTask(
                app.invokeMethod(QStringLiteral("install"),
                    QVariantMap {{QStringLiteral("path"), path}, {QStringLiteral("sha256"), digest},
                        {QStringLiteral("signature"), signature}, {QStringLiteral("version"), QStringLiteral("4.2")},
                        {QStringLiteral("build"), 720}}),
                10s);
            return {answer.toBool() ? QStringLiteral("installed") : QStringLiteral("false"), QString()};
        } catch (const PlatformException &error) {
            return {error.code, error.message};
        }
    };

    // Not the publisher's package: refused before the package manager and deleted.
    const std::pair<const char *, QString> refusals[] = {{"signature_missing", QString()},
        {"signature_missing", QStringLiteral("bm90IGEgc2lnbmF0dXJl")}, {"signature_mismatch", stranger.sign(package)},
        {"signature_mismatch", key.sign(package + "x")}};
    // The digest is right in all of these, so the signature alone decides. The two mismatches
    // differ in kind: the right bytes signed by another key, and other bytes signed by the right
    // key.
    for (const auto &[code, signature] : refusals) {
        // Each refusal deletes the package, so it is written anew for the next one.
        writeFile(path, package);
        EXPECT_EQ(install(signature).first, QString::fromLatin1(code)) << signature.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(record));

    // The status is kept as text because it goes into the script's status file as it is.
    struct Case {
        const char *status;
        QByteArray output;
        QString answer;
        QString message;
        bool kept = true; // the package stays for another try
    };
    // How the message is chosen: for 126 and 127 it is fixed, whatever was printed. Otherwise it
    // is the last line starting with "E:", so status 20 gives the frontend lock line and not "W:
    // later"; without such a line, the last one that is not blank, as for status 1; with no output
    // at all, the status itself, "exit status 3". The success comes last because the loop expects
    // nothing to be installed before each case.
    const Case cases[] = {
        {"126", "Error executing command as another user: Request dismissed\n", QStringLiteral("install_refused"),
            QStringLiteral("the administrator password was not given")},
        {"127", "Error executing command as another user: Not authorized\n", QStringLiteral("install_refused"),
            QStringLiteral("the administrator password was not given")},
        {"20",
            "Reading package lists...\nE: Could not get lock /var/lib/dpkg/lock-frontend\nE: Unable to acquire the "
            "dpkg frontend lock\nW: later\n",
            QStringLiteral("install_failed"), QStringLiteral("E: Unable to acquire the dpkg frontend lock")},
        {"1", "Segmentation fault\n\n", QStringLiteral("install_failed"), QStringLiteral("Segmentation fault")},
        {"3", "", QStringLiteral("install_failed"), QStringLiteral("exit status 3")},
        // The privileged step's refusals of the package itself: not kept to be offered again.
        {"14", "E: the package is not the one the update manifest published\n", QStringLiteral("checksum_mismatch"),
            QStringLiteral("E: the package is not the one the update manifest published"), false},
        {"16", "E: the package's version 4.2 is not newer than the installed 4.3\n",
            QStringLiteral("package_not_newer"),
            QStringLiteral("E: the package's version 4.2 is not newer than the installed 4.3"), false},
        {"10", "E: this installation has no publisher key to check updates with\n", QStringLiteral("no_update_key"),
            QStringLiteral("E: this installation has no publisher key to check updates with")},
        {"0", "Setting up mirvo-vpn (4.2) ...\n", QStringLiteral("installed"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        writeFile(path, package);
        writeFile(dir.filePath(QStringLiteral("status")), c.status);
        writeFile(dir.filePath(QStringLiteral("output")), c.output);
        EXPECT_FALSE(handler.startInstalledProgram()); // nothing installed yet
        EXPECT_EQ(install(key.sign(package)), std::make_pair(c.answer, c.message));
        // Failures that may pass, such as a dismissed password or a held lock, leave the package
        // in place, so another try needs no new download.
        EXPECT_EQ(QFile::exists(path), c.kept);
    }
    EXPECT_TRUE(handler.installed());
    EXPECT_TRUE(handler.startInstalledProgram());
    // The new program runs as a process of its own, so its mark may appear after the call has
    // returned.
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(started); }));

    // No publisher key installed: nothing is trusted, and the package stays for a build that has one.
    AppUpdateHandler keyless(BinaryMessenger::platform(), {.updateFolder = folder, .installCommand = {installer}});
    // The second handler took over the channel of the same name, so this call reaches it. The
    // script would still end with status 0 from the last case, so this code shows that it was not
    // run; the package checked next is the one that case left.
    EXPECT_EQ(install(key.sign(package)).first, QStringLiteral("no_update_key"));
    EXPECT_TRUE(QFile::exists(path));
}
