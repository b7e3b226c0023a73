// mirvo_update_install: the one step of the self-update that runs as root. The runner starts it
// through /usr/bin/pkexec, by its absolute path beside the program:
//
//     mirvo_update_install PACKAGE SHA256 SIGNATURE VERSION BUILD
//
// PACKAGE is the file the app downloaded into the user's folder, where any process of the user
// can replace it at any moment. So the bytes checked are the bytes installed: the package is
// copied into a folder root has just made for it, and that copy's SHA-256 and publisher
// signature are checked (with the key installed beside this program, root's own file), then its
// own name, architecture and version (this program's package for this machine, at the manifest's
// VERSION+BUILD, newer than the installed one by the rule the app offers updates by), and only
// then is that copy handed to the package manager, once a simulation has shown that the install
// changes no other package but to install or upgrade it. The caller's file is
// opened with the caller's rights (pkexec names the caller in PKEXEC_UID), so the step never
// reads, or tells anything about, a file only root may see. Nothing the caller's environment
// names runs: the tools are started from fixed paths with a fixed environment.
// The exit status says how it ended (update_install/update_install_exit.h).

#include "base/build_version.h"
#include "base/executable_path.h"
#include "base/privileged_environment.h"
#include "base/update_order.h"
#include "engine/package_signature.h"
#include "update_install/update_install_exit.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef MIRVO_UPDATE_PACKAGE_NAME
#define MIRVO_UPDATE_PACKAGE_NAME "mirvo-vpn"
#endif

extern char **environ;

namespace mirvo {

namespace {

using Exit = UpdateInstallExit;

// No package is larger (the app's download cap).
constexpr off_t kMaxPackageBytes = off_t(512) << 20;

constexpr const char *kDpkg = "/usr/bin/dpkg";
constexpr const char *kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char *kDpkgQuery = "/usr/bin/dpkg-query";

// Where the package manager and the record of installed packages are, and where copies are
// made. A build for the tests (MIRVO_UPDATE_INSTALL_TEST_LAYOUT) finds them in a folder beside
// itself, which the test made as root; the program itself only ever uses the system's.
struct Layout {
    std::string aptGet = "/usr/bin/apt-get";
    std::string dpkgAdminFolder; // empty: dpkg's own
    std::string stagingBase = "/var/cache/mirvo_vpn";

