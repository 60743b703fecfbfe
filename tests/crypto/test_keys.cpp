#include "core/common/error.h"
#include "core/crypto/base64.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/rsa_key.h"
#include "core/state/app_state.h"
#include "core/state/network_map.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/crypto/openssl_tool.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/bn.h>

namespace {

// The one pair generated in this executable (RSA generation is slow), made by the first
// test through the device-key path and reused by the others.
std::optional<RsaKeyPair> g_pair;

const RsaKeyPair& pair()
{
    if (!g_pair)
        g_pair = Utils::createRSAKeyPair();
    return *g_pair;
}

QByteArray bn(const QByteArray& bytes) { return stripLeadingZeros(bytes); }

// e^-1 mod (p-1)(q-1) for big-endian magnitudes.
QByteArray inverseModPhi(const QByteArray& e, const QByteArray& p, const QByteArray& q)
{
    auto toBn = [](const QByteArray& x) { return BN_bin2bn(reinterpret_cast<const unsigned char*>(x.constData()), int(x.size()), nullptr); };
    BIGNUM *be = toBn(e), *bp = toBn(p), *bq = toBn(q), *phi = BN_new(), *d = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_sub_word(bp, 1), BN_sub_word(bq, 1), BN_mul(phi, bp, bq, ctx), BN_mod_inverse(d, be, phi, ctx);
    QByteArray out(BN_num_bytes(d), Qt::Uninitialized);
    BN_bn2bin(d, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(be), BN_free(bp), BN_free(bq), BN_free(phi), BN_free(d);
    BN_CTX_free(ctx);
    return out;
}

QStringList storedEntries()
{
    QStringList present;
    for (const QString& key : {StoreKeys::rsaPvtKey, StoreKeys::rsaPubKey, StoreKeys::wgPvtKey, StoreKeys::wgPubKey,
                               StoreKeys::aesUserPassword, StoreKeys::aesCertsForDevicePasswordKey})
        if (Utils::getFromSecureStore(key))
            present << key;
    return present;
}

} // namespace

class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void freshDeviceGetsItsKeysWithoutBlockingTheLoop()
    {
        TestEnv env;
        env.openStore();
        QCOMPARE(storedEntries(), QStringList());

        // A timer that keeps firing while the generation runs shows the loop kept turning.
        bool generating = true;
        int ticksWhileGenerating = 0;
        QTimer timer;
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, [&] { ticksWhileGenerating += generating ? 1 : 0; });
        timer.start();

        // A second caller during the generation must get the same pair, not a second one.
        RsaKeyPair concurrent;
        runTask([&]() -> QCoro::Task<> {
            auto first = Utils::generateAndSaveUserKeys();
            auto second = Utils::getDeviceRSAKeyPair();
            co_await first;
            concurrent = co_await second;
            generating = false;
        }());
        timer.stop();
        QVERIFY2(ticksWhileGenerating >= 2, qPrintable(QString("ticks: %1").arg(ticksWhileGenerating)));

