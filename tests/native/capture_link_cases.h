#pragma once

// The links a network namespace may hold around a capture, and what every side makes of them as
// the user kSelf: the window (its own read before any helper, and its adapter), the core (its
// capture state) and the helper (whether a host route is refused beside another user's capture,
// and in which words). The judgement is one function (base/capture_links.h); the pure table test
// checks it against these answers, and the namespace test builds each case from real links and
// asks each side.

#include "base/capture_links.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mirvo::test {

// "nobody": the helper serves only a user with an account, and every system has this one.
inline constexpr uid_t kCaptureSelf = 65534;
inline constexpr uid_t kCaptureOther = 4322;

struct CaptureLinkSpec {
    const char *name;
    bool alias = false; // the capture's alias
    std::optional<uid_t> owner; // the TUN's user; none: made for nobody (root's by hand)
    bool live = false; // held open by a process
};

struct CaptureCase {
    const char *name;
    std::vector<CaptureLinkSpec> links; // TUNs, in the order they are made
    // What kCaptureSelf is told.
    const char *capture; // the capture-state answer's "capture": "absent" or "present"
    const char *holder; // its "holder" when present: "self" or "other_user"
    CaptureJudgement::Others others; // what the helper's route refusal goes by
    bool ownAdapter; // the window's adapter: a capture of kCaptureSelf stands
    // The answer's "others_live": another user's live capture carries kCaptureSelf's traffic.
    bool othersLive;
};

inline const std::vector<CaptureCase> &captureCases()
{
    using Others = CaptureJudgement::Others;
    static const std::vector<CaptureCase> cases = {
        {"no link", {}, "absent", "", Others::None, false, false},
        {"another user's capture lock only", {{kCaptureLockName, false, kCaptureOther, true}}, "absent", "",
            Others::Held, false, false},
        {"a live capture of one's own", {{kCaptureInterfaceName, true, kCaptureSelf, true}}, "absent", "", Others::None,
            true, false},
        {"another user's live capture", {{kCaptureInterfaceName, true, kCaptureOther, true}}, "absent", "",
            Others::Held, false, true},
        {"left by oneself", {{kCaptureInterfaceName, true, kCaptureSelf, false}}, "present", "self", Others::None, true,
            false},
        {"left by another user", {{kCaptureInterfaceName, true, kCaptureOther, false}}, "present", "other_user",
            Others::Left, false, false},
        // The capture sets an owner before its alias: without one it is not a capture (root's by hand).
        {"root-made with the alias and no owner", {{kCaptureInterfaceName, true, std::nullopt, false}}, "absent", "",
            Others::None, false, false},
        {"a foreign TUN of the capture's name", {{kCaptureInterfaceName, false, kCaptureSelf, false}}, "absent", "",
            Others::None, false, false},
        {"a foreign TUN named like the program's", {{"mirvo0", false, kCaptureOther, true}}, "absent", "", Others::None,
            false, false},
        // One's own left behind beside another user's live one (renamed, still with the alias): the
        // live one carries traffic, and it is another user's.
        {"two aliased TUNs",
            {{kCaptureInterfaceName, true, kCaptureSelf, false}, {"mirvo1", true, kCaptureOther, true}}, "absent", "",
            Others::Held, true, true},
    };
    return cases;
}

// The links of a case as the kernel would describe them.
inline std::vector<LinkFacts> linkFactsOf(const CaptureCase &c)
{
    std::vector<LinkFacts> facts {{.index = 1, .name = "lo", .kind = {}, .alias = {}, .carrier = true, .owner = {}}};
    for (const CaptureLinkSpec &link : c.links)
        facts.push_back({.index = int(facts.size()) + 1,
            .name = link.name,
            .kind = "tun",
            .alias = link.alias ? kCaptureAlias : "",
            .carrier = link.live,
            .owner = link.owner});
    return facts;
}

} // namespace mirvo::test
