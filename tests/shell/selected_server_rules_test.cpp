// The selection rules on small lists: slot of a raw, raw of a slot, remapping a raw that changed,
// the selection after a refresh and the reconciliation at start-up.
#include "features/shell/selected_server_rules.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

using Kind = SelectionReconcileStep::Kind;

// The defaults give the plainest row: port 443, no stable key, no host id, not locked. The host
// and port are stored separately from the raw, so a test can make them differ. A user id has no
// parameter of its own and is found only in the raw.
SubscriptionServer server(const QString &raw, const QString &host, std::optional<qint64> port = 443,
    const QString &key = {}, std::optional<qint64> hostId = std::nullopt, bool locked = false)
{
    SubscriptionServer s;
    s.protocol = QStringLiteral("vless");
    s.raw = raw;
    s.host = host;
    s.port = port;
    // The name is everything after the first '#'; a raw without one, such as "r0", gets an empty
    // name.
    s.name = raw.section(u'#', 1);
    s.stableSelectionKey = key;
    s.mirvoHostId = hostId;
    // A row is locked through its description alone. The dot is padded with spaces, so the rules
    // must see through them.
    if (locked)
        s.serverDescription = QStringLiteral(" . ");
    return s;
}

SubscriptionEntry entry(const QString &id, QList<SubscriptionServer> servers)
{
    SubscriptionEntry e;
    e.id = id;
    e.parsed.servers = std::move(servers);
    return e;
}

// The id and host are filled in together; each later arg() then takes the lowest marker left, so
// the port must come before the name.
QString vless(const QString &uuid, const QString &host, int port, const QString &name)
{
    return QStringLiteral("vless://%1@%2:%3?security=none#%4").arg(uuid, host).arg(port).arg(name);
}

// Two different users, for cases where several links share one host and port and the id has to
// decide.
const QString kUuidA = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kUuidB = QStringLiteral("99999999-8888-7777-6666-555555555555");

// The index must always be given, while the key and host id default to absent. An absent key is
// not the same as an empty one.
SelectedServerSlot slot(const QString &subscriptionId, std::optional<int> index, std::optional<QString> key = {},
    std::optional<int> hostId = {})
{
    return {subscriptionId, index, key, hostId};
}

} // namespace

TEST(SelectedServerRules, SlotOfARawTakesTheFirstSubscriptionAndAbsentFields)
{
    const QString a = vless(kUuidA, "a.test", 443, "a");
    const QString b = vless(kUuidB, "b.test", 443, "b");
    // Link b is listed twice with different keys and host ids, so the expected slot shows which
    // copy was taken: s1 with "kb" and 7, not s2 with "other" and 2.
    const QList<SubscriptionEntry> subs {
        entry("s1", {server(b, "b.test", 443, "kb", 7)}),
        entry("s2", {server(a, "a.test"), server(b, "b.test", 443, "other", 2)}),
    };
    EXPECT_EQ(findSelectionSlotForRaw(subs, "  " + b + "\n"), slot("s1", 0, QStringLiteral("kb"), 7));
    // This row has an empty key and no host id, and the slot must carry both as absent, not as an
    // empty string.
    EXPECT_EQ(findSelectionSlotForRaw(subs, a), slot("s2", 0));
    EXPECT_EQ(findSelectionSlotForRaw(subs, QStringLiteral("vless://gone")), SelectedServerSlot {});
    EXPECT_EQ(findSelectionSlotForRaw(subs, QStringLiteral("  ")), SelectedServerSlot {});
    EXPECT_EQ(findSelectionSlotForRaw(subs, std::nullopt), SelectedServerSlot {});
}

