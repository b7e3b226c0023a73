#pragma once

// One snapshot of everything the v4.1 screens show, made anew by the shell controller on every
// change (MainShellState::_ui41Model). Screens read it through the `Shell41` object and hold no
// state of the connection themselves. Enumerations reach QML as their names, absent values as
// undefined.

#include "domain/app_setting_enums.h"
#include "features/v41/shell/home41_state.h"
#include "features/v41/shell/sub41_rules.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mirvo {

enum class Home41Tone { ink, on, warn, bad };
// `useManual`: AUTO cannot run on the subscription; the row offers the manual choice and the list.
enum class Home41Act { none, cancel, retry, pickAnother, pickServer, renew, login, reconnectOrTurnOff, pickOther, dismiss, useManual };
QString home41ToneName(Home41Tone tone);
QString home41ActName(Home41Act act);

struct Shell41Model;

// The home screen's texts for one model, in English or Russian.
struct Home41Copy {
    Q_GADGET
    QML_VALUE_TYPE(home41Copy)
    Q_PROPERTY(QString label MEMBER label) // shown upper-cased above the headline
    Q_PROPERTY(QString main MEMBER main)
    Q_PROPERTY(QString tone READ toneName) // "ink", "on", "warn", "bad"
    Q_PROPERTY(QString sub MEMBER sub)
    Q_PROPERTY(QString bubble MEMBER bubble) // may hold a line break
    Q_PROPERTY(QString buttonLabel MEMBER buttonLabel)
    // "none", "cancel", "retry", "pickAnother", "pickServer", "renew", "login", "reconnectOrTurnOff", "pickOther"
    Q_PROPERTY(QString act READ actName)

public:
    QString label;
    QString main;
    Home41Tone tone = Home41Tone::ink;
    QString sub;
    QString bubble;
    QString buttonLabel;
    Home41Act act = Home41Act::none;

    static Home41Copy of(bool russian, const Shell41Model &model);

    QString toneName() const { return home41ToneName(tone); }
    QString actName() const { return home41ActName(act); }
    bool operator==(const Home41Copy &) const = default;
};

