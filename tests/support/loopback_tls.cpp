#include "support/loopback_tls.h"

#include "support/build_paths.h"

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <stdexcept>

namespace mirvo::test {

namespace {

QByteArray tlsFixture(const char *name)
{
    QFile file(test::fixturePath("tls/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing TLS fixture");
    return file.readAll();
}

} // namespace

void trustLoopbackCertificate()
{
    const QSslCertificate certificate(tlsFixture("loopback.crt"), QSsl::Pem);
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    if (!trusted.caCertificates().contains(certificate)) {
        trusted.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
}

QSslConfiguration loopbackServerTls()
{
    trustLoopbackCertificate();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(tlsFixture("loopback.crt"), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(tlsFixture("loopback.key"), QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace mirvo::test