    static Layout here([[maybe_unused]] const std::string &folder)
    {
#ifdef MIRVO_UPDATE_INSTALL_TEST_LAYOUT
        const std::string root = folder + "/test_root";
        return {.aptGet = root + "/apt-get", .dpkgAdminFolder = root + "/dpkg", .stagingBase = root + "/staging"};
#else
        return {};
#endif
    }
};

// The install ends short of the package manager: thrown, so that the private folder goes first.
struct Refused {
    Exit status;
    std::string message;
};

[[noreturn]] void refuse(Exit status, const std::string &message)
{
    throw Refused {status, message};
}

struct Ran {
    int status = -1; // the exit status; -1 when it did not start or did not end normally
    std::string output; // its standard output, when captured
};

enum class Output {
    passed, // both streams pass through to ours, where the runner reads the package manager's last error
    captured, // the standard output is kept, the errors dropped
    capturedWithErrors, // both are kept, in the order they came
};

// Runs `arguments` (the program first, by its absolute path) with this process's fixed
// environment and no input.
Ran run(const std::vector<std::string> &arguments, Output output)
{
    const bool capture = output != Output::passed;
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (output == Output::capturedWithErrors)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    std::fflush(stdout);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Ran ran;
    if (capture) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t got = 0;
        while (spawned == 0 && (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno != EINTR)
                break;
            if (got > 0)
                ran.output.append(buffer, std::size_t(got));
        }
        ::close(pipeFds[0]);
    }
    if (spawned != 0) {
        std::printf("mirvo_update_install: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return ran;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return ran;
    }
    if (WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    return ran;
}

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// A Debian version as the tools are handed it: a digit first, then its own characters only, so
// that no argument reads as an option.
bool versionText(const std::string &version)
{
    if (version.empty() || version.size() > 128 || version[0] < '0' || version[0] > '9')
        return false;
    for (const char c : version) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric && c != '.' && c != '+' && c != '~' && c != '-' && c != ':')
            return false;
    }
    return true;
}

bool hexDigest(const std::string &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// `dpkg --compare-versions a relation b`: none when dpkg cannot compare them.
std::optional<bool> compareVersions(const std::string &a, const char *relation, const std::string &b)
{
    const Ran compared = run({kDpkg, "--compare-versions", a, relation, b}, Output::captured);
    if (compared.status == 0 || compared.status == 1)
        return compared.status == 0;
    return std::nullopt;
}

// The copy's folder, made by root inside a root-only base, and everything in it, gone at the end.
class StagingFolder {
public:
    explicit StagingFolder(const std::string &base)
    {
        if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST)
            return;
        struct stat info { };
        if (::lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0
            || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return;
        std::string pattern = base + "/update.XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~StagingFolder()
    {
        if (m_path.empty())
            return;
        ::unlink(package().c_str());
        ::rmdir(m_path.c_str());
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    bool made() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    std::string package() const { return m_path + "/package.deb"; }

private:
    std::string m_path;
};

struct Copy {
    int fd = -1;
    std::string sha256;
};

// Who asked for the install: the user pkexec names, else whoever started this program.
struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// A user id as pkexec writes it: decimal digits only, a value a uid_t holds, and not the
// (uid_t)-1 that stands for no user. None for anything else, so that no text that does not fit
// (4294967296, "1e3", " 0") wraps round to another user, root above all.
std::optional<uid_t> userIdOf(const std::string &text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1)))
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// The caller by the PKEXEC_UID pkexec set (null: not started by pkexec); refused when that is not
// a user id or not a user of this system.
Caller callerOf(const char *pkexecUid)
{
    uid_t uid = ::getuid();
    if (pkexecUid) {
        const std::optional<uid_t> named = userIdOf(pkexecUid);
        if (!named)
            refuse(Exit::usage, std::string("PKEXEC_UID \"") + pkexecUid + "\" is not a user id");
        uid = *named;
    }
    const passwd *user = ::getpwuid(uid);
    if (!user)
        refuse(Exit::usage, "the user " + std::to_string(uid) + " who asked for the update has no account here");
    Caller caller {.uid = uid, .gid = user->pw_gid, .groups = {}};
    int count = 64;
    caller.groups.resize(std::size_t(count));
    if (::getgrouplist(user->pw_name, user->pw_gid, caller.groups.data(), &count) < 0) {
        caller.groups.resize(std::size_t(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, caller.groups.data(), &count) < 0)
            refuse(Exit::usage, "cannot read the groups of the user who asked for the update");
    }
    caller.groups.resize(std::size_t(count));
    return caller;
}

// Opens the caller's path for reading with the caller's rights: the file-system identity and the
// groups are the caller's for this one open and root's again right after, so a path only root
// may reach fails as a missing one does. Not following a link in its last place.
int openAsCaller(const std::string &path, const Caller &caller)
{
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (caller.uid == 0)
        return ::open(path.c_str(), kFlags);
    std::vector<gid_t> own(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(int(own.size()), own.data()) != int(own.size()))
        return -1;
    if (::setgroups(caller.groups.size(), caller.groups.data()) != 0)
        return -1;
    ::setfsgid(caller.gid);
    ::setfsuid(caller.uid);
    // Each call answers the identity before it: asked again, they confirm the switch took.
    const bool switched = uid_t(::setfsuid(caller.uid)) == caller.uid && gid_t(::setfsgid(caller.gid)) == caller.gid;
    const int fd = switched ? ::open(path.c_str(), kFlags) : -1;
    ::setfsuid(0);
    ::setfsgid(0);
    if (::setgroups(own.size(), own.data()) != 0 || ::setfsuid(0) != 0 || ::setfsgid(0) != 0) {
        // Root's identity did not come back: nothing more is done with it.
        std::printf("E: cannot return to root's own identity\n");
        std::fflush(stdout);
        std::_Exit(int(Exit::internalFailure));
    }
    return fd;
}

// Copies the caller's file into `target`, hashing the bytes as they are written. Only a regular
// file is read.
std::optional<Copy> copyPackage(const std::string &source, const Caller &caller, const std::string &target)
{
    const int in = openAsCaller(source, caller);
    if (in < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxPackageBytes) {
        ::close(in);
        return std::nullopt;
    }
    const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = out >= 0 && hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 16);
    off_t copied = 0;
    for (ssize_t got = 0; ok && (got = ::read(in, buffer.data(), buffer.size())) != 0;) {
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        // The file may grow while it is read: the cap holds for what is copied.
        copied += got;
        ok = copied <= kMaxPackageBytes && ::write(out, buffer.data(), std::size_t(got)) == got
            && EVP_DigestUpdate(hash.get(), buffer.data(), std::size_t(got)) == 1;
    }
    ::close(in);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    ok = ok && EVP_DigestFinal_ex(hash.get(), digest, &digestLength) == 1;
    if (!ok) {
        if (out >= 0)
            ::close(out);
        return std::nullopt;
    }
    Copy copy {.fd = out, .sha256 = {}};
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digestLength; ++i) {
        copy.sha256.push_back(hex[digest[i] >> 4]);
        copy.sha256.push_back(hex[digest[i] & 0xf]);
    }
    return copy;
}

