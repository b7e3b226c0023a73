#pragma once

// Texts as the program's log writers are handed them (errors of the core and the panel, links,
// request lines), each carrying a credential, with the parts of it that must never reach a log
// file in any form longer than a fingerprint.

#include <QList>
#include <QString>
#include <QStringList>

namespace mirvo::test {

struct SecretLine {
    QString text;
    QStringList mustNotContain;
};

inline const QList<SecretLine> &secretCorpus()
{
    static const QList<SecretLine> corpus = {
        {QStringLiteral("request failed: Authorization: Bearer abcdefghijklmnop"), {QStringLiteral("abcdefghijklmnop")}},
        {QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.org:443?pbk=ABCDEFGHIJ&sid=abcd1234#n"),
            {QStringLiteral("b831381d-6324"), QStringLiteral("ABCDEFGHIJ"), QStringLiteral("abcd1234")}},
        {QStringLiteral("vmess://eyJ2IjoiMiIsInBzIjoieCJ9#My%20Server"), {QStringLiteral("eyJ2IjoiMiIsInBz")}},
        {QStringLiteral("open happ://crypt4/ABCDEFGHIJKLMN now"), {QStringLiteral("EFGHIJKLMN")}},
        {QStringLiteral("user 6f1c0e6a-1b2c-4d5e-8f90-0123456789ab left"), {QStringLiteral("0123456789ab")}},
        {QStringLiteral("signed in as ivan.petrov@example.com"), {QStringLiteral("ivan.petrov")}},
        {QStringLiteral("GET https://panel.example/sub/Xk9Pq2Lm7Rt4Vb8N/file"), {QStringLiteral("Xk9Pq2Lm7Rt4Vb8N")}},
        {QStringLiteral(R"({"refresh_token" : "r-s3cr3tT0ken77"})"), {QStringLiteral("s3cr3tT0ken77")}},
        {QStringLiteral(R"(body="{\"password\":\"Tr0janPassw0rd\",\"tgId\":987654321}")"),
            {QStringLiteral("Tr0janPassw0rd"), QStringLiteral("987654321")}},
        {QStringLiteral("api_key: 'Zk3pQv8LmN2xR7tY', next"), {QStringLiteral("Zk3pQv8LmN2x")}},
        {QStringLiteral("telegram 123456789"), {QStringLiteral("123456789")}},
        {QStringLiteral("jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end"),
            {QStringLiteral("eyJhbGciOiJIUzI1NiJ9"), QStringLiteral("c2lnbmF0dXJl")}},
        {QStringLiteral("https://h.example/p?token=QWxhZGRpbjpvcGVu&x=1"), {QStringLiteral("QWxhZGRpbjpvcGVu")}},
        {QStringLiteral("u=https%3A%2F%2Fh.example%2Fsub%2Fabcdefghi%3Fx%3D%0A"), {QStringLiteral("abcdefghi")}},
        {QStringLiteral("Cookie: sid=TWlydm8gUHJlbWl1bQ"), {QStringLiteral("TWlydm8gUHJlbWl1bQ")}},
    };
    return corpus;
}

} // namespace mirvo::test
