#pragma once

// A publisher key made for one test: signs update packages as a release would, and installs its
// public half where the program looks for it.

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace mirvo::test {

class UpdateSigningKey {
public:
    UpdateSigningKey();

    // Base64 of the raw 32-byte public key, as the setting "updatePublicKey" holds it.
    QString publicKey() const;
    // Base64 of the Ed25519 signature over `bytes`.
    QString sign(const QByteArray &bytes) const;

    // Writes "assets/config/mobile_app_secrets.json" below `root` with this key (and the manifest
    // address when given) and points the app's assets there.
    void installAt(const QString &root, const QString &manifestUrl = {}) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace mirvo::test