std::string lowercase(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    }
    return text;
}

struct Installed {
    PackageRelease release; // the version and build an update must be newer than
    std::string architecture; // what the update's package must be built for
};

// The package database's architecture of this machine's programs.
std::string nativeArchitecture()
{
    const Ran printed = run({kDpkg, "--print-architecture"}, Output::captured);
    return printed.status == 0 ? firstLine(printed.output) : std::string();
}

// What an update must be newer than and built for: the package database's version and
// architecture of this program's package when it is installed and configured; this build's own
// version and the machine's architecture when the database does not know the package or holds
// only its configuration files (installed without the package), with the newer of that version
// and the recorded one. Refused when the database cannot be read or the package manager left its
// work on the package unfinished (half-configured, unpacked, …): its recorded version then says
// nothing sure, and an older package must not pass for newer than a build number compiled in.
Installed installedPackage(const Layout &layout)
{
    std::vector<std::string> query {kDpkgQuery};
    if (!layout.dpkgAdminFolder.empty())
        query.push_back("--admindir=" + layout.dpkgAdminFolder);
    query.insert(query.end(),
        {"--show", "--showformat=${Status}\n${Version}\n${Architecture}\n", MIRVO_UPDATE_PACKAGE_NAME});
    const Ran queried = run(query, Output::captured);
    const Installed own {.release = {.version = kAppVersion, .build = kBuildNumber}, .architecture = nativeArchitecture()};
    // dpkg-query answers 1 for a package it has no record of.
    if (queried.status == 1 && queried.output.empty())
        return own;
    if (queried.status != 0)
        refuse(Exit::installedUnknown, "cannot read the installed version of " MIRVO_UPDATE_PACKAGE_NAME);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < queried.output.size() && fields.size() < 3;) {
        fields.push_back(firstLine(queried.output.substr(at)));
        at += fields.back().size() + 1;
    }
    fields.resize(3);
    const std::string &status = fields[0];
    const std::optional<PackageRelease> recorded = versionText(fields[1]) ? packageReleaseOf(fields[1]) : std::nullopt;
    const std::string state = status.substr(status.rfind(' ') + 1);
    const bool ok = status.find(" ok ") != std::string::npos;
    if (ok && state == "installed") {
        if (!recorded)
            refuse(Exit::installedUnknown,
                "the installed " MIRVO_UPDATE_PACKAGE_NAME " " + fields[1]
                    + " is not a published VERSION+BUILD: install a published package by hand");
        return {.release = *recorded, .architecture = fields[2]};
    }
    if (ok && (state == "not-installed" || state == "config-files")) {
        const bool newer = recorded
            && isNewerRelease(recorded->build, recorded->version, own.release.build, own.release.version);
        return newer ? Installed {.release = *recorded, .architecture = own.architecture} : own;
    }
    refuse(Exit::installedUnknown,
        "the installed " MIRVO_UPDATE_PACKAGE_NAME " is \"" + status
            + "\", not installed completely: finish its installation (dpkg --configure -a) and try again");
}

// A field of the package's own control file, read from the verified copy.
std::string packageField(const std::string &package, const char *field)
{
    const Ran read = run({kDpkgDeb, "--field", package, field}, Output::captured);
    return read.status == 0 ? firstLine(read.output) : std::string();
}

