#pragma once

// A polkit authority of the test's own, for starting the network helper as other accounts: the
// command runs as root in a private mount and process-id namespace (unshare) where /run/dbus holds
// the socket of a system bus this starts, which starts polkitd when first asked; polkit knows this
// build's actions only, and its one rule lets the named accounts connect. /etc/passwd there adds
// the test's accounts. Nothing outlives the command: the namespace's first process ends last and
// the kernel ends the bus and polkitd with it. There is no logind inside, so no process is in a
// session and polkit judges every caller by the rule and its allow_any default; the local active
// session's "yes" cannot be tried here.

#include "corehelper/caller_authority.h"
#include "support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

namespace mirvo::test {

// Two accounts of the namespace's /etc/passwd (their groups have the same ids).
struct TestAccount {
    const char *name;
    uid_t uid;
};
inline constexpr TestAccount kPolkitAllowedAccount {"mirvo-pk-allowed", 64301};
inline constexpr TestAccount kPolkitOtherAccount {"mirvo-pk-other", 64302};

struct PrivatePolkit {
    QStringList allowedUsers; // the accounts the rule lets connect
    bool running = true; // false: no system bus, so no authority at all
    // How many times the rule says yes to those accounts before it says no to them, as when
    // their session stops being the active one; -1: always yes.
    int yesAnswers = -1;
    // Instead, the rule's answers to those accounts in order (polkit.Result names: "YES", "NO",
    // "AUTH_ADMIN" for "authentication required"), the last one for every later question.
    QStringList answers = {};
    // Writes a line "pkcheck <its arguments>" after the command's output for every pkcheck run
    // inside (the network helper's questions among them).
    bool recordChecks = false;
    // With recordChecks: a pkcheck allowed to show a password dialog waits, as one nobody answers
    // does, until it is killed.
    bool dialogUnanswered = false;

    // Why this machine cannot hold one (empty when it can).
    static QString missing()
    {
        if (geteuid() != 0)
            return QStringLiteral("needs root to make a mount namespace and start a system bus");
        for (const char *file : {"/usr/bin/unshare", "/usr/bin/dbus-daemon", "/usr/lib/polkit-1/polkitd",
                 "/usr/bin/pkcheck", "/run/dbus", "/usr/share/polkit-1/actions"})
            if (!QFileInfo::exists(QLatin1String(file)))
                return QStringLiteral("no ") + QLatin1String(file);
        return {};
    }

