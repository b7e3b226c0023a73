#pragma once

// What the subscription sheets show and say: the facts of the about sheet, the periods and
// moments written in it, and the sheets the shell asks its screens to open (action lists, the
// about view, the QR code), each answering one fixed word.

#include "domain/subscription_entry.h"
#include "features/shell/shell_dialogs.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

struct AboutSubRow {
    QString label;
    QString value;
    bool operator==(const AboutSubRow &) const = default;
};

struct AboutSubGroup {
    QString title;
    QList<AboutSubRow> rows = {};
    std::optional<double> progress = {}; // 0..1, drawn as a bar
    QString note = {}; // under the bar
    QString body = {}; // free selectable text (the panel's announcement)
    bool operator==(const AboutSubGroup &) const = default;
};

// "2 h 30 min", "6 h", "45 min" (seconds dropped) or, below a minute, "40 s".
QString aboutInterval(std::chrono::milliseconds d, bool russian);
// Local "dd.MM.yyyy, hh:mm".
QString aboutDateTime(const QDateTime &t);

struct AboutSubInput {
    QDateTime now; // UTC
    std::optional<QString> selectedRaw = {};
    std::optional<QDateTime> nextAutoUpdate = {};
    bool russian = false;
};
// The fact groups of one subscription, built once as the sheet opens.
QList<AboutSubGroup> buildAboutSubGroups(const SubscriptionEntry &entry, const AboutSubInput &in);

// One choice of a sheet: the word it answers and its label.
struct ShellSheetAction {
    QString word;
    QString label;
    bool destructive = false;
    bool operator==(const ShellSheetAction &) const = default;
};

struct ShellSheet {
    enum class Kind { actions, about, qr };
    Kind kind = Kind::actions;
    QString title;
    QString subtitle = {};
    // The rows of an action list; the about view's buttons by their words ("copy", "open", "qr",
    // "refresh", "delete"), present only when offered.
    QList<ShellSheetAction> actions = {};
    QString cancelLabel = {}; // "Cancel" / "Close"
    // The about view: the link (none: no link group), its caption, and the fact groups.
    QString url = {};
    QString linkCaption = {};
    QList<AboutSubGroup> groups = {};
    // The QR sheet's text.
    QString qrText = {};
};

// The sheets of the subscription list. The add sheet offers a link typed or pasted by hand
// ("link") where the screens have the transfer page's link field to lead to.
ShellSheet addSubscriptionSheet(bool russian, bool offerLinkField = false);
ShellSheet subscriptionManageSheet(const SubscriptionEntry &entry, bool russian);
ShellSheet subscriptionAboutSheet(const SubscriptionEntry &entry, QList<AboutSubGroup> groups, bool russian);
ShellSheet subscriptionQrSheet(const SubscriptionEntry &entry, const QString &link, bool russian);
ShellDialog deleteSubscriptionDialog(const QString &title, bool russian);

} // namespace mirvo
