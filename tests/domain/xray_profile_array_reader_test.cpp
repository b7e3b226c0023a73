#include "domain/xray_profile_array_reader.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

std::string proxy(const char *tag, const char *host)
{
    return std::string(R"({"tag":")") + tag + R"(","protocol":"vless","settings":{"vnext":[{"address":")" + host
        + R"(","port":443,"users":[{"id":"u"}]}]}})";
}

} // namespace

// Reading the profiles from the text gives what reading the document gives, whichever way each
// section is written (copied from the body or read and written), and declines where only the
// document can tell.
TEST(XrayProfileArrayReader, GivesWhatTheDocumentGives)
{
    const struct {
        std::string body;
        bool read;
    } cases[] = {
        // Blanks between tokens and inside strings; a description in meta; a balancer pool.
        {"[ {\n \"remarks\" : \"A , b\",\n \"meta\" : { \"serverDescription\" : \" d : e \" },\n \"routing\" : "
         "{ \"balancers\" : [ { \"selector\" : [ \"p\" ] } ], \"rules\" : [ ] },\n \"dns\" : { \"servers\" : [ "
         "\"1.1.1.1\" ] },\n \"outbounds\" : [ "
                + proxy("p1", "a.example") + " , " + proxy("p2", "b.example") + R"( ] } ])",
            true},
        // Sections the writer writes otherwise: escapes, numbers, a repeated member.
        {R"([{"remarks":"E","routing":{"domainStrategy":"\u0041sIs","rules":[{"domain":["a\/b","é"],"x":1.0,"y":-0,"y":1e3}]},)"
         R"("dns":{"hosts":{"h":"\u00e9"},"n":12345678901234567890},"log":{"loglevel":"warning"},"outbounds":[)"
                + proxy("p", "c.example")
                + R"(,{"tag":"t","protocol":"trojan","x":0.5,"settings":{"servers":[{"address":"d.example","port":1}]}}]}])",
            true},
        // A profile with a repeated member, repeated balancers, descriptions found beside the
        // meta, profiles without a server and elements that are no profile.
        {R"([{"remarks":"R1","remarks":"R2","outbounds":[)" + proxy("p", "e.example")
                + R"(]},)"
                  R"({"routing":{"balancers":[{"selector":["x"]}],"balancers":[{"selector":["p"]}]},"outbounds":[)"
                + proxy("p1", "f.example") + "," + proxy("p2", "g.example")
                + R"(]},)"
                  R"({"routing":{"rules":[{"server_description":"in routing"}]},"outbounds":[)"
                + proxy("q", "h.example")
                + R"(]},)"
                  R"({"remarks":"No proxy","outbounds":[{"protocol":"freedom"}]},{"remarks":"None"},5,"text",null])",
            true},
        // Declined: a geodata name, text that is no JSON after a good profile, a member of the
        // wrong type, profiles inside texts, no server at all.
        {R"([{"outbounds":[)" + proxy("p", "i.example") + R"(],"x":{"geoipUrl":"https://g.example/i.dat"}}])", false},
        {R"([{"outbounds":[)" + proxy("p", "j.example") + R"(]},{"a":01}])", false},
        {R"([{"outbounds":[)" + proxy("p", "k.example") + R"(]},{"remarks":5,"outbounds":[]}])", false},
        {R"(["{\"outbounds\":[]}"])", false},
        {R"([{"remarks":"Empty","outbounds":[]}])", false},
    };
    for (const auto &[body, read] : cases) {
        const QByteArray utf8 = QByteArray::fromStdString(body);
        const std::optional<XrayJsonExtraction> skimmed = XrayProfileArrayReader::read(utf8);
        ASSERT_EQ(skimmed.has_value(), read) << body;
        if (!skimmed)
            continue;
        const std::optional<Json> document = parseJsonBytes(utf8);
        ASSERT_TRUE(document) << body;
        const XrayJsonExtraction whole = _extractFromXrayJsonDocument(&*document);
        EXPECT_EQ(skimmed->servers, whole.servers) << body;
        EXPECT_EQ(skimmed->profileMessages, whole.profileMessages) << body;
        EXPECT_EQ(skimmed->rawHoldsHostId, whole.rawHoldsHostId) << body;
    }
}
