#pragma once

#include <sys/types.h>

#include <QString>

namespace mirvo {

// The person at the desktop. Without the network capability the program runs as root,
// relaunched through pkexec, yet the files that belong to the user's session (window geometry,
// the autostart entry, the user's own applications, the single-instance socket, files the user
// saves into a folder of their choice) live in that user's folders, not root's. Shared by the
// runner and the app, hence in the engine.
struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;
    // Whether this is the identity the process runs as; then the session's XDG variables apply.
    bool isProcessUser = true;

    // The XDG config and data homes of this user.
    QString configHome() const;
    QString dataHome() const;
};

// The user pkexec was called by when the process is root and was started through it, else the
// process's own user.
DesktopUser desktopUser();

// While alive, file-system access on the calling thread is checked against the desktop user's
// identity (setfsuid), so a root process writing into the user's folders cannot be led by a
// link the user planted to a file the user could not touch, and files it creates belong to the
// user. Does nothing when the process already runs as that user.
class AsDesktopUser {
public:
    explicit AsDesktopUser(const DesktopUser &user);
    ~AsDesktopUser();

    AsDesktopUser(const AsDesktopUser &) = delete;
    AsDesktopUser &operator=(const AsDesktopUser &) = delete;

private:
    bool switched_ = false;
    uid_t previousUid_ = 0;
    gid_t previousGid_ = 0;
};

} // namespace mirvo