TEST(SelectedServerRules, RawFromAStoredSlot)
{
    // The first row is locked and the last two share a key, so a lookup can hit a forbidden row or
    // an ambiguous one.
    const QList<SubscriptionEntry> subs {
        entry("s1",
            {server("r0", "h0", 443, "k0", 1, true), server("r1", "h1", 443, "k1", 2),
                server("r2", "h2", 443, "dup", 3), server("r3", "h3", 443, "dup", 4)}),
        entry("s2", {server("x0", "x", 443, "", 1)}),
    };
    struct Case {
        const char *what;
        SelectedServerSlot stored;
        std::optional<QString> expected;
    };
    // The lookup tries the key, then the host id, then the index. In the "stable key" row the key
    // finds r1 although the index says 3. A step that finds a locked server ends the search: key
    // "k0" hits locked r0, so the answer is nothing even though the index and host id both name
    // r1. A step that finds nothing, or finds two rows, passes on to the next.
    const Case cases[] = {
        {"no subscription id", slot({}, 1), std::nullopt},
        {"unknown subscription", slot("gone", 1), std::nullopt},
        {"stable key", slot("s1", 3, QStringLiteral("k1")), QStringLiteral("r1")},
        {"a key finding a locked server ends there", slot("s1", 1, QStringLiteral("k0"), 2), std::nullopt},
        {"a key held twice finds nothing; the host id decides", slot("s1", 0, QStringLiteral("dup"), 4),
            QStringLiteral("r3")},
        {"host id finding a locked server", slot("s1", 1, {}, 1), std::nullopt},
        {"unknown host id falls back to the index", slot("s1", 2, {}, 9), QStringLiteral("r2")},
        {"index of a locked row", slot("s1", 0), std::nullopt},
        {"index out of range", slot("s2", 2, {}, 0), std::nullopt},
        {"index in the second subscription", slot("s2", 0), QStringLiteral("x0")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(preferredRawFromSlot(c.stored, subs), c.expected) << c.what;
}

TEST(SelectedServerRules, SelectableAndFirstSelectable)
{
    // A locked row and a blank one come first, so the first selectable raw is the third; both
    // kinds have to be skipped.
    const QList<SubscriptionServer> servers {
        server("locked", "h", 443, {}, {}, true), server("  ", "h"), server(" r2 ", "h"), server("r3", "h")};
    EXPECT_FALSE(isSelectableRaw("locked", servers));
    EXPECT_FALSE(isSelectableRaw("", servers));
    EXPECT_FALSE(isSelectableRaw("r2", servers)) << "exact raws only";
    EXPECT_TRUE(isSelectableRaw(" r2 ", servers));
    // The spaces must be kept, because isSelectableRaw compares exactly and would refuse the
    // trimmed text.
    EXPECT_EQ(firstSelectableServerRaw(servers), QStringLiteral(" r2 ")) << "answered untrimmed";
    EXPECT_EQ(firstSelectableServerRaw({server("locked", "h", 443, {}, {}, true)}), std::nullopt);
}

TEST(SelectedServerRules, RemapFollowsTheServerToItsNewRaw)
{
    // The stored link spells the host with capitals while the later ones use small letters, so
    // hosts must be compared without regard to case.
    const QString old = vless(kUuidA, "Edge.Example", 8443, "old");
    const QString renamed = vless(kUuidA, "edge.example", 8443, "renamed");
    const QString sameHostOtherUser = vless(kUuidB, "edge.example", 8443, "b");
    const QString otherPort = vless(kUuidA, "edge.example", 443, "p443");
    const QString noPort = QStringLiteral("vless://%1@edge.example?security=none#noport").arg(kUuidA);

    struct Case {
        const char *what;
        std::optional<QString> raw;
        QList<SubscriptionServer> servers;
        std::optional<QString> expected;
    };
    // A raw that is no longer listed is looked up by host and port. One match is taken; with
    // several, the user id has to leave exactly one. If nothing matches, or two rows hold the same
    // id, the old raw comes back unchanged instead of a guess.
    const Case cases[] = {
        {"absent", std::nullopt, {}, std::nullopt},
        {"blank comes back as it is", QStringLiteral("  "), {}, QStringLiteral("  ")},
        {"still listed, trimmed", " " + renamed, {server(renamed, "edge.example", 8443)}, renamed},
        {"only the host's letter case changed", old, {server(renamed, "edge.example", 8443)}, renamed},
        {"no candidate", old, {server(otherPort, "edge.example", 443)}, old},
        {"two candidates, the user id decides", old,
            {server(sameHostOtherUser, "edge.example", 8443), server(renamed, "EDGE.example", 8443)}, renamed},
        {"two candidates holding the id", old,
            {server(renamed, "edge.example", 8443), server(renamed + "x", "edge.example", 8443)}, old},
        {"a balancer candidate on the endpoint", old,
            [&] {
                // The pool's own address is pool.example:443, which does not match the old link.
                // Its candidate at port 8443 does, so the pool as a whole is the answer.
                auto pool = server(QStringLiteral("{\"protocol\":\"vless\"}"), "pool.example", 443);
                pool.profile.edit().balancerCandidates
                    = QList<BalancerCandidate> {{QStringLiteral("EDGE.example"), 8443}};
                return QList<SubscriptionServer> {server(otherPort, "edge.example", 443), pool};
            }(),
            QStringLiteral("{\"protocol\":\"vless\"}")},
        {"no port in the hint means 443", noPort,
            {server(renamed, "edge.example", 8443), server(otherPort, "edge.example", std::nullopt)}, otherPort},
    };
    for (const auto &c : cases)
        EXPECT_EQ(remapSelectedRaw(c.raw, c.servers), c.expected) << c.what;
}

TEST(SelectedServerRules, RemapOfOutboundsComparesSignatures)
{
    // The next outbound is this one with its keys in another order and a different _mirvoHostId,
    // and it must still count as the same. The third differs in its tag, which does count.
    const QString old = QStringLiteral(
        R"({"protocol":"vless","tag":"a","_mirvoHostId":1,"settings":{"vnext":[{"address":"o.example","port":443}]}})");
    const QString same = QStringLiteral(
        R"({"settings":{"vnext":[{"port":443,"address":"o.example"}]},"tag":"a","protocol":"vless","_mirvoHostId":5})");
    const QString other = QStringLiteral(
        R"({"protocol":"vless","tag":"b","settings":{"vnext":[{"address":"o.example","port":443}]}})");
    // Both rows share the address and port, and the wrong one comes first, so taking the first
    // match would fail.
    EXPECT_EQ(remapSelectedRaw(old, {server(other, "o.example"), server(same, "o.example")}), same);
    // The trailing space makes a second row on the same endpoint, so the endpoint alone cannot
    // decide and the old raw is kept.
    EXPECT_EQ(remapSelectedRaw(old, {server(other, "o.example"), server(other + " ", "o.example")}), old)
        << "neither signature matches and an outbound has no vless id to go by";
}

TEST(SelectedServerRules, SelectionAfterARefresh)
{
    // The first row is locked, so the first selectable raw across the lists is a1, at index 1.
    const QList<SubscriptionEntry> subs {
        entry("s1", {server("locked", "h", 443, {}, {}, true), server("a1", "h")}),
        entry("s2", {server("b0", "h", 443, "kb0"), server("b1", "h")}),
    };
    struct Case {
        const char *what;
        SelectionAfterRefreshInput input;
        std::optional<QString> expected;
    };
    // The two flags are whether the connection is running and whether the selection's own
    // subscription was refreshed. While running, a listed selection stays even if the slot names
    // another row: b0 is kept although the slot points to b1. While stopped, the slot is tried
    // first, then a selection that is still listed, then the first selectable row. So b1 with a
    // slot on a locked row stays b1 and does not become a1.
    const Case cases[] = {
        {"running, another subscription refreshed: untouched", {subs, QStringLiteral("gone"), slot("s2", 1), true, false},
            QStringLiteral("gone")},
        {"running, selection gone: the slot's server", {subs, QStringLiteral("gone"), slot("s2", 1), true, true},
            QStringLiteral("b1")},
        {"running, gone and no slot: kept", {subs, QStringLiteral("gone"), {}, true, true}, QStringLiteral("gone")},
        {"running, still listed", {subs, QStringLiteral("b0"), slot("s2", 1), true, true}, QStringLiteral("b0")},
        {"stopped: the slot wins", {subs, QStringLiteral("b0"), slot("s2", 0, QStringLiteral("kb0")), false, true},
            QStringLiteral("b0")},
        {"stopped, selection and slot gone: first selectable of all lists",
            {subs, QStringLiteral("gone"), slot("gone", 0), false, true}, QStringLiteral("a1")},
        {"stopped, slot names a locked row: first selectable", {subs, QStringLiteral("b1"), slot("s1", 0), false, true},
            QStringLiteral("b1")},
        {"stopped, empty lists keep the selection", {{}, QStringLiteral("gone"), {}, false, true}, QStringLiteral("gone")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolveSelectedRawAfterRefresh(c.input), c.expected) << c.what;
}

TEST(SelectedServerRules, ReconcileAtStartUpAndAfterAReset)
{
    const QList<SubscriptionEntry> subs {
        entry("s1", {server("locked", "h", 443, {}, {}, true), server("a1", "h")}),
        entry("s2", {server("b0", "h"), server("b1", "h")}),
    };
    struct Case {
        const char *what;
        std::optional<QString> selected;
        SelectedServerSlot stored;
        // Decides what happens when a stopped selection can't be found again: true takes the first
        // selectable row, false clears the selection.
        bool pickFirst;
        bool running;
        SelectionReconcileStep expected;
    };
    // An empty step means there is nothing to do. While stopped, the slot goes before a listed
    // selection: b0 is selected, the slot names b1, and b1 is applied. While running it is the
    // other way round, and b0 is applied. A running selection that is gone and has no slot is left
    // alone even with pickFirst set, so a live connection is not switched to an unrelated server.
    // No selection at all is treated like one that is gone, giving a1.
    const Case cases[] = {
        {"stopped, slot found", QStringLiteral("b0"), slot("s2", 1), true, false, {Kind::apply, "b1"}},
        {"stopped, selection listed, no slot", QStringLiteral("b0"), {}, true, false, {}},
        {"stopped, gone, pick first", QStringLiteral("gone"), {}, true, false, {Kind::apply, "a1"}},
        {"stopped, gone, reset clears", QStringLiteral("gone"), {}, false, false, {Kind::clear, {}}},
        {"stopped, nothing selected and nothing to pick", std::nullopt, {}, true, false, {Kind::apply, "a1"}},
        {"running, listed", QStringLiteral("b0"), slot("s2", 1), true, true, {Kind::apply, "b0"}},
        {"running, locked but listed: kept", QStringLiteral("locked"), slot("s2", 1), true, true, {}},
        {"running, gone: the slot", QStringLiteral("gone"), slot("s2", 1), true, true, {Kind::apply, "b1"}},
        {"running, gone, no slot: untouched", QStringLiteral("gone"), {}, true, true, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reconcileSelectedServer(subs, c.selected, c.stored, c.pickFirst, c.running), c.expected)
            << c.what;
    // pickFirst is set but there is no row to pick, so the selection is cleared; after a refresh,
    // by contrast, empty lists keep it. The extra parentheses are needed because the macro would
    // split the braces at their comma.
    EXPECT_EQ(reconcileSelectedServer({}, QStringLiteral("gone"), {}, true, false), (SelectionReconcileStep {Kind::clear, {}}))
        << "no lists at all";
}

TEST(SelectedServerRules, LookupsOfTheSelection)
{
    // Each odd row lacks one thing a connection needs: port0 has port 0, nohost has a host of one
    // space, and the last is locked.
    const QList<SubscriptionEntry> subs {
        entry("s1", {server("a0", "h", 443)}),
        entry("s2", {server("b0", "h", 443), server("port0", "h", 0), server("nohost", " ", 443),
                        server("locked", "h", 443, {}, {}, true)}),
    };
    // The raw is trimmed before the search. The result is dereferenced directly, so this line
    // relies on the entry being found.
    EXPECT_EQ(subscriptionEntryForRaw(subs, QStringLiteral(" b0 "))->id, "s2");
    EXPECT_EQ(subscriptionEntryForRaw(subs, QStringLiteral("gone")), std::nullopt);
    EXPECT_EQ(effectiveCurrentSubscriptionId(subs, QStringLiteral("s2")), QStringLiteral("s2"));
    // An unknown id falls back to the first subscription; with no subscriptions there is nothing
    // to fall back to and the answer is empty.
    EXPECT_EQ(effectiveCurrentSubscriptionId(subs, QStringLiteral("gone")), QStringLiteral("s1"));
    EXPECT_EQ(effectiveCurrentSubscriptionId({}, QStringLiteral("s2")), std::nullopt);
    const auto all = allServersOf(subs);
    EXPECT_TRUE(isConnectableServer(serverForRaw(all, QStringLiteral("b0"))));
    // "gone" is in no list, so the check must also answer false when the lookup found no server.
    for (const char *raw : {"port0", "nohost", "locked", "gone"})
        EXPECT_FALSE(isConnectableServer(serverForRaw(all, QString::fromLatin1(raw)))) << raw;
}
