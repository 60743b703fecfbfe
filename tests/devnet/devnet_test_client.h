#pragma once

#include "core/common/json.h"
#include "core/crypto/rsa_key.h"

#include <QByteArray>
#include <QString>

// A device as the development network sees it: its keys and, once it joined, its IDs.
struct TestDevice {
    RsaKeyPair rsa;
    QString wgPublicKey;
    QString deviceID;
    QString tandrelID;

    // The public key as a device publishes it.
    QString publicPem() const;
};

// What came back: the status, the raw body and, for a sealed 200 answer, its opened content.
struct TestAnswer {
    int status = 0;
    QByteArray body;
    OJson content; // the opened answer, or the plain JSON body of any other answer
    QString openError; // set when a 200 body could not be opened and verified
};

// Speaks the envelope the way the application does: the request map signed by the device
// and sealed for the server, the answer opened with the device's key and checked against
// the server's key.
class TestApiClient {
public:
    TestApiClient(QString publicBase, QString networkBase, RsaPublicKey serverPublicKey);

    TestAnswer postPublic(const QString& path, const OJson& request, const TestDevice& device) const;
    TestAnswer postNetwork(const QString& path, const OJson& request, const TestDevice& device) const;
    // A body as given, with no sealing (for requests the server must refuse).
    TestAnswer postRaw(const QString& url, const QByteArray& body, const TestDevice* opener = nullptr) const;
    int get(const QString& url) const;

    // The sealed body of a request: signed by `signer`, sealed for `recipient`.
    static QByteArray seal(const OJson& request, const RsaPrivateKey& signer, const RsaPublicKey& recipient);

    QString publicBase() const { return m_publicBase; }
    QString networkBase() const { return m_networkBase; }
    const RsaPublicKey& serverKey() const { return m_serverKey; }

private:
    QString m_publicBase;
    QString m_networkBase;
    RsaPublicKey m_serverKey;
};
