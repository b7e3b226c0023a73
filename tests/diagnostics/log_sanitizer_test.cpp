#include "diagnostics/log_sanitizer.h"

#include "support/run_task.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

const QString E = QString(QChar(0x2026)); // the fingerprint mark

struct Case {
    const char *name;
    QString input;
    QString expected;
};

TEST(LogSanitizerTest, RedactsEachKindOfSecret)
{
    const Case cases[] = {
        {"header line", "Authorization: Bearer abcdefghijklmnop", "Authorization: Bear" + E},
        {"vless user part and query secrets",
            "vless://abcdefghijklmnop@host.example:443?type=tcp&pbk=ABCDEFGHI&sid=abcd#name",
            "vless://abcd" + E + "@host.example:443?type=tcp&pbk=AB" + E + "&sid=ab" + E + "#name"},
        {"vmess payload", "vmess://eyJ2IjoiMiIsInBzIjoieCJ9#My%20Server", "vmess://eyJ2" + E + "#My%20Server"},
        {"happ link", "open happ://crypt4/ABCDEFGHIJKLMN now", "open happ://crypt4/ABCD" + E + " now"},
        {"uuid alone", "user 6f1c0e6a-1b2c-4d5e-8f90-0123456789ab left", "user 6f1c" + E + " left"},
        {"uuid as host label", "dial 6f1c0e6a-1b2c-4d5e-8f90-0123456789ab.example.com",
            "dial 6f1c0e6a-1b2c-4d5e-8f90-0123456789ab.example.com"},
        {"e-mail", "mail abcdefghi@example.com sent", "mail ab" + E + "@example.com sent"},
        {"subscription path", "GET https://panel.example/sub/abcdefghi/file",
            "GET https://panel.example/sub/ab" + E + "/file"},
        {"plain path", "GET https://panel.example/api/v1/client/list?page=2",
            "GET https://panel.example/api/v1/client/list?page=2"},
        {"lower-case letters", "https://h.example/abcdefghijklmnopqrstuvwxyza",
            "https://h.example/abcdefghijklmnopqrstuvwxyza"},
        {"mixed letters under 40", "https://h.example/AbcdefghijklmnopqrstuvwxyZ",
            "https://h.example/AbcdefghijklmnopqrstuvwxyZ"},
        {"mixed with underscore", "https://h.example/Abcdefghijklm_opqrstuvwxyZ", "https://h.example/Abcd" + E},
        {"segment with digit", "https://h.example/x/a1b2c3d4e5f6g7h8", "https://h.example/x/a1b2" + E},
        {"json empty string kept", R"({"password":""})", R"({"password":""})"},
        {"json long number", R"({"id":123456,"n":1})", R"({"id":"12)" + E + R"(","n":1})"},
        {"json short number kept", R"({"id":1234})", R"({"id":1234})"},
        {"json string", R"({"refresh_token" : "r-abcdefghijklmnop"})", R"({"refresh_token" : "r-ab)" + E + R"("})"},
        {"escaped json", R"(body="{\"password\":\"hunter22\",\"tgId\":987654321}")",
            R"(body="{\"password\":\"hu)" + E + R"(\",\"tgId\":\"98)" + E + R"(\"}")"},
        {"key value", "token=abc", "token=a" + E},
        {"quoted key value", "api_key: 'abcdefgh', next", "api_key: 'ab" + E + "', next"},
        {"telegram id", "telegram 123456789", "telegram 12" + E},
        {"bearer", "got Bearer   abcdefghijklmnop ok", "got Bearer abcd" + E + " ok"},
        {"jwt", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", "jwt eyJh" + E + " end"},
        {"query secret", "https://h.example/p?token=abcdefghijkl&x=1", "https://h.example/p?token=abcd" + E + "&x=1"},
        {"percent-encoded url", "u=https%3A%2F%2Fh.example%2Fsub%2Fabcdefghi%3Fx%3D%0A",
            "u=https://h.example/sub/ab" + E + "?x=%0A"},
        {"percent tokens end at quotes, brackets and white space",
            u"a=\"x%3a%2fy%41%0a\" <p%40q>\u00A0r%3ds DE%201 %3 %G1%3D"_s,
            u"a=\"x:/yA%0a\" <p@q>\u00A0r=s DE%201 %3 %G1="_s},
        {"bearer after a no-break space", u"Bearer\u00A0opaqueTokenValue12 end"_s, "Bearer opaq" + E + " end"},
        {"unicode white space around a key value", u"token\u2028=\uFEFFabcdefgh"_s, u"token\u2028=\uFEFFab"_s + E},
        {"header after a narrow no-break space", u"Cookie:\u202Fsid=abcdefghijkl"_s, u"Cookie:\u202Fsid="_s + E},
        {"nothing to redact", "connected in 120 ms to de-1", "connected in 120 ms to de-1"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LogSanitizer::sanitize(c.input).toStdString(), c.expected.toStdString()) << c.name;
}

// A text that is not valid UTF-16 matched nothing at all, so everything after a broken character
// stayed in clear: one in the input, or one a fingerprint made by keeping half of a character.
TEST(LogSanitizerTest, BrokenCharactersLeaveNothingInClear)
{
    const QString lone = QString(QChar(0xD83D));
    EXPECT_EQ(LogSanitizer::sanitize("a " + lone + " password=hunter2secret user@example.com").toStdString(),
        (u"a \uFFFD password=hunt"_s + E + " us" + E + "@example.com").toStdString());
    EXPECT_EQ(LogSanitizer::sanitize(u"{\"pbk\":\"abc\U0001F600defghijklmnop\"} password=hunter2secret"_s).toStdString(),
        (u"{\"pbk\":\"abc"_s + E + "\"} password=hunt" + E).toStdString());
    EXPECT_EQ(LogSanitizer::fingerprint(u"\U0001F600a"_s), E);
    EXPECT_EQ(LogSanitizer::fingerprint(u"abc\U0001F600defghijkl"_s), "abc" + E);
    EXPECT_EQ(LogSanitizer::fingerprint(u"a\U0001F600bcdefghijkl"_s), u"a\U0001F600b"_s + E);
}

TEST(LogSanitizerTest, SecondPassLeavesFingerprintsAlone)
{
    const QString text
        = QStringLiteral("Authorization: Bearer abcdefghijklmnop\n"
                         "vless://abcdefghijklmnop@h.example:443?pbk=ABCDEFGHI&sid=abcd#n user abcdefghi@example.com\n"
                         R"({"token":"abcdefghijklmnop","id":123456} bearer abcdefghijkl telegram 123456789)"
                         "\nhttps://h.example/sub/abcdefghi/x 6f1c0e6a-1b2c-4d5e-8f90-0123456789ab "
                         "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.x");
    const QString once = LogSanitizer::sanitize(text);
    EXPECT_NE(once, text);
    EXPECT_EQ(LogSanitizer::sanitize(once), once);
    for (const char *secret : {"abcdefghijklmnop", "ABCDEFGHI", "abcdefghi@", "123456789", "0123456789ab", "eyJzdWIi"})
        EXPECT_FALSE(once.contains(QLatin1String(secret))) << secret << "\n" << once.toStdString();
}

TEST(LogSanitizerTest, FingerprintKeepsOneTwoOrFourUnits)
{
    EXPECT_EQ(LogSanitizer::fingerprint(""), "");
    EXPECT_EQ(LogSanitizer::fingerprint("abc"), "a" + E);
    EXPECT_EQ(LogSanitizer::fingerprint("abcd"), "ab" + E);
    EXPECT_EQ(LogSanitizer::fingerprint("abcdefghijk"), "ab" + E);
    EXPECT_EQ(LogSanitizer::fingerprint("abcdefghijkl"), "abcd" + E);
    EXPECT_EQ(LogSanitizer::fingerprint("ab" + E), "ab" + E);
}

TEST(LogSanitizerTest, LongTextsGoToAWorkerWithTheSameResult)
{
    EXPECT_FALSE(LogSanitizer::runsOnWorker(65535));
    EXPECT_TRUE(LogSanitizer::runsOnWorker(65536));

    QString line = QStringLiteral("token=abcdefghijkl user abcdefghi@example.com plain words here\n");
    QString big;
    while (big.size() <= 65536)
        big += line;
    const QString expected = LogSanitizer::sanitize(big);
    EXPECT_EQ(test::runTask(LogSanitizer::sanitizeAsync(big)), expected);
    const QString small = big.left(65535);
    EXPECT_EQ(test::runTask(LogSanitizer::sanitizeAsync(small)), LogSanitizer::sanitize(small));
}

} // namespace
