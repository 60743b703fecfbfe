#include "core/common/error.h"
#include "core/crypto/aes_text.h"
#include "core/crypto/base64.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/digest.h"
#include "core/crypto/rsa_ops.h"
#include "core/crypto/sealed_object.h"
#include "core/crypto/server_key.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/store/storage.h"
#include "core/store/store_keys.h"
#include "tests/crypto/openssl_tool.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

const QString kPassword = "Zx4Qm9TrL2vWc8NpK3yHb6JdF1sGe7Ua"; // 32 characters

// Two device pairs made once for the whole executable (generation is slow) and the
// development server's pair from the repository.
struct Keys {
    RsaKeyPair device;
    RsaKeyPair other;
    RsaPrivateKey devServer;
};
const Keys& keys()
{
    static const Keys k{Utils::createRSAKeyPair(), Utils::createRSAKeyPair(),
                        Utils::parseRsaPrivateKeyFromPEM(QString::fromLatin1(readFile(DEV_SERVER_PRIVATE_KEY_FILE)))};
    return k;
}

QString hexOf(const QString& text) { return QString::fromLatin1(text.toUtf8().toHex()); }

// What `openssl enc` makes of the same content, key and IV.
QString opensslEncrypt(const QString& content, const QString& password)
{
    const QString cipher = QString("-aes-%1-cbc").arg(password.toUtf8().size() * 8);
    const OpensslRun run = openssl({"enc", cipher, "-K", hexOf(password), "-iv", hexOf(password.left(16)), "-base64", "-A"},
                                   content.toUtf8());
    return run.ok() ? QString::fromLatin1(run.out.trimmed()) : QString("openssl failed: ") + run.err;
}

QString opensslDecrypt(const QString& ciphertext, const QString& password)
{
    const OpensslRun run = openssl({"enc", "-d", "-aes-256-cbc", "-K", hexOf(password), "-iv", hexOf(password.left(16)), "-base64", "-A"},
                                   ciphertext.toLatin1());
    return run.ok() ? QString::fromUtf8(run.out) : QString("openssl failed: ") + run.err;
}

// The device's own pair, as the application caches it after start-up.
void useDeviceKeys() { AppState::deviceRsaKeyPair = keys().device; }

QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TandrelError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestSealed : public QObject {
    Q_OBJECT
private slots:
    void aesMatchesOpensslEnc_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("password");
        QTest::newRow("ASCII") << "{\"eventID\":\"event1\"}" << kPassword;
        QTest::newRow("non-ASCII") << QString::fromUtf8("Grüße, 世界 🙂") << kPassword;
        QTest::newRow("empty") << "" << kPassword;
        QTest::newRow("exactly one block") << "0123456789abcdef" << kPassword;
        QTest::newRow("long") << QString(5000, 'x') << kPassword;
        QTest::newRow("16-character password") << "short key" << kPassword.left(16);
        QTest::newRow("24-character password") << "medium key" << kPassword.left(24);
    }
    void aesMatchesOpensslEnc()
    {
        QFETCH(QString, content);
        QFETCH(QString, password);
        const auto ours = Utils::encryptText(content, password);
        QVERIFY(ours);
        QCOMPARE(*ours, opensslEncrypt(content, password));
        QCOMPARE(Utils::encryptText(content, password), ours); // the IV comes from the password
        QCOMPARE(Utils::decryptText(*ours, password), std::optional<QString>(content));
    }

    void opensslReadsOurAes()
    {
        const QString content = QString::fromUtf8("données → 데이터");
        QCOMPARE(opensslDecrypt(*Utils::encryptText(content, kPassword), kPassword), content);
    }

    void aesFailuresGiveNone_data()
    {
        QTest::addColumn<QString>("ciphertext");
        QTest::addColumn<QString>("password");
        const QString good = *Utils::encryptText("some content", kPassword);
        const QString otherKey = "Bq7Wn2Xc5Vz8Lk3Jh6Gf9Ds1Ap4Mo0Ty";
        QTest::newRow("10-character password") << good << "0123456789";
        QTest::newRow("33-character password") << good << kPassword + "x";
        QTest::newRow("bad base64") << "not base64!" << kPassword;
        QTest::newRow("missing base64 padding") << good.chopped(2) << kPassword;
        QTest::newRow("wrong padding (other key)") << good << otherKey;
        QTest::newRow("not whole blocks") << QString::fromLatin1(QByteArray::fromBase64(good.toLatin1()).chopped(3).toBase64()) << kPassword;
        QTest::newRow("empty") << "" << kPassword;
        // The first of a fixed series of wrong keys whose padding check passes.
        for (int i = 0;; ++i) {
            const QString key = QString("wrong-key-%1").arg(i, 22, 10, QChar('0'));
            if (Utils::decryptToBytes(good, key)) {
                QTest::newRow("wrong key, padding passes") << good << key;
                break;
            }
        }
    }
    void aesFailuresGiveNone()
    {
        QFETCH(QString, ciphertext);
        QFETCH(QString, password);
        QCOMPARE(Utils::decryptText(ciphertext, password), std::nullopt);
    }

    void aesRejectsShortPasswordWhenEncrypting()
    {
        QCOMPARE(Utils::encryptText("text", "0123456789"), std::nullopt);
    }

    void rsaEncryptionLimitsAndRoundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        QTest::newRow("245 ASCII characters") << QString(245, 'a') << true;
        QTest::newRow("246 ASCII characters") << QString(246, 'a') << false;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("122 two-byte characters (244 bytes)") << QString(122, QChar(0xe9)) << true;
        QTest::newRow("123 two-byte characters (246 bytes)") << QString(123, QChar(0xe9)) << false;
        QTest::newRow("a password") << kPassword << true;
    }
    void rsaEncryptionLimitsAndRoundTrips()
    {
        QFETCH(QString, text);
        QFETCH(bool, fits);
        if (!fits) {
            QCOMPARE(errorOf([&] { Utils::encryptRSA(text, keys().device.publicKey); }), QString("Input data too large"));
            return;
        }
        const QString sealed = Utils::encryptRSA(text, keys().device.publicKey);
        QCOMPARE(QByteArray::fromBase64(sealed.toLatin1()).size(), 256);
        QVERIFY(sealed != Utils::encryptRSA(text, keys().device.publicKey)); // random padding
        QCOMPARE(Utils::decryptRSA(sealed, keys().device.privateKey), text);

        // openssl opens ours, and we open openssl's.
        QTemporaryDir dir;
        writeFile(dir.filePath("pvt.pem"), Utils::rsaPrivateKeyToPem(keys().device.privateKey).toLatin1());
        writeFile(dir.filePath("pub.pem"), Utils::rsaPublicKeyToPem(keys().device.publicKey).toLatin1());
        writeFile(dir.filePath("sealed.bin"), QByteArray::fromBase64(sealed.toLatin1()));
        const OpensslRun opened = openssl({"pkeyutl", "-decrypt", "-inkey", dir.filePath("pvt.pem"), "-pkeyopt",
                                           "rsa_padding_mode:pkcs1", "-in", dir.filePath("sealed.bin")});
        QVERIFY2(opened.ok(), opened.err.constData());
        QCOMPARE(QString::fromUtf8(opened.out), text);
        const OpensslRun theirs = openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", dir.filePath("pub.pem"), "-pkeyopt",
                                           "rsa_padding_mode:pkcs1"}, text.toUtf8());
        QVERIFY2(theirs.ok(), theirs.err.constData());
        QCOMPARE(Utils::decryptRSA(QString::fromLatin1(theirs.out.toBase64()), keys().device.privateKey), text);
    }

    void rsaDecryptionFailuresRaise_data()
    {
        QTest::addColumn<QString>("ciphertext");
        const QString good = Utils::encryptRSA("secret", keys().device.publicKey);
        QTest::newRow("bad base64") << "%%%";
        QTest::newRow("other recipient") << Utils::encryptRSA("secret", keys().other.publicKey);
        QByteArray flipped = QByteArray::fromBase64(good.toLatin1());
        flipped[100] = char(flipped[100] ^ 1);
        QTest::newRow("changed block") << QString::fromLatin1(flipped.toBase64());
        QTest::newRow("too long") << QString::fromLatin1(QByteArray(257, 1).toBase64());
    }
    void rsaDecryptionFailuresRaise()
    {
        QFETCH(QString, ciphertext);
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::decryptRSA(ciphertext, keys().device.privateKey));
    }

    void signaturesInteroperateWithOpenssl()
    {
        QTemporaryDir dir;
        const QString pvt = dir.filePath("pvt.pem"), pub = dir.filePath("pub.pem"), data = dir.filePath("data"),
                      sig = dir.filePath("sig");
        writeFile(pvt, Utils::rsaPrivateKeyToPem(keys().device.privateKey).toLatin1());
        writeFile(pub, Utils::rsaPublicKeyToPem(keys().device.publicKey).toLatin1());
        const QString text = Utils::hashText("payload");
        writeFile(data, text.toUtf8());

        // Ours, checked by openssl.
        const QString ours = Utils::signWithRSAPrivateKey(text, keys().device.privateKey);
        QCOMPARE(QByteArray::fromBase64(ours.toLatin1()).size(), 256);
        writeFile(sig, QByteArray::fromBase64(ours.toLatin1()));
        const OpensslRun verified = openssl({"dgst", "-sha256", "-verify", pub, "-signature", sig, data});
        QVERIFY2(verified.ok() && verified.out.contains("Verified OK"), verified.out + verified.err);

        // openssl's, checked by us; PKCS#1 v1.5 is deterministic, so both are the same bytes.
        const OpensslRun signedByOpenssl = openssl({"dgst", "-sha256", "-sign", pvt, data});
        QVERIFY2(signedByOpenssl.ok(), signedByOpenssl.err.constData());
        QCOMPARE(QString::fromLatin1(signedByOpenssl.out.toBase64()), ours);
        QVERIFY(Utils::verifyRSASignature(text, keys().device.publicKey, QString::fromLatin1(signedByOpenssl.out.toBase64())));
    }

    void signatureVerification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("valid");
        const QString text = Utils::hashText("content");
        const QByteArray hash = Utils::sha256(text.toUtf8());
        const QString good = Utils::signWithRSAPrivateKey(text, keys().device.privateKey);

        // Raw PKCS#1 type 1 signatures over chosen blocks, made by openssl.
        QTemporaryDir dir;
        writeFile(dir.filePath("pvt.pem"), Utils::rsaPrivateKeyToPem(keys().device.privateKey).toLatin1());
        auto rawSign = [&](const QByteArray& block) {
            const OpensslRun run = openssl({"pkeyutl", "-sign", "-inkey", dir.filePath("pvt.pem"), "-pkeyopt", "rsa_padding_mode:pkcs1"}, block);
            return QString::fromLatin1(run.out.toBase64());
        };
        const QByteArray oid = QByteArray::fromHex("0609608648016503040201");
        const QByteArray withoutNull = QByteArray::fromHex("302f300b") + oid + QByteArray::fromHex("0420") + hash;
        const QByteArray sha1Info = QByteArray::fromHex("3021300906052b0e03021a05000414") + Utils::sha256("x").left(20);

        QByteArray flipped = QByteArray::fromBase64(good.toLatin1());
        flipped[10] = char(flipped[10] ^ 0x40);

        QTest::newRow("ours") << text << good << true;
        QTest::newRow("DigestInfo without NULL parameters") << text << rawSign(withoutNull) << true;
        QTest::newRow("other text") << Utils::hashText("other") << good << false;
        QTest::newRow("other signer") << text << Utils::signWithRSAPrivateKey(text, keys().other.privateKey) << false;
        QTest::newRow("bare hash without DigestInfo") << text << rawSign(hash) << false;
        QTest::newRow("SHA-1 DigestInfo") << text << rawSign(sha1Info) << false;
        QTest::newRow("changed signature") << text << QString::fromLatin1(flipped.toBase64()) << false;
        QTest::newRow("truncated signature") << text << QString::fromLatin1(QByteArray::fromBase64(good.toLatin1()).left(128).toBase64()) << false;
        QTest::newRow("bad base64") << text << "%%%%" << false;
        QTest::newRow("empty") << text << "" << false;
    }
    void signatureVerification()
    {
        QFETCH(QString, text);
        QFETCH(QString, signature);
        QFETCH(bool, valid);
        QCOMPARE(Utils::verifyRSASignature(text, keys().device.publicKey, signature), valid);
    }

    void sealedObjectsOpenOrFail_data()
    {
        QTest::addColumn<EncryptedObject>("object");
        QTest::addColumn<QString>("senderPem"); // empty: opened as an API server reply
        QTest::addColumn<QString>("error");     // empty: opens to the content

        const QString content = R"({"eventID":"event1","payload":{"name":"Zoë"}})";
        const RsaPublicKey us = keys().device.publicKey;
        const RsaPrivateKey& other = keys().other.privateKey;
        const QString otherPem = Utils::rsaPublicKeyToPem(keys().other.publicKey);
        auto seal = [&](const SignedTandrelObject& s) { return Utils::encryptOurObject(JsonUtil::dump(s.toJson()), us); };

        QTest::newRow("from another device") << Utils::sealTandrelObject(content, other, us) << otherPem << "";
        const QString devServerPem = Utils::rsaPublicKeyToPem(keys().devServer.publicKey());
        QTest::newRow("server reply") << Utils::sealTandrelObject(content, keys().devServer, us) << "" << "";

        SignedTandrelObject changedData = Utils::signTandrelObject(content, other);
        changedData.data = Utils::base64EncodeString(R"({"eventID":"event2"})");
        QTest::newRow("changed data") << seal(changedData) << otherPem << "Data hash does not match";

        SignedTandrelObject changedBoth = changedData;
        changedBoth.dataHash = Utils::hashText(changedBoth.data);
        QTest::newRow("changed data and dataHash") << seal(changedBoth) << otherPem << "Signature is not valid";

        QTest::newRow("another device's object as a server reply") << Utils::sealTandrelObject(content, other, us) << ""
                                                                   << "Signature is not valid";
        QTest::newRow("server reply checked against a device") << Utils::sealTandrelObject(content, keys().devServer, us)
                                                               << otherPem << "Signature is not valid";

        EncryptedObject otherRecipient = Utils::sealTandrelObject(content, other, keys().other.publicKey);
        QTest::newRow("sealed for another device") << otherRecipient << otherPem << "RSA decryption failed";

        EncryptedObject badPayload = Utils::sealTandrelObject(content, other, us);
        badPayload.payload = *Utils::encryptText(JsonUtil::dump(Utils::signTandrelObject(content, other).toJson()),
                                                 "Bq7Wn2Xc5Vz8Lk3Jh6Gf9Ds1Ap4Mo0Ty");
        QTest::newRow("payload under another password") << badPayload << otherPem << "Decrypting the payload failed";

        // The one wrong password in about 256 whose garbage passes the padding check: the row
        // above meets it by chance once in a while, this one every time.
        const QString sealedWith = "Hs4Kd8Lm2Np6Qr0Tv3Wx7Yz1Ab5Cd9Ef";
        const QString signedText = JsonUtil::dump(Utils::signTandrelObject(content, other).toJson());
        EncryptedObject paddedGarbage{Utils::encryptRSA(sealedWith, us), {}};
        for (int i = 0; i < 100000 && paddedGarbage.payload.isEmpty(); ++i) {
            const QString candidate = *Utils::encryptText(signedText, QString("Wrong%1").arg(i, 27, 10, QChar('0')));
            if (Utils::decryptToBytes(candidate, sealedWith))
                paddedGarbage.payload = candidate;
        }
        QVERIFY(!paddedGarbage.payload.isEmpty());
        QTest::newRow("payload under another password, padding passed") << paddedGarbage << otherPem
                                                                         << "Decrypting the payload failed";

        QTest::newRow("content not a JSON object") << Utils::sealTandrelObject("[1,2]", other, us) << otherPem
                                                   << "The sealed content is not a JSON object";
        QTest::newRow("unreadable sender key") << Utils::sealTandrelObject(content, other, us) << "-----BEGIN PUBLIC KEY-----"
                                               << "Invalid RSA public key";
        Q_UNUSED(devServerPem);
    }
    void sealedObjectsOpenOrFail()
    {
        QFETCH(EncryptedObject, object);
        QFETCH(QString, senderPem);
        QFETCH(QString, error);
        if (senderPem.isEmpty() && !(Utils::apiServerRsaPublicKey() == keys().devServer.publicKey()))
            QSKIP("this build talks to another API server");
        TestEnv env;
        useDeviceKeys();
        const auto open = [&] {
            return runTask(senderPem.isEmpty() ? Utils::decryptOurObjectUsingOurPvtKey(object)
                                                      : Utils::decryptOurObjectUsingOurPvtKeyAndDevicePubKey(senderPem, object));
        };
        // Events are opened from the members as their JSON text holds them.
        const auto openFromText = [&] {
            return runTask(Utils::openFromDevice(senderPem, encryptedObjectTextsFromJsonUtf8(encryptedObjectJsonUtf8(object))));
        };
        if (!error.isEmpty()) {
            QCOMPARE(errorOf([&] { open(); }), error);
            if (!senderPem.isEmpty())
                QCOMPARE(errorOf([&] { openFromText(); }), error);
            return;
        }
        const QString content = R"({"eventID":"event1","payload":{"name":"Zoë"}})";
        QCOMPARE(JsonUtil::dump(open()), content);
        if (!senderPem.isEmpty())
            QCOMPARE(JsonUtil::dump(openFromText()), content);
    }

    // A request sealed for the API server and an event sealed for a device, taken apart with
    // openssl alone: the wire form other implementations have to read.
    void sealedObjectsHaveTheWireForm_data()
    {
        QTest::addColumn<bool>("asEventText");
        QTest::newRow("request for the API server") << false;
        QTest::newRow("event for a device, as its JSON text") << true;
    }
    void sealedObjectsHaveTheWireForm()
    {
        QFETCH(bool, asEventText);
        if (!(Utils::apiServerRsaPublicKey() == keys().devServer.publicKey()))
            QSKIP("this build talks to another API server");
        TestEnv env;
        useDeviceKeys();
        const QString content = R"({"deviceID":"dev-1","name":"Zoë"})";
        EncryptedObject request;
        if (asEventText) {
            // Sealed for the key whose private half openssl reads below.
            const auto text = runTask(
                Utils::sealForDeviceJsonUtf8(Utils::rsaPublicKeyToPem(keys().devServer.publicKey()), content.toUtf8()));
            QVERIFY(text);
            request = EncryptedObject::fromJson(JsonUtil::parseUtf8(*text));
            QCOMPARE(*text, encryptedObjectJsonUtf8(request)); // written as the JSON writer writes it
        } else {
            request = runTask(Utils::encryptUsingTheServerKeyObject(content));
        }
        QCOMPARE(JsonUtil::dump(request.toJson()).left(13), QString("{\"password\":\""));

        QTemporaryDir dir;
        writeFile(dir.filePath("password.bin"), QByteArray::fromBase64(request.password.toLatin1()));
        const OpensslRun password = openssl({"pkeyutl", "-decrypt", "-inkey", DEV_SERVER_PRIVATE_KEY_FILE, "-pkeyopt",
                                             "rsa_padding_mode:pkcs1", "-in", dir.filePath("password.bin")});
        QVERIFY2(password.ok(), password.err.constData());
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{32}$").match(QString::fromLatin1(password.out)).hasMatch());

        const QString inner = opensslDecrypt(request.payload, QString::fromLatin1(password.out));
        const OJson signedJson = JsonUtil::parse(inner);
        std::vector<std::string> keysInOrder;
        for (const auto& [k, v] : signedJson.items())
            keysInOrder.push_back(k);
        QCOMPARE(keysInOrder, (std::vector<std::string>{"data", "dataHash", "signature"}));
        const SignedTandrelObject s = SignedTandrelObject::fromJson(signedJson);
        QCOMPARE(Utils::base64DecodeString(s.data), content);
        const OpensslRun hash = openssl({"dgst", "-sha256", "-r"}, s.data.toUtf8());
        QCOMPARE(s.dataHash, QString::fromLatin1(hash.out.left(64)));

        writeFile(dir.filePath("pub.pem"), Utils::rsaPublicKeyToPem(keys().device.publicKey).toLatin1());
        writeFile(dir.filePath("hash"), s.dataHash.toLatin1());
        writeFile(dir.filePath("sig"), QByteArray::fromBase64(s.signature.toLatin1()));
        const OpensslRun verified = openssl({"dgst", "-sha256", "-verify", dir.filePath("pub.pem"), "-signature", dir.filePath("sig"),
                                             dir.filePath("hash")});
        QVERIFY2(verified.out.contains("Verified OK"), verified.out + verified.err);

        // And the server's own way of opening it.
        QCOMPARE(JsonUtil::dump(Utils::openTandrelObject(request, keys().devServer, keys().device.publicKey)), content);
    }

    void deviceObjectsUseTheStoredPair()
    {
        TestEnv env;
        env.openStore();
        // Nothing cached: the operations load the pair from the store instead of making one.
        storeDeviceRsaKeys(keys().device, false);
        const QString ours = Utils::rsaPublicKeyToPem(keys().device.publicKey);

        const auto sealed = runTask(Utils::encryptUsingTheOtherDevicePubKey(ours, R"({"a":1})"));
        QVERIFY(sealed);
        QVERIFY(AppState::deviceRsaKeyPair);
        QCOMPARE(AppState::deviceRsaKeyPair->privateKey.d(), keys().device.privateKey.d());
        QCOMPARE(JsonUtil::dump(runTask(Utils::decryptOurObjectUsingOurPvtKeyAndDevicePubKey(ours, *sealed))),
                 QString(R"({"a":1})"));

        AppState::deviceRsaKeyPair.reset();
        const QString sealedPassword = Utils::encryptRSA(kPassword, keys().device.publicKey);
        QCOMPARE(runTask(Utils::decryptRSAWithMyPvtKey(sealedPassword)), kPassword);

        const auto mine = Utils::encryptWithMyAESPassword("nickname");
        QVERIFY(mine);
        QCOMPARE(Utils::decryptText(*mine, *Utils::getFromSecureStore(StoreKeys::aesUserPassword)), std::optional<QString>("nickname"));
    }

    void failuresAreLoggedWithoutSecrets()
    {
        TestEnv env;
        env.openStore();
        useDeviceKeys();
        const QString secretText = "secret-content-8c1f";
        QCOMPARE(runTask(Utils::encryptUsingTheOtherDevicePubKey("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----", secretText)),
                 std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TandrelError, runTask(Utils::decryptOurObjectUsingOurPvtKeyAndDevicePubKey(
                                                   Utils::rsaPublicKeyToPem(keys().other.publicKey),
                                                   Utils::sealTandrelObject(R"({"k":"secret-content-8c1f"})", keys().device.privateKey,
                                                                            keys().device.publicKey))));
        runTask(FileLogger::instance().drain());
        const QString log = QString::fromUtf8(readFile(FileLogger::instance().filePath()));
        QVERIFY2(log.contains("encryptUsingTheOtherDevicePubKey error: Invalid RSA public key\n"), qPrintable(log));
        QVERIFY(!log.contains(secretText));
        const QString pvtPem = Utils::rsaPrivateKeyToPem(keys().device.privateKey);
        QVERIFY(!log.contains(pvtPem.mid(30, 40)));
    }
};

QTEST_GUILESS_MAIN(TestSealed)
#include "test_sealed.moc"
