#pragma once

// What the speed-test page and its result card say, as pure functions of the controller's state
// and the shell's model: statuses, notes, the source names, ping texts, time stamps, the picture's
// file name; and the two rules that decide what a change of the shell's model does to a test.

#include "core/two_digits.h"
#include "features/v41/shell/shell41_model.h"
#include "features/v41/speedtest41_controller/speedtest41_controller.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// "05.03.2026 09:07" in local time.
QString speedtest41LocalTime(const QDateTime &time);
// "mirvo-speedtest-20261231-2359.png" in local time.
QString speedtest41ImageName(const QDateTime &time);

QString speedtest41FailText(std::optional<Speedtest41FailReason> reason, bool russian);
QString speedtest41AbortText(Speedtest41AbortReason reason, bool russian);
QString speedtest41SourceName(Speedtest41SourceKind kind, bool russian);
// A source label as shown: "Cloudflare" for none, the Yandex label in the interface's language.
QString speedtest41LabelName(const std::optional<QString> &label, bool russian);
QString speedtest41CoreNote(bool russian);
QString speedtest41RouteNote(const QString &label, bool russian);
// "Ping unavailable", "—" or "23 ms".
QString speedtest41PingText(bool unreliable, std::optional<int> ping, bool russian);

// The status line and whether it is a problem; none for no status.
struct Speedtest41Status {
    QString text;
    bool problem = false;
};
std::optional<Speedtest41Status> speedtest41Status(const Speedtest41Controller &c, bool vpnOn, bool russian);
// The note lines under the status, in order. `model` names the new host of a fallback.
QStringList speedtest41Notes(const Speedtest41Controller &c, const Shell41Model &model, bool russian);
// "Previous tests: …" or "No previous tests".
QString speedtest41PreviousCaption(const std::optional<Speedtest41Result> &last, bool russian);

// Why a running test must end when the shell's model changes from `before` to `after`.
std::optional<Speedtest41AbortReason> speedtest41ModelAbort(const Shell41Model &before, const Shell41Model &after);
// Names the running test's node once the model knows its name; true when it did.
bool speedtest41FillNodeName(Speedtest41Controller &c, const Shell41Model &model);

} // namespace mirvo
