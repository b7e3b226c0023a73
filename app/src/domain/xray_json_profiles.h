#pragma once

// Servers from Xray JSON bodies: one configuration (a profile), arrays of them, either inside
// wrapper objects or base64 text, and arrays of profile objects that carry a share link instead
// of outbounds. Each profile yields at most one server: its first usable proxy outbound, kept
// whole, with the profile's routing, DNS and other top-level sections and its balancer pool.

#include "core/json.h"
#include "domain/subscription_models.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

struct XrayJsonExtraction {
    QStringList profileMessages; // names of profiles without a usable outbound
    QList<SubscriptionServer> servers;
    // Per server, whether the outbound its raw was written from (the raw is the outbound with
    // "_profileOrdinal" added) has a "_mirvoHostId" already, so that numbering the raw need not
    // read it back otherwise.
    std::vector<bool> rawHoldsHostId;
    // Layers of the document that were decoded from its texts (base64 or JSON inside a string).
    std::vector<std::unique_ptr<Json>> layers;
};

// The stored sections of one profile (its outbounds, routing, DNS and the other sections a
// server's context keeps) in their compact text: written from the parsed profile, or copied from
// the text it was read from when that already is the compact text.
class XrayProfileSections {
public:
    virtual ~XrayProfileSections() = default;
    // Whether the profile has the section, other than null.
    virtual bool has(const char *section) const = 0;
    virtual void append(std::string &out, const char *section) const = 0;
    // Element `index` of the profile's outbounds, `outbound` being its value.
    virtual void appendOutbound(std::string &out, size_t index, const Json &outbound) const = 0;
};

// The sections written from the parsed profile.
class ParsedXrayProfileSections : public XrayProfileSections {
public:
    explicit ParsedXrayProfileSections(const Json &profile) : m_profile(profile) { }
    bool has(const char *section) const override;
    void append(std::string &out, const char *section) const override;
    void appendOutbound(std::string &out, size_t index, const Json &outbound) const override;

private:
    const Json &m_profile;
};

// The servers of a body's profiles, given one profile at a time in their order.
class XrayProfileExtractor {
public:
    // `profiles`: how many profiles are coming, when that is known.
    explicit XrayProfileExtractor(qsizetype profiles = 0);

    // `profile` must hold every member the extraction reads: "remarks", "meta", "outbounds", the
    // balancers of "routing" and whatever a server description may be found in. Its sections are
    // written by `sections`. Throws TypeError on a member of the wrong type, which makes the
    // whole body yield nothing.
    void add(const Json &profile, const XrayProfileSections &sections);
    XrayJsonExtraction take();

private:
    // A section written out, in UTF-8 for the context text and as text for the server.
    struct SectionText {
        std::string utf8;
        std::optional<QString> text;
    };
    static SectionText sectionText(
        const XrayProfileSections &sections, const char *section, const SectionText &previous);

    XrayJsonExtraction m_result;
    QSet<QString> m_keysSoFar;
    SectionText m_routing;
    SectionText m_dns;
    int m_emptyProfiles = 0;
};

XrayJsonExtraction _extractFromXrayJson(const QString &decodedBody);
QList<SubscriptionServer> _extractHappStyleProfilesWithLinks(const QString &decodedBody);
// The same two readers on the body already parsed (nothing when it is no JSON), so that a body is
// parsed once for every form that reads it.
XrayJsonExtraction _extractFromXrayJsonDocument(const Json *document);
QList<SubscriptionServer> _extractHappStyleProfilesWithLinksDocument(const Json *document);

// A list, an object or nothing, after peeling wrappers, base64 and JSON-in-text layers.
std::optional<Json> _unwrapSubscriptionConfig(const std::optional<Json> &value);

std::optional<QString> _readProfileServerDescription(const Json &profile);
std::optional<QString> _extractServerDescriptionFieldFromMap(const Json &map);
std::optional<QString> _extractServerDescriptionFromValue(const Json &value, int depth = 0);
std::optional<QString> _extractSubscriptionLinkFromMap(const Json &map);
std::optional<QString> _findSubscriptionLinkDeep(const Json &value, int depth);

QList<const Json *> _balancerPoolOutboundMaps(const Json &profile, const Json &outbounds);
std::optional<QList<BalancerCandidate>> _extractBalancerCandidates(const Json &profile, const Json &outbounds);
std::optional<QStringList> _extractBalancerCandidateRaws(const Json &profile, const Json &outbounds, qint64 ordinal);

} // namespace mirvo
