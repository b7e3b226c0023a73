#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// Starting the program at the user's login: an XDG autostart entry in the user's "autostart"
// config folder that runs this executable with "--autostart" 10 s after login.
class AutostartEntry {
public:
    static constexpr char kFileName[] = "mirvo-vpn-autostart.desktop";

    // `entryPath` defaults to the user's entry, `executable` to the running program.
    explicit AutostartEntry(QString entryPath = defaultPath(), QString executable = {});

    static QString defaultPath();
    const QString &path() const { return path_; }

    // Writes (or rewrites) the entry. False when the executable or the folder is unknown or
    // the file cannot be written.
    bool registerEntry() const;
    // True also when there was no entry.
    bool unregister() const;
    // An entry exists and the user has not turned it off.
    bool isRegistered() const;
    // At start: an enabled entry that runs the program from another place is rewritten for
    // this one. A missing or disabled entry is left alone.
    void migrateOnInit() const;

private:
    QString path_;
    QString executable_;
};

// The entry's text for `executable`.
QByteArray autostartEntryText(const QString &executable);

// What an entry's text says about the program it starts.
struct AutostartEntryInfo {
    bool enabled = true;
    // The program the entry starts; none when it has no Exec line.
    std::optional<QString> program;
};
AutostartEntryInfo readAutostartEntry(const QByteArray &text);

} // namespace mirvo
