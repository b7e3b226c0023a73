#pragma once

// What a capture is and whose, said once. The window (before any helper runs, and when it looks
// for its own adapter), the core library (its capture state and its clean-up) and the network
// helper (which host routes it may make, and when it sweeps others') all read the links and ask
// judgeCapture(); none of them decides by a name of its own.
//
// Also the fixed facts every side of a capture names: its interface, its lock, the mark it sets,
// its address range.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

// The capture's interface has this name whatever a configuration says.
inline constexpr char kCaptureInterfaceName[] = "MirvoVPN";
// The interface the one capture of a network namespace holds while it stands (capture_lock.h).
inline constexpr char kCaptureLockName[] = "mirvo-lock";
// Set on the capture's interface before it may outlive its process: with the interface's owner it
// says the interface is a capture, and whose, for whoever looks later.
inline constexpr char kCaptureAlias[] = "mirvo_core capture";

// 0x4d56 ("MV"): the packet mark of captured traffic, the policy table that hands those packets to
// the local stack, and the to-realm of the helper's host routes. The core's own sockets carry the
// next value; the capture's two other tables follow.
inline constexpr std::uint32_t kProgramMark = 0x4d56;
inline constexpr std::uint32_t kCaptureMark = kProgramMark;
inline constexpr std::uint32_t kCoreMark = kProgramMark + 1;
inline constexpr std::uint32_t kCaptureLocalTable = kProgramMark;
inline constexpr std::uint32_t kCaptureTunTable = kProgramMark + 1;
inline constexpr std::uint32_t kCaptureBlockTable = kProgramMark + 2;
// The capture's policy rules, in this order; the last (into kCaptureBlockTable) is set last, and
// once it stands the capture takes the traffic it routes.
inline constexpr std::uint32_t kCaptureFirstRulePriority = 9001;
inline constexpr std::uint32_t kCaptureLastRulePriority = 9005;

// The capture's IPv4 range (the benchmarking range no network uses) and its interface's address.
inline constexpr char kCaptureRange[] = "198.18.0.0/15";
inline constexpr std::uint32_t kCaptureRangeNetwork = 0xC6120000; // host byte order
inline constexpr int kCaptureRangeLength = 15;
inline constexpr char kCaptureDefaultAddress[] = "198.18.0.1/15";
// `address` (host byte order) lies in the capture's range.
bool inCaptureRange(std::uint32_t address);
// The interface may take it: in the range, and neither the range's first nor its last address
// (its network and broadcast addresses, which name the whole range).
bool captureHostAddress(std::uint32_t address);

// A link as the kernel describes it.
struct LinkFacts {
    int index = 0;
    std::string name;
    std::string kind; // "tun", "veth", … (empty when the kernel names none)
    std::string alias;
    bool carrier = false; // for a TUN: a process holds it open
    std::optional<uid_t> owner; // the user a TUN was made for, when it names one
};

// Every link of this network namespace, read over rtnetlink with no capability; nothing when the
// kernel could not be asked or its answer read.
std::optional<std::vector<LinkFacts>> readLinkFacts();

inline constexpr uid_t kNoOwner = uid_t(-1);

// A link that is part of a capture.
struct CaptureLink {
    enum class Role { Lock, Capture };
    Role role = Role::Capture;
    int index = 0;
    std::string name;
    bool live = false; // a process holds it open
    uid_t owner = kNoOwner; // kNoOwner only for a lock that names no one
};

// What `link` is to the program: the capture lock (by its name; only a process that can own a
// capture can make it), a capture's interface (a TUN with the capture's alias and an owner: the
// capture sets both before the interface can outlive it), or nothing. A TUN with the alias and no
// owner was not made by a capture (root's by hand): it is nobody's capture and never touched.
std::optional<CaptureLink> captureLinkOf(const LinkFacts &link);

// The captures of a network namespace, from its links.
struct CaptureJudgement {
    bool unreadable = false; // the links could not be read: any capture may stand
    std::vector<CaptureLink> links; // the lock and the captures' interfaces, in the kernel's order

    // A capture's interface held by a live process: that capture carries traffic.
    const CaptureLink *live() const;
    // A capture's interface a process that died left (its kill switch, which refuses its user's
    // traffic until their next start or stop); nothing while any capture is live.
    const CaptureLink *left() const;
    // A lock or capture of another user than `self` stands, or may (unreadable): that user alone
    // decides what leaves outside it. Left when every one of theirs is a capture a program that
    // died left behind; Held when one is live (or its lock stands, or the links are unknown).
    // Root answers for every user: None for root.
    enum class Others { None, Held, Left };
    Others othersBeside(uid_t self) const;
    // Captures stand, and every one (and the lock) is `self`'s.
    bool onlyOwnedBy(uid_t self) const;
    // `self`'s own capture interfaces: what a stop of theirs clears, or their adapter.
    std::vector<CaptureLink> ownCaptures(uid_t self) const;
};
CaptureJudgement judgeCapture(const std::optional<std::vector<LinkFacts>> &links);

// A capture left behind, as a process that holds none of its own (the window before any helper
// runs, a core without a capture) reports it to `self`.
struct LeftCapture {
    enum class State { Absent, Present, Unknown };
    State state = State::Absent;
    bool othersCapture = false; // left by another user's program (never for root)
    std::string detail; // where it comes from, in the capture-state answer's words
    // No capture is left, but another user's is live: it takes this machine's traffic, `self`'s
    // too, through that user's VPN until they turn it off.
    bool othersLive = false;
};
LeftCapture leftCaptureOf(const CaptureJudgement &judgement, uid_t self);

} // namespace mirvo