    // What `program arguments` wrote (its output, then its errors), run inside.
    QString run(const QString &program, const QStringList &arguments) const
    {
        QTemporaryDir dir;
        const auto write = [&](const char *name, const QByteArray &text) {
            QFile file(dir.filePath(QLatin1String(name)));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        QFile passwd(QStringLiteral("/etc/passwd"));
        QByteArray accounts = passwd.open(QIODevice::ReadOnly) ? passwd.readAll() : QByteArray();
        for (const TestAccount &account : {kPolkitAllowedAccount, kPolkitOtherAccount})
            accounts += QByteArray(account.name) + ":x:" + QByteArray::number(account.uid) + ':'
                + QByteArray::number(account.uid) + "::/nonexistent:/usr/sbin/nologin\n";
        QByteArray users;
        for (const QString &user : allowedUsers)
            users += (users.isEmpty() ? "\"" : ", \"") + user.toUtf8() + '"';
        QByteArray ordered;
        for (const QString &answer : answers)
            ordered += (ordered.isEmpty() ? "" : ", ") + QByteArray("polkit.Result.") + answer.toUtf8();
        const bool written = write("passwd", accounts)
            && write("bus.conf",
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
                "<auth>EXTERNAL</auth><servicedir>"
                    + QFile::encodeName(dir.filePath(QStringLiteral("services")))
                    + "</servicedir><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
            && QDir(dir.path()).mkdir(QStringLiteral("services"))
            && write("services/org.freedesktop.PolicyKit1.service",
                "[D-BUS Service]\nName=org.freedesktop.PolicyKit1\nExec=/usr/lib/polkit-1/polkitd --no-debug\n"
                "User=root\n")
            && write("connect.rules",
                "var yesAnswers = " + QByteArray::number(yesAnswers) + ";\nvar answers = [" + ordered
                    + "];\npolkit.addRule(function(action, subject) {\n    if (action.id == \""
                    + QByteArray(corehelper::kConnectActionId) + "\" && [" + users
                    + "].indexOf(subject.user) >= 0) {\n        if (answers.length > 1)\n"
                      "            return answers.shift();\n        if (answers.length == 1)\n"
                      "            return answers[0];\n        if (yesAnswers == 0)\n"
                      "            return polkit.Result.NO;\n        if (yesAnswers > 0)\n"
                      "            --yesAnswers;\n        return polkit.Result.YES;\n    }\n});\n")
            && write("inside.sh",
                "set -e\n"
                "dir=$1 running=$2 record=$3\nshift 3\n"
                "mount -t tmpfs -o mode=0755 tmpfs /run/dbus\n"
                "for rules in /etc/polkit-1/rules.d /usr/share/polkit-1/rules.d /usr/share/polkit-1/actions; do\n"
                "    if [ -d $rules ]; then mount -t tmpfs -o mode=0755 tmpfs $rules; fi\n"
                "done\n"
                "mkdir -p /etc/polkit-1/rules.d\n"
                "cp \"$dir/connect.rules\" /etc/polkit-1/rules.d/50-connect.rules\n"
                "cp \"$dir\"/*.policy /usr/share/polkit-1/actions/\n"
                "mount --bind \"$dir/passwd\" /etc/passwd\n"
                // The system's pkcheck, run through a script that notes its arguments where the
                // helper's account may write.
                "if [ \"$record\" != 0 ]; then\n"
                "    mkdir -m 1777 /run/dbus/checks\n"
                "    : > /run/dbus/checks/log\n"
                "    chmod 666 /run/dbus/checks/log\n"
                "    cp /usr/bin/pkcheck /run/dbus/checks/pkcheck\n"
                "    printf '#!/bin/sh\\necho \"pkcheck $*\" >> /run/dbus/checks/log\\n' > /run/dbus/checks/record\n"
                "    if [ \"$record\" = 2 ]; then\n"
                "        printf 'case \"$*\" in *--allow-user-interaction) exec sleep 600;; esac\\n' "
                ">> /run/dbus/checks/record\n"
                "    fi\n"
                "    printf 'exec /run/dbus/checks/pkcheck \"$@\"\\n' >> /run/dbus/checks/record\n"
                "    chmod 755 /run/dbus/checks/record\n"
                "    mount --bind /run/dbus/checks/record /usr/bin/pkcheck\n"
                "fi\n"
                "if [ \"$running\" = 1 ]; then\n"
                // The bus prints its address once it listens.
                "    mkfifo \"$dir/listening\"\n"
                "    dbus-daemon --config-file=\"$dir/bus.conf\" --nofork --print-address=3 3>\"$dir/listening\" "
                "2>\"$dir/bus.log\" &\n"
                "    read address < \"$dir/listening\"\n"
                "fi\n"
                "status=0\n\"$@\" || status=$?\n"
                "if [ -f /run/dbus/checks/log ]; then cat /run/dbus/checks/log >&2; fi\n"
                "exit $status\n");
        // The helper's actions as this build made them.
        const bool copied = QFile::copy(buildPath("runner/") + QLatin1String(corehelper::kConnectActionId)
                + QStringLiteral(".policy"),
            dir.filePath(QLatin1String(corehelper::kConnectActionId) + QStringLiteral(".policy")));
        if (!written || !copied)
            return QStringLiteral("could not lay out the private polkit in ") + dir.path();
        QProcess process;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("/usr/bin/unshare"),
            QStringList {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                QStringLiteral("/bin/sh"), dir.filePath(QStringLiteral("inside.sh")), dir.path(),
                running ? QStringLiteral("1") : QStringLiteral("0"),
                QString::number(recordChecks ? (dialogUnanswered ? 2 : 1) : 0), program}
                + arguments);
        if (!process.waitForFinished(120000))
            return QStringLiteral("did not finish");
        return QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
    }
};

} // namespace mirvo::test
