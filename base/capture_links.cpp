/*
 * Reads the kernel's links over rtnetlink and reduces them to the ones that belong to a capture,
 * then answers whose they are and whether a process still holds them. Data runs one way:
 * readLinkFacts parses the messages, judgeCapture keeps what captureLinkOf recognises, and the
 * judgement's methods and leftCaptureOf draw conclusions from that list. A failed read is carried
 * along as its own state, so it is not mistaken for a machine without captures.
 */
#include "base/capture_links.h"

#include "base/rtnetlink.h"

#include <linux/if_link.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace mirvo {

namespace {

// Walks one level of attributes; `left` is the byte count still unread, which RTA_NEXT lowers and
// RTA_OK checks before each access. The mask drops the flag bits the kernel may set beside the
// type. Null when the type is absent.
const rtattr *attributeOf(const rtattr *first, int left, unsigned short type)
{
    for (const rtattr *attribute = first; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
        if ((attribute->rta_type & NLA_TYPE_MASK) == type)
            return attribute;
    return nullptr;
}

// A text attribute without its terminating zero.
std::string textOf(const rtattr *attribute)
{
    if (!attribute)
        return {};
    const std::string_view text(static_cast<const char *>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
    // Without a zero, find gives npos and substr keeps the whole payload.
    return std::string(text.substr(0, text.find('\0')));
}

LinkFacts linkFactsOf(const nlmsghdr *message)
{
    const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
    const rtattr *first = IFLA_RTA(link);
    const int left = int(IFLA_PAYLOAD(message));
    LinkFacts facts;
    facts.index = link->ifi_index;
    facts.name = textOf(attributeOf(first, left, IFLA_IFNAME));
    facts.alias = textOf(attributeOf(first, left, IFLA_IFALIAS));
    const rtattr *carrier = attributeOf(first, left, IFLA_CARRIER);
    facts.carrier
        = carrier && RTA_PAYLOAD(carrier) >= 1 && *static_cast<const unsigned char *>(RTA_DATA(carrier)) != 0;
    // The kind and the TUN's owner sit deeper: IFLA_LINKINFO holds IFLA_INFO_KIND and
    // IFLA_INFO_DATA, and the latter holds IFLA_TUN_OWNER. Each level is walked with its own
    // payload length.
    const rtattr *info = attributeOf(first, left, IFLA_LINKINFO);
    if (!info)
        return facts;
    const auto *infoFirst = static_cast<const rtattr *>(RTA_DATA(info));
    facts.kind = textOf(attributeOf(infoFirst, int(RTA_PAYLOAD(info)), IFLA_INFO_KIND));
    const rtattr *data = attributeOf(infoFirst, int(RTA_PAYLOAD(info)), IFLA_INFO_DATA);
    const rtattr *owner = data
        ? attributeOf(static_cast<const rtattr *>(RTA_DATA(data)), int(RTA_PAYLOAD(data)), IFLA_TUN_OWNER)
        : nullptr;
    if (owner && RTA_PAYLOAD(owner) >= sizeof(std::uint32_t)) {
        std::uint32_t value = 0;
        std::memcpy(&value, RTA_DATA(owner), sizeof value);
        // A TUN made for no one says so with the invalid id.
        if (uid_t(value) != kNoOwner)
            facts.owner = uid_t(value);
    }
    return facts;
}

} // namespace

bool inCaptureRange(std::uint32_t address)
{
    return (address >> (32 - kCaptureRangeLength)) == (kCaptureRangeNetwork >> (32 - kCaptureRangeLength));
}

bool captureHostAddress(std::uint32_t address)
{
    // The low 17 bits all set: 0xC6120000 | 0x1FFFF = 0xC613FFFF, or 198.19.255.255.
    const std::uint32_t last = kCaptureRangeNetwork | ((1U << (32 - kCaptureRangeLength)) - 1);
    return inCaptureRange(address) && address != kCaptureRangeNetwork && address != last;
}

std::optional<std::vector<LinkFacts>> readLinkFacts()
{
    std::vector<LinkFacts> links;
    ifinfomsg ask {};
    ask.ifi_family = AF_UNSPEC;
    const int result = rtnetlinkDump(RTM_GETLINK, ask, [&](const nlmsghdr *message) {
        if (message->nlmsg_type == RTM_NEWLINK)
            links.push_back(linkFactsOf(message));
    });
    // Links gathered before a failure are dropped, since a partial list could pass for one with no
    // capture in it.
    if (result != 0)
        return std::nullopt;
    return links;
}

std::optional<CaptureLink> captureLinkOf(const LinkFacts &link)
{
    // A lock without an owner still counts: it gets kNoOwner, which othersBeside treats as another
    // user's for an ordinary `self`.
    if (link.name == kCaptureLockName)
        return CaptureLink {.role = CaptureLink::Role::Lock,
            .index = link.index,
            .name = link.name,
            .live = link.carrier,
            .owner = link.owner.value_or(kNoOwner)};
    if (link.kind == "tun" && link.alias == kCaptureAlias && link.owner)
        return CaptureLink {.role = CaptureLink::Role::Capture,
            .index = link.index,
            .name = link.name,
            .live = link.carrier,
            .owner = *link.owner};
    return std::nullopt;
}

// The pointer leads into `links`, so it holds only while the judgement lives and its list is
// unchanged.
const CaptureLink *CaptureJudgement::live() const
{
    const auto found = std::ranges::find_if(
        links, [](const CaptureLink &link) { return link.role == CaptureLink::Role::Capture && link.live; });
    return found == links.end() ? nullptr : &*found;
}

const CaptureLink *CaptureJudgement::left() const
{
    if (live())
        return nullptr;
    const auto found
        = std::ranges::find_if(links, [](const CaptureLink &link) { return link.role == CaptureLink::Role::Capture; });
    return found == links.end() ? nullptr : &*found;
}

CaptureJudgement::Others CaptureJudgement::othersBeside(uid_t self) const
{
    // Root is answered before the unreadable check, so it gets None even when the links are
    // unknown.
    if (self == 0)
        return Others::None;
    if (unreadable)
        return Others::Held;
    Others others = Others::None;
    for (const CaptureLink &link : links) {
        if (link.owner == self)
            continue;
        if (link.live || link.role == CaptureLink::Role::Lock)
            return Others::Held;
        // Only remembered, as a later link may still be Held and outrank it.
        others = Others::Left;
    }
    return others;
}

bool CaptureJudgement::onlyOwnedBy(uid_t self) const
{
    // all_of is true for an empty list, hence the separate check that something stands.
    return !unreadable && !links.empty()
        && std::ranges::all_of(links, [self](const CaptureLink &link) { return link.owner == self; });
}

std::vector<CaptureLink> CaptureJudgement::ownCaptures(uid_t self) const
{
    std::vector<CaptureLink> own;
    for (const CaptureLink &link : links)
        if (link.role == CaptureLink::Role::Capture && link.owner == self)
            own.push_back(link);
    return own;
}

CaptureJudgement judgeCapture(const std::optional<std::vector<LinkFacts>> &links)
{
    CaptureJudgement judgement;
    judgement.unreadable = !links;
    // An unread list is walked as an empty one; only `unreadable` tells the two apart afterwards.
    for (const LinkFacts &link : links.value_or(std::vector<LinkFacts>()))
        if (std::optional<CaptureLink> capture = captureLinkOf(link))
            judgement.links.push_back(std::move(*capture));
    return judgement;
}

LeftCapture leftCaptureOf(const CaptureJudgement &judgement, uid_t self)
{
    if (judgement.unreadable)
        return {.state = LeftCapture::State::Unknown,
            .othersCapture = false,
            .detail = "the links could not be read",
            .othersLive = false};
    const CaptureLink *left = judgement.left();
    if (!left) {
        const CaptureLink *live = judgement.live();
        // Root also gets othersLive for another user's live capture, unlike othersCapture below.
        return {.state = LeftCapture::State::Absent,
            .othersCapture = false,
            .detail = {},
            .othersLive = live && live->owner != self};
    }
    const bool others = left->owner != self && self != 0;
    // othersLive can be false outright: left() finds nothing while any capture is live.
    return {.state = LeftCapture::State::Present,
        .othersCapture = others,
        .detail = others ? "left by another user's program that ended without stopping its core"
                         : "left by a program that ended without stopping its core",
        .othersLive = false};
}

} // namespace mirvo
