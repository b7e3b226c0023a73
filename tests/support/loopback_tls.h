#pragma once

// The fixture certificate for 127.0.0.1: servers of the tests answer TLS with it, and the test
// process trusts it as an authority (tests only; the program's own trust is untouched).

#include <QSslConfiguration>

namespace mirvo::test {

// Adds the fixture certificate to the process's default trust, once.
void trustLoopbackCertificate();

// A server-side configuration with the fixture certificate and key; trusts it as well.
QSslConfiguration loopbackServerTls();

} // namespace mirvo::test