        QCOMPARE(storedEntries(), (QStringList{StoreKeys::rsaPvtKey, StoreKeys::rsaPubKey, StoreKeys::wgPvtKey,
                                               StoreKeys::wgPubKey, StoreKeys::aesUserPassword}));
        QVERIFY(AppState::deviceRsaKeyPair);
        const RsaKeyPair made = *AppState::deviceRsaKeyPair;
        QVERIFY(concurrent.publicKey == made.publicKey);
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::rsaPubKey), Utils::rsaPublicKeyToPem(made.publicKey));
        QCOMPARE(Utils::getFromSecureStore(StoreKeys::aesUserPassword)->size(), 32);

        // A second call, and a restart that reads the pair back from the store, change nothing.
        QMap<QString, QString> before;
        for (const QString& key : storedEntries())
            before[key] = *Utils::getFromSecureStore(key);
        runTask(Utils::generateAndSaveUserKeys());
        env.closeStore();
        TestEnv::resetState();
        env.openStore();
        runTask(Utils::generateAndSaveUserKeys());
        for (const QString& key : storedEntries())
            QCOMPARE(*Utils::getFromSecureStore(key), before.value(key));
        QVERIFY(AppState::deviceRsaKeyPair);
        QCOMPARE(AppState::deviceRsaKeyPair->privateKey.d(), made.privateKey.d());
        QVERIFY(AppState::deviceRsaKeyPair->publicKey == made.publicKey);

        g_pair = made;
    }

    void generatedKeysHaveTheStoredShape()
    {
        const RsaPrivateKey& key = pair().privateKey;
        QCOMPARE(key.bits(), 2048);
        QCOMPARE(key.e(), QByteArray::fromHex("010001"));
        QVERIFY2(key.p().toHex() > key.q().toHex(), "p must be the larger prime");
        QCOMPARE(key.d().toHex(), inverseModPhi(key.e(), key.p(), key.q()).toHex()); // not OpenSSL's lcm form
        QCOMPARE(pair().publicKey.n(), key.n());
    }

    void pemTextsHaveTheirExactLayout()
    {
        const QString pub = Utils::rsaPublicKeyToPem(pair().publicKey);
        const QStringList pubLines = pub.split("\r\n");
        QCOMPARE(pubLines.size(), 3);
        QCOMPARE(pubLines[0], QString("-----BEGIN RSA PUBLIC KEY-----"));
        QCOMPARE(pubLines[2], QString("-----END RSA PUBLIC KEY-----"));
        QVERIFY(!pubLines[1].contains('\n') && !pubLines[1].contains('\r'));
        QCOMPARE(pubLines[1].size(), 360); // base64 of the 270-byte PKCS#1 body

        const QString pvt = Utils::rsaPrivateKeyToPem(pair().privateKey);
        QVERIFY(!pvt.contains('\r'));
        QVERIFY(pvt.endsWith("-----END PRIVATE KEY-----\n"));
        QStringList lines = pvt.split('\n');
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.takeFirst(), QString("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(lines.takeLast(), QString("-----END PRIVATE KEY-----"));
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY(i + 1 == lines.size() ? lines[i].size() <= 64 && !lines[i].isEmpty() : lines[i].size() == 64);
        QCOMPARE(Utils::_encodeDERtoPEM(Utils::base64DecodeBytes(lines.join(""))), pvt);
    }

    void opensslReadsOurPemTexts()
    {
        QTemporaryDir dir;
        const QString pubFile = dir.filePath("pub.pem"), pvtFile = dir.filePath("pvt.pem"), derFile = dir.filePath("body.der");
        const QString pvtPem = Utils::rsaPrivateKeyToPem(pair().privateKey);
        writeFile(pubFile, Utils::rsaPublicKeyToPem(pair().publicKey).toLatin1());
        writeFile(pvtFile, pvtPem.toLatin1());

        const OpensslRun pub = openssl({"rsa", "-RSAPublicKey_in", "-in", pubFile, "-text", "-noout"});
        QVERIFY2(pub.ok(), pub.err.constData());
        const auto pubNumbers = rsaNumbers(pub.out);
        QCOMPARE(pubNumbers.value("modulus").toHex(), bn(pair().publicKey.n()).toHex());
        QCOMPARE(pubNumbers.value("publicExponent").toHex(), QByteArray("010001"));

        const OpensslRun pvt = openssl({"rsa", "-in", pvtFile, "-check", "-text", "-noout"});
        QVERIFY2(pvt.ok(), pvt.err.constData());
        QVERIFY(pvt.out.contains("RSA key ok"));
        const auto numbers = rsaNumbers(pvt.out);
        const RsaPrivateKey& key = pair().privateKey;
        QCOMPARE(numbers.value("modulus").toHex(), bn(key.n()).toHex());
        QCOMPARE(numbers.value("publicExponent").toHex(), QByteArray("010001"));
        QCOMPARE(numbers.value("privateExponent").toHex(), bn(key.d()).toHex());
        QCOMPARE(numbers.value("prime1").toHex(), bn(key.p()).toHex());
        QCOMPARE(numbers.value("prime2").toHex(), bn(key.q()).toHex());

        // The body under the PKCS#8 label is PKCS#1: nine INTEGERs, version 0 first.
        QStringList body = pvtPem.split('\n', Qt::SkipEmptyParts);
        body = body.mid(1, body.size() - 2);
        writeFile(derFile, QByteArray::fromBase64(body.join("").toLatin1()));
        const OpensslRun asn1 = openssl({"asn1parse", "-inform", "DER", "-in", derFile});
        QVERIFY2(asn1.ok(), asn1.err.constData());
        const QStringList rows = QString::fromLatin1(asn1.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 10);
        QVERIFY(rows[0].contains("d=0") && rows[0].contains("SEQUENCE"));
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY2(rows[i].contains("d=1") && rows[i].contains("INTEGER"), qPrintable(rows[i]));
        QVERIFY(rows[1].endsWith(":00"));
    }

    void weReadKeysOpensslWrote_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isPrivate");
        // A key openssl generated (as genpkey wrote it: PKCS#8), in each form openssl writes.
        const QString source = DEV_SERVER_PRIVATE_KEY_FILE;
        const auto out = [&](const QStringList& args) { return QString::fromLatin1(openssl(QStringList{"rsa", "-in", source} + args).out); };
        const QString pkcs8 = QString::fromLatin1(readFile(source));
        const QString pkcs1 = out({"-traditional"});
        QVERIFY(pkcs1.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QVERIFY(pkcs8.startsWith("-----BEGIN PRIVATE KEY-----"));
        const QString spki = out({"-pubout"});
        const QString pkcs1Public = out({"-RSAPublicKey_out"});
        QVERIFY(pkcs1Public.startsWith("-----BEGIN RSA PUBLIC KEY-----"));

        auto body = [](const QString& pem) { QStringList l = pem.split('\n', Qt::SkipEmptyParts); return l.mid(1, l.size() - 2).join(""); };
        QTest::newRow("PKCS#8 private") << pkcs8 << true;
        QTest::newRow("PKCS#1 private") << pkcs1 << true;
        QTest::newRow("PKCS#8 private with CR LF and blanks") << QString(pkcs8).replace("\n", " \r\n  ") << true;
        QTest::newRow("PKCS#1 private without armour") << body(pkcs1) << true;
        QTest::newRow("PKCS#1 private under the PKCS#8 label") << "-----BEGIN PRIVATE KEY-----\n" + body(pkcs1) + "\n-----END PRIVATE KEY-----\n" << true;
        QTest::newRow("SubjectPublicKeyInfo") << spki << false;
        QTest::newRow("PKCS#1 public") << pkcs1Public << false;
        QTest::newRow("SubjectPublicKeyInfo on one line") << QString(spki).remove('\n') << false;
        QTest::newRow("PKCS#1 public without armour") << body(pkcs1Public) << false;
    }
    void weReadKeysOpensslWrote()
    {
        QFETCH(QString, text);
        QFETCH(bool, isPrivate);
        const OpensslRun reference = openssl({"rsa", "-in", DEV_SERVER_PRIVATE_KEY_FILE, "-text", "-noout"});
        QVERIFY2(reference.ok(), reference.err.constData());
        const auto numbers = rsaNumbers(reference.out);
        QCOMPARE(numbers.size(), 8);
        if (isPrivate) {
            const RsaPrivateKey key = Utils::parseRsaPrivateKeyFromPEM(text);
            QCOMPARE(bn(key.n()).toHex(), numbers.value("modulus").toHex());
            QCOMPARE(bn(key.e()).toHex(), numbers.value("publicExponent").toHex());
            QCOMPARE(bn(key.d()).toHex(), numbers.value("privateExponent").toHex());
            QCOMPARE(bn(key.p()).toHex(), numbers.value("prime1").toHex());
            QCOMPARE(bn(key.q()).toHex(), numbers.value("prime2").toHex());
        } else {
            const RsaPublicKey key = Utils::parseRsaPublicKeyFromPem(text);
            QCOMPARE(bn(key.n()).toHex(), numbers.value("modulus").toHex());
            QCOMPARE(bn(key.e()).toHex(), numbers.value("publicExponent").toHex());
        }
    }

    void ourTextsReadBack()
    {
        const RsaPrivateKey key = Utils::parseRsaPrivateKeyFromPEM(Utils::rsaPrivateKeyToPem(pair().privateKey));
        QCOMPARE(key.d(), pair().privateKey.d());
        QCOMPARE(key.p(), pair().privateKey.p());
        QCOMPARE(key.q(), pair().privateKey.q());
        QVERIFY(Utils::parseRsaPublicKeyFromPem(Utils::rsaPublicKeyToPem(pair().publicKey)) == pair().publicKey);
    }

    void malformedKeysAreRejected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asPrivate");
        const QString ec = QString::fromLatin1(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}).out);
        QVERIFY(ec.startsWith("-----BEGIN PRIVATE KEY-----"));
        const QString ecPublic = QString::fromLatin1(openssl({"pkey", "-pubout"}, ec.toLatin1()).out);
        const QString pub = Utils::rsaPublicKeyToPem(pair().publicKey);
        QTest::newRow("empty private") << "" << true;
        QTest::newRow("empty public") << "" << false;
        QTest::newRow("not base64") << "-----BEGIN PUBLIC KEY-----\n%%%%\n-----END PUBLIC KEY-----" << false;
        QTest::newRow("base64 of no key") << QString::fromLatin1(QByteArray("hello, world").toBase64()) << false;
        QTest::newRow("truncated public") << pub.left(200) + "\r\n-----END RSA PUBLIC KEY-----" << false;
        QTest::newRow("public key as private") << pub << true;
        QTest::newRow("EC private key") << ec << true;
        QTest::newRow("EC public key") << ecPublic << false;
    }
    void malformedKeysAreRejected()
    {
        QFETCH(QString, text);
        QFETCH(bool, asPrivate);
        if (asPrivate)
            QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::parseRsaPrivateKeyFromPEM(text));
        else
            QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::parseRsaPublicKeyFromPem(text));
    }

    void unreadableStoredKeyFailsTheDeviceKey()
    {
        TestEnv env;
        env.openStore();
        Utils::saveToSecureStore(StoreKeys::rsaPvtKey, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
        Utils::saveToSecureStore(StoreKeys::rsaPubKey, Utils::rsaPublicKeyToPem(pair().publicKey));
        QVERIFY_THROWS_EXCEPTION(TandrelError, runTask(Utils::getDeviceRSAKeyPair()));
        QVERIFY(!AppState::deviceRsaKeyPair);
    }

    void certificatePasswordsPersist()
    {
        TestEnv env;
        env.openStore();
        QCOMPARE(Utils::getCertPassword("dev-1"), std::nullopt);

        const QString made = Utils::generateAndSaveCertPassword(std::nullopt, "dev-1");
        QCOMPARE(made.size(), 32);
        QCOMPARE(Utils::generateAndSaveCertPassword(QString("given-password"), "dev-2"), QString("given-password"));
        const auto stored = Utils::readJsonRecord(StoreKeys::aesCertsForDevicePasswordKey);
        QVERIFY(stored);
        QCOMPARE(JsonUtil::dump(*stored), QString(R"({"dev-1":"%1","dev-2":"given-password"})").arg(made));

        AppState::certsAESPasswordsMap.clear();
        QCOMPARE(Utils::getCertPassword("dev-1"), std::optional<QString>(made));
        QCOMPARE(AppState::certsAESPasswordsMap.size(), 2);
        QCOMPARE(Utils::getCertPassword("dev-3"), std::nullopt);

        Utils::saveToSecureStore(StoreKeys::aesCertsForDevicePasswordKey, "not base64 json");
        QCOMPARE(Utils::getCertPassword("dev-1"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestKeys)
#include "test_keys.moc"