// What a simulated install (apt-get --simulate) would do to a package other than this program's
// own, in words: "remove NAME VERSION" or "downgrade NAME from OLD to NEW"; none when it only
// installs, upgrades or configures them. The simulation's lines read
//     Inst NAME [INSTALLED] (NEW RELEASE [ARCH])      (no [INSTALLED] for a new package)
//     Remv NAME [INSTALLED]                           (Purg likewise)
// A line of that kind that does not read so is a change of unknown kind, and refused too.
std::optional<std::string> otherPackageChange(const std::string &plan)
{
    for (std::size_t at = 0; at < plan.size();) {
        const std::string line = firstLine(plan.substr(at));
        at += line.size() + 1;
        std::vector<std::string> words;
        for (std::size_t w = 0; w < line.size();) {
            const std::size_t end = std::min(line.find(' ', w), line.size());
            if (end > w)
                words.push_back(line.substr(w, end - w));
            w = end + 1;
        }
        if (words.empty() || (words[0] != "Inst" && words[0] != "Remv" && words[0] != "Purg"))
            continue;
        if (words.size() < 2)
            return "change a package it does not name (\"" + line + "\")";
        const std::string name = words[1].substr(0, words[1].find(':'));
        const bool bracketed = words.size() > 2 && words[2].size() > 2 && words[2].front() == '['
            && words[2].back() == ']';
        const std::string installed = bracketed ? words[2].substr(1, words[2].size() - 2) : std::string();
        if (words[0] != "Inst")
            return "remove " + words[1] + (installed.empty() ? std::string() : " " + installed);
        if (name == MIRVO_UPDATE_PACKAGE_NAME || installed.empty())
            continue;
        const std::size_t next = 3;
        const std::string incoming = words.size() > next && words[next].size() > 1 && words[next].front() == '('
            ? words[next].substr(1)
            : std::string();
        if (!versionText(incoming) || !versionText(installed))
            return "change " + words[1] + " in a way it cannot tell (\"" + line + "\")";
        if (compareVersions(incoming, "lt", installed) != false)
            return "downgrade " + words[1] + " from " + installed + " to " + incoming;
    }
    return std::nullopt;
}