struct Shell41Model {
    Q_GADGET
    QML_VALUE_TYPE(shell41Model)
    Q_PROPERTY(QString state READ stateName)
    Q_PROPERTY(bool signedIn MEMBER signedIn)
    Q_PROPERTY(mirvo::Sub41Summary subSummary MEMBER subSummary)
    Q_PROPERTY(QVariant connectedSince READ connectedSinceValue)
    Q_PROPERTY(QVariant exitIso READ exitIsoValue)
    Q_PROPERTY(QVariant exitCountry READ exitCountryValue)
    Q_PROPERTY(QVariant internetOk READ internetOkValue)
    Q_PROPERTY(QVariant busyText READ busyTextValue)
    Q_PROPERTY(QVariant errorText READ errorTextValue)
    // The error's words ask for another server: the power button opens the server list.
    Q_PROPERTY(bool errorAsksOtherServer MEMBER errorAsksOtherServer)
    // The error's words send the user to the computer's administrator: neither a retry nor
    // another server helps, and the error is only acknowledged.
    Q_PROPERTY(bool errorAsksAdministrator MEMBER errorAsksAdministrator)
    // The error is another account's capture refusing this account's traffic too (in the states
    // "error" and "nosub"): nobody here pressed anything, and the press cannot lift it.
    Q_PROPERTY(bool othersCapture MEMBER othersCapture)
    // That capture is live: another account's VPN is connected and carries this account's traffic
    // through it (otherwise one left by a program that died, refusing all traffic).
    Q_PROPERTY(bool othersCaptureLive MEMBER othersCaptureLive)
    // What the secret store could not give at start-up, said on Home; undefined when it answered.
    Q_PROPERTY(QVariant storageNote READ storageNoteValue)
    Q_PROPERTY(QVariant autoMessage READ autoMessageValue)
    // The auto message says AUTO cannot run on this subscription: Home offers the manual choice.
    Q_PROPERTY(bool autoUnavailable MEMBER autoUnavailable)
    Q_PROPERTY(QString serverMode READ serverModeName)
    Q_PROPERTY(bool switching MEMBER switching)
    Q_PROPERTY(bool switchSearching MEMBER switchSearching)
    Q_PROPERTY(QVariant switchNoteCountry READ switchNoteCountryValue)
    Q_PROPERTY(QVariant switchNoteLine READ switchNoteLineValue)
    Q_PROPERTY(bool lteOn MEMBER lteOn)
    Q_PROPERTY(QString pingText MEMBER pingText)
    Q_PROPERTY(QString downText MEMBER downText)
    Q_PROPERTY(QString upText MEMBER upText)
    Q_PROPERTY(QVariant memText READ memTextValue)
    Q_PROPERTY(QString memLevel READ memLevelName)
    Q_PROPERTY(QString pingLevel READ pingLevelName)
    Q_PROPERTY(bool supportUnread MEMBER supportUnread)
    // False when the developer page turned the v4.1 screens off: the Settings tab shows the
    // earlier screens' settings list.
    Q_PROPERTY(bool ui41Active MEMBER ui41Active)
    Q_PROPERTY(QString themeMode READ themeModeText) // "system", "light", "dark"
    Q_PROPERTY(QString languageLabel MEMBER languageLabel)
    Q_PROPERTY(QString serverLayoutLabel MEMBER serverLayoutLabel)
    Q_PROPERTY(bool alwaysOnTop MEMBER alwaysOnTop)
    Q_PROPERTY(bool autostart MEMBER autostart)
    Q_PROPERTY(bool autostartBusy MEMBER autostartBusy)
    Q_PROPERTY(bool exitOnClose MEMBER exitOnClose)
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(bool checkingUpdates MEMBER checkingUpdates)
    Q_PROPERTY(bool loading MEMBER loading)
    Q_PROPERTY(mirvo::Sub41Row subRow MEMBER subRow)
    Q_PROPERTY(bool subLocked MEMBER subLocked)
    Q_PROPERTY(bool checkingSub MEMBER checkingSub)
    Q_PROPERTY(QVariant speedtestNode READ speedtestNodeValue)
    Q_PROPERTY(QVariant speedtestNodeName READ speedtestNodeNameValue)
    Q_PROPERTY(QVariant speedtestTag READ speedtestTagValue)
    // The home texts of this model in the language of the screens.
    Q_PROPERTY(mirvo::Home41Copy copy MEMBER copy)

public:
    Home41State state = Home41State::nosub;
    bool signedIn = false;
    Sub41Summary subSummary;
    std::optional<QDateTime> connectedSince; // only while shown connected
    std::optional<QString> exitIso;
    std::optional<QString> exitCountry;
    std::optional<bool> internetOk; // only while shown connected with the probe on
    std::optional<QString> busyText;
    std::optional<QString> errorText;
    bool errorAsksOtherServer = false;
    bool errorAsksAdministrator = false;
    bool othersCapture = false;
    bool othersCaptureLive = false;
    std::optional<QString> storageNote;
    std::optional<QString> autoMessage;
    bool autoUnavailable = false;
    ServerMode41 serverMode = ServerMode41::auto_;
    bool switching = false;
    bool switchSearching = false;
    std::optional<QString> switchNoteCountry;
    std::optional<QString> switchNoteLine;
    bool lteOn = false;
    QString pingText;
    QString downText;
    QString upText;
    std::optional<QString> memText; // only in the states `on` and `disconnecting`
    Tile41Level memLevel = Tile41Level::normal;
    Tile41Level pingLevel = Tile41Level::normal;
    bool supportUnread = false;
    bool ui41Active = true;
    ThemeMode themeMode = ThemeMode::system;
    QString languageLabel;
    QString serverLayoutLabel;
    bool alwaysOnTop = false;
    bool autostart = false;
    bool autostartBusy = false;
    bool exitOnClose = false;
    QString version;
    bool checkingUpdates = false;
    bool loading = false;
    Sub41Row subRow;
    bool subLocked = false;
    bool checkingSub = false;
    std::optional<QString> speedtestNode;
    std::optional<QString> speedtestNodeName;
    std::optional<QString> speedtestTag;
    Home41Copy copy;

    QString stateName() const { return home41StateName(state); }
    QString serverModeName() const { return serverMode41Name(serverMode); }
    QString memLevelName() const { return tile41LevelName(memLevel); }
    QString pingLevelName() const { return tile41LevelName(pingLevel); }
    QString themeModeText() const { return themeModeName(themeMode); }
    QVariant connectedSinceValue() const { return connectedSince ? QVariant(*connectedSince) : QVariant(); }
    QVariant exitIsoValue() const { return nullable(exitIso); }
    QVariant exitCountryValue() const { return nullable(exitCountry); }
    QVariant internetOkValue() const { return internetOk ? QVariant(*internetOk) : QVariant(); }
    QVariant busyTextValue() const { return nullable(busyText); }
    QVariant errorTextValue() const { return nullable(errorText); }
    QVariant storageNoteValue() const { return nullable(storageNote); }
    QVariant autoMessageValue() const { return nullable(autoMessage); }
    QVariant switchNoteCountryValue() const { return nullable(switchNoteCountry); }
    QVariant switchNoteLineValue() const { return nullable(switchNoteLine); }
    QVariant memTextValue() const { return nullable(memText); }
    QVariant speedtestNodeValue() const { return nullable(speedtestNode); }
    QVariant speedtestNodeNameValue() const { return nullable(speedtestNodeName); }
    QVariant speedtestTagValue() const { return nullable(speedtestTag); }

    bool operator==(const Shell41Model &) const = default;

private:
    static QVariant nullable(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }
};

} // namespace mirvo