int install(int argc, char **argv, const char *pkexecUid)
{
    if (argc != 6 || ::geteuid() != 0) {
        std::fprintf(stderr, "usage (as root): mirvo_update_install PACKAGE SHA256 SIGNATURE VERSION BUILD\n");
        return int(Exit::usage);
    }
    const std::string source = argv[1];
    const std::string sha256 = lowercase(argv[2]);
    const std::string signature = argv[3];
    const std::string version = argv[4];
    const std::string build = argv[5];
    if (source.empty() || source[0] != '/' || !hexDigest(sha256) || !isReleaseVersionText(version) || build.empty()
        || build.size() > 9 || build.find_first_not_of("0123456789") != std::string::npos
        || std::atoi(build.c_str()) <= 0)
        refuse(Exit::usage, "the update's arguments are malformed");
    const int buildNumber = std::atoi(build.c_str());
    const std::string expectedVersion = packageVersionOf(version, buildNumber);

    const Caller caller = callerOf(pkexecUid);

    // The folder this program was installed in, where its publisher key is.
    const std::string folder = currentExecutableFolder();
    const Layout layout = Layout::here(folder);
    const std::string publicKey
        = folder.empty() ? std::string() : updatePublicKeyFromAssetFiles(folder + "/data", true);
    if (!decodeBase64Exactly(publicKey, kUpdatePublicKeyBytes))
        refuse(Exit::noKey, "this installation has no publisher key to check updates with");

    const StagingFolder staging(layout.stagingBase);
    if (!staging.made())
        refuse(Exit::internalFailure, "cannot make a private folder in " + layout.stagingBase);
    const std::optional<Copy> copy = copyPackage(source, caller, staging.package());
    if (!copy)
        refuse(Exit::unreadable, "cannot read the package " + source);
    const PackageSignatureCheck check = checkPackageSignatureOf(copy->fd, signature, publicKey);
    ::close(copy->fd);
    if (copy->sha256 != sha256)
        refuse(Exit::checksumMismatch, "the package is not the one the update manifest published");
    switch (check) {
    case PackageSignatureCheck::valid:
        break;
    case PackageSignatureCheck::noKey:
        refuse(Exit::noKey, "this installation has no publisher key to check updates with");
    case PackageSignatureCheck::missing:
        refuse(Exit::signatureMissing, "the package is not signed by the publisher");
    case PackageSignatureCheck::mismatch:
        refuse(Exit::signatureMismatch, "the package is not signed by the publisher's key");
    case PackageSignatureCheck::unreadable:
        refuse(Exit::unreadable, "cannot read the copy of the package");
    }

    const std::string name = packageField(staging.package(), "Package");
    const std::string packageVersion = packageField(staging.package(), "Version");
    if (name != MIRVO_UPDATE_PACKAGE_NAME)
        refuse(Exit::packageMismatch, "the package is \"" + name + "\", not " MIRVO_UPDATE_PACKAGE_NAME);
    if (!versionText(packageVersion) || compareVersions(packageVersion, "eq", expectedVersion) != true)
        refuse(Exit::packageMismatch,
            "the package's version " + packageVersion + " is not the update's " + expectedVersion);
    const Installed installed = installedPackage(layout);
    // A package for all architectures would replace the programs built for this machine with none.
    const std::string architecture = packageField(staging.package(), "Architecture");
    if (installed.architecture.empty() || architecture != installed.architecture)
        refuse(Exit::wrongArchitecture,
            "the package is built for \"" + architecture + "\", not for this computer's "
                + (installed.architecture.empty() ? std::string("(unknown)") : installed.architecture));
    // Newer by the build first, as the app offered it; dpkg, which orders the version text
    // first, may call it a downgrade (0.9.0+00104 over 1.0.0+00103), and is told to go ahead for
    // this package (below).
    const std::string installedText = packageVersionOf(installed.release.version, installed.release.build);
    if (!isNewerRelease(buildNumber, version, installed.release.build, installed.release.version))
        refuse(Exit::notNewer,
            "the package's version " + packageVersion + " is not newer than the installed " + installedText);

    // The package manager's helper user may read the checked copy; no one but root may change it.
    ::chmod(staging.path().c_str(), 0755);
    ::chmod(staging.package().c_str(), 0644);
    // Going down is allowed for this package only, as the order above wants it; what the package
    // asks of the others is seen in a simulation first, and a plan that downgrades or removes
    // any of them is refused before anything changes. Removals are also refused by the real run.
    const std::vector<std::string> install {
        layout.aptGet, "install", "--yes", "--allow-downgrades", "--no-remove", staging.package()};
    std::vector<std::string> simulation = install;
    simulation.insert(simulation.begin() + 1, "--simulate");
    const Ran planned = run(simulation, Output::capturedWithErrors);
    if (planned.status != 0) {
        // Its own words, so that the runner reads the package manager's last error.
        std::printf("%s", planned.output.c_str());
        return int(Exit::installFailed);
    }
    if (const std::optional<std::string> change = otherPackageChange(planned.output))
        refuse(Exit::changesOtherPackages,
            "installing the update would " + *change + ": only " MIRVO_UPDATE_PACKAGE_NAME " may change");
    const Ran installedRun = run(install, Output::passed);
    return int(installedRun.status == 0 ? Exit::installed : Exit::installFailed);
}

} // namespace

} // namespace mirvo

int main(int argc, char **argv)
{
    // The caller's environment reaches neither this program nor the tools it starts (see
    // base/privileged_environment.h); the tools' output is read in the C locale.
    const std::optional<std::string> pkexecUid = mirvo::clearInheritedEnvironment();
    ::setenv("LC_ALL", "C", 1);
    ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
    ::umask(022);
    if (::chdir("/") != 0)
        return int(mirvo::UpdateInstallExit::internalFailure);
    try {
        const int status = mirvo::install(argc, argv, pkexecUid ? pkexecUid->c_str() : nullptr);
        std::fflush(stdout);
        return status;
    } catch (const mirvo::Refused &refused) {
        // The line the runner shows: the package manager's errors read the same way.
        std::printf("E: %s\n", refused.message.c_str());
        std::fflush(stdout);
        return int(refused.status);
    }
}
