/*
 * Checks hashing, base64, the reading and writing of sealed and signed objects, random codes and
 * the X25519 helpers against outside references: fixed test vectors, the openssl tool, the JSON
 * library's own parser and writer, a chi-square count and a forked child. Each data function
 * supplies rows, and the matching slot runs one check per row. Results are compared as text, such
 * as hex or "value"/"error" strings, so a failure message shows what differed.
 */
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/records/sealed_object_json.h"
#include "core/crypto/base64.h"
#include "core/crypto/curve.h"
#include "core/crypto/digest.h"
#include "core/crypto/random_code.h"
#include "tests/crypto/openssl_tool.h"

#include <QRegularExpression>
#include <QTest>

#include <array>

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

class TestEncodings : public QObject {
    Q_OBJECT
private slots:
    void hashTextMatchesSha256_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: ask openssl dgst
        // FIPS 180-2, appendix B.1, and the digest of the empty message.
        QTest::newRow("abc") << "abc" << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("empty") << "" << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Grüße, 世界 🙂") << QString();
    }
    void hashTextMatchesSha256()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // With no fixed digest, openssl dgst -r prints the hex digest first on its line, so its
        // first 64 characters are the expected value; the text goes in as UTF-8, so hashText must
        // hash the UTF-8 bytes.
        if (expected.isEmpty()) {
            const OpensslRun run = openssl({"dgst", "-sha256", "-r"}, text.toUtf8());
            QVERIFY2(run.ok(), run.err.constData());
            expected = QString::fromLatin1(run.out.left(64));
        }
        QCOMPARE(Utils::hashText(text), expected);
        // The result must also be lowercase hex of exactly 64 characters.
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(Utils::hashText(text)).hasMatch());
    }

    void base64RoundTripsUtf8()
    {
        const QString text = QString::fromUtf8("Zoë’s café – 東京 🙂");
        const QString encoded = Utils::base64EncodeString(text);
        // The encoding must equal Qt's standard base64 of the UTF-8 bytes, padding included, and
        // must decode back to the same text.
        QCOMPARE(encoded, QString::fromLatin1(text.toUtf8().toBase64()));
        QCOMPARE(Utils::base64DecodeString(encoded), text);
    }

    void base64RejectsMalformedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("missing padding") << "YWJjZA";
        QTest::newRow("padding inside") << "YW=jZA==";
        QTest::newRow("outside the alphabet") << "YWJj!A==";
        QTest::newRow("line break") << "YWJj\nZA==";
        QTest::newRow("blank") << "YWJj ZA=";
        QTest::newRow("three padding characters") << "Y===";
        QTest::newRow("only padding") << "====";
        // Valid base64 whose bytes are not UTF-8 must also throw, so decoding checks the text as
        // well as the alphabet and padding.
        QTest::newRow("not UTF-8") << "/w==";
    }
    void base64RejectsMalformedText()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::base64DecodeString(text));
    }

    // Every JSON text is read through the library's events rather than by its own document
    // builder: whatever the text, the outcome (value or error) must be the library's document.
    void jsonTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Rows range from well-formed sealed and signed objects, through members of other types,
        // repeated and absent members, to texts the library refuses.
        QTest::newRow("sealed object") << QByteArray("{\"password\":\"aGk=\",\"payload\":\"b2s/+A==\"}");
        QTest::newRow("signed object") << QByteArray("{\"data\":\"e30=\",\"dataHash\":\"ab12\",\"signature\":\"c2ln\"}");
        QTest::newRow("blanks, escapes, non-ASCII")
            << QByteArray(" {\n \"password\" : \"x\\ny\\u00e9\" , \"payload\":\"Zo\xc3\xab\",\"data\":\"\\\"\"} ");
        QTest::newRow("other members around")
            << QByteArray("{\"v\":1,\"password\":\"p\",\"x\":{\"payload\":7,\"password\":[1]},\"payload\":\"q\",\"data\":\"d\",\"dataHash\":\"h\",\"signature\":\"s\",\"z\":[{\"a\":null}]}");
        QTest::newRow("repeated member, last a text") << QByteArray("{\"password\":1,\"payload\":\"q\",\"password\":\"p\",\"data\":\"d\",\"dataHash\":\"h\",\"signature\":\"s\",\"data\":\"e\"}");
        QTest::newRow("repeated member, last not a text") << QByteArray("{\"password\":\"p\",\"payload\":\"q\",\"password\":{},\"data\":\"d\",\"dataHash\":\"h\",\"signature\":\"s\",\"signature\":false}");
        QTest::newRow("null member") << QByteArray("{\"password\":null,\"payload\":\"q\",\"data\":null,\"dataHash\":\"h\",\"signature\":\"s\"}");
        QTest::newRow("number member") << QByteArray("{\"password\":\"p\",\"payload\":1.5,\"data\":\"d\",\"dataHash\":-3,\"signature\":\"s\"}");
        QTest::newRow("array member") << QByteArray("{\"password\":\"p\",\"payload\":[\"q\"],\"data\":\"d\",\"dataHash\":\"h\",\"signature\":[\"s\"]}");
        QTest::newRow("missing members") << QByteArray("{\"payload\":\"q\",\"dataHash\":\"h\"}");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("array") << QByteArray("[{\"password\":\"p\",\"payload\":\"q\"}]");
        QTest::newRow("text") << QByteArray("\"password\"");
        QTest::newRow("nested documents") << QByteArray("{\"a\":[1,-2,3.25,{\"b\":{}},[[]]],\"c\":{\"d\":[{}]}}");
        // 1e400 is beyond the range of a double, so the outcome of this row is whatever the
        // library decides, and both readers must match it.
        QTest::newRow("number out of range") << QByteArray("{\"a\":1e400}");
        QTest::newRow("numbers and literals") << QByteArray("{\"i\":-9223372036854775808,\"u\":18446744073709551615,\"f\":1.5e-3,\"t\":true,\"n\":null,\"e\":[],\"o\":{}}");
        QTest::newRow("repeated key in a nested object") << QByteArray("{\"o\":{\"k\":1,\"j\":2,\"k\":{\"deep\":[3]}},\"k\":0}");
        QTest::newRow("trailing comma") << QByteArray("{\"password\":\"p\",}");
        QTest::newRow("text after the object") << QByteArray("{\"password\":\"p\",\"payload\":\"q\"} {}");
        QTest::newRow("unterminated text") << QByteArray("{\"password\":\"p");
        QTest::newRow("not UTF-8") << QByteArray("{\"password\":\"").append(char(0xff)).append("\",\"payload\":\"q\"}");
        QTest::newRow("empty") << QByteArray();
    }
    void jsonTexts()
    {
        QFETCH(QByteArray, text);
        // Turns a read into "value <dump>" or "error <message>", so both sides must agree on
        // success and, on failure, on the exact message.
        const auto outcome = [](auto&& read) -> QString {
            try {
                return "value " + read();
            } catch (const TandrelError& e) {
                return "error " + e.message();
            }
        };
        // The library's own builder, with the error texts JsonUtil gives.
        const auto libraryDocument = [](const QByteArray& bytes) {
            try {
                return OJson::parse(bytes.constBegin(), bytes.constEnd());
            } catch (const OJson::exception& e) {
                // JsonUtil's errors must read "Invalid JSON: " followed by the library's own
                // message for the two outcomes to compare equal.
                throw TandrelError(std::string("Invalid JSON: ") + e.what());
            }
        };
        const auto asDocument = [&] { return libraryDocument(text); };
        const auto dumped = [](const OJson& j) { return JsonUtil::dump(j); };

        QCOMPARE(outcome([&] { return dumped(JsonUtil::parseUtf8(text)); }), outcome([&] { return dumped(asDocument()); }));
        // Text that went through QString (invalid UTF-8 replaced) reads the same way.
        const QString asText = QString::fromUtf8(text);
        QCOMPARE(outcome([&] { return dumped(JsonUtil::parse(asText)); }),
                 outcome([&] { return dumped(libraryDocument(asText.toUtf8())); }));
        // isJson records whether the library accepts the bytes; only then are the two documents
        // compared directly, and the signed-object check uses it to expect "not JSON".
        bool isJson = true;
        try {
            asDocument();
        } catch (const TandrelError&) {
            isJson = false;
        }
        if (isJson)
            QVERIFY(JsonUtil::parseUtf8(text) == asDocument()); // key order included

        const auto sealedText = [](const EncryptedObject& o) { return o.password + "|" + o.payload; };
        // The streaming sealed-object reader must give the same password and payload, or the same
        // error, as fromJson on the full document; for repeated keys it must agree with whichever
        // occurrence the document keeps.
        QCOMPARE(outcome([&] { return sealedText(encryptedObjectFromJsonUtf8(text)); }),
                 outcome([&] { return sealedText(EncryptedObject::fromJson(asDocument())); }));

        // The signed object's reader tells text that is not JSON apart from JSON of another shape.
        QCOMPARE(outcome([&] {
                     // An empty result means the text was not JSON; JSON of another shape must
                     // instead throw the same error that fromJson throws.
                     const auto t = signedObjectTextsFromJsonUtf8(text);
                     return t ? QString::fromStdString(t->data + "|" + t->dataHash + "|" + t->signature) : "not JSON";
                 }),
                 outcome([&] {
                     if (!isJson)
                         return QString("not JSON");
                     const SignedTandrelObject s = SignedTandrelObject::fromJson(asDocument());
                     return s.data + "|" + s.dataHash + "|" + s.signature;
                 }));
    }

    // Sealed objects are written as the JSON writer writes them, whatever their texts hold.
    void sealedObjectsWriteAsTheJsonWriterDoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("base64") << "b2s/+A==";
        QTest::newRow("empty") << "";
        QTest::newRow("quote and backslash") << "a\"b\\c";
        QTest::newRow("control characters") << "a\tb\nc\x01";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Zoë 東京 🙂");
        QTest::newRow("delete") << QString("a\x7f");
        QTest::newRow("long") << QString(5000, 'x');
    }
    void sealedObjectsWriteAsTheJsonWriterDoes()
    {
        QFETCH(QString, text);
        // The row text is the password here and the signature below, so each escaping case passes
        // through both writers.
        const EncryptedObject sealed{text, "cGF5bG9hZA=="};
        // The byte-for-byte comparison with dumpUtf8 covers escapes for quote, backslash and
        // control characters, how DEL and non-ASCII text are written, and a 5,000-character text.
        QCOMPARE(encryptedObjectJsonUtf8(sealed), QByteArray::fromStdString(JsonUtil::dumpUtf8(sealed.toJson())));
        const SignedTandrelObject signedObject{"ZGF0YQ==", "ab12", text};
        QCOMPARE(signedObjectJsonUtf8(signedObject), QByteArray::fromStdString(JsonUtil::dumpUtf8(signedObject.toJson())));
        // Reading the written bytes back must return both texts unchanged.
        const EncryptedObject back = encryptedObjectFromJsonUtf8(encryptedObjectJsonUtf8(sealed));
        QCOMPARE(back.password, sealed.password);
        QCOMPARE(back.payload, sealed.payload);
    }

    void randomCodesUseTheirAlphabetUniformly()
    {
        const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        QCOMPARE(Utils::generateRandomCode(32).size(), 32);
        // A length of 0 gives an empty string, and two 32-character codes must differ, so the
        // source cannot be fixed.
        QCOMPARE(Utils::generateRandomCode(0), QString());
        QVERIFY(Utils::generateRandomCode(32) != Utils::generateRandomCode(32));

        // A modulo-biased draw (byte % 62) favours the first eight characters by a quarter; at
        // this sample size that puts chi-square above 1,500, while a uniform draw stays far
        // below the bound (61 degrees of freedom, p < 1e-9 for a false alarm).
        constexpr int draws = 248'000;
        const QString sample = Utils::generateRandomCode(draws);
        QCOMPARE(sample.size(), draws);
        std::array<int, 62> counts{};
        for (QChar c : sample) {
            // indexOf returns -1 for any character outside the 62, so a code with other characters
            // fails before counting.
            const auto index = alphabet.indexOf(c);
            QVERIFY2(index >= 0, qPrintable(QString("unexpected character %1").arg(c)));
            ++counts[size_t(index)];
        }
        // Each character is expected 248,000 / 62 = 4,000 times; a count of 4,100 adds 100 × 100 /
        // 4,000 = 2.5 to chi-square, so the 170 bound allows only small spread across all 62.
        const double expected = double(draws) / 62;
        double chiSquare = 0;
        for (int n : counts)
            chiSquare += (n - expected) * (n - expected) / expected;
        QVERIFY2(chiSquare < 170, qPrintable(QString("chi-square %1").arg(chiSquare)));
    }

    // A child made by fork must not draw the same codes as its parent from its copy of the
    // random source's state.
    void forkedChildDrawsItsOwnCodes()
    {
#ifndef Q_OS_UNIX
        QSKIP("no fork here");
#else
        (void)Utils::generateRandomCode(8); // the source is seeded before the fork
        int fds[2];
        // The pipe carries the child's code back to the parent.
        QCOMPARE(pipe(fds), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const QByteArray code = Utils::generateRandomCode(32).toLatin1();
            const bool written = write(fds[1], code.constData(), size_t(code.size())) == code.size();
            // _exit ends the child without running exit handlers or flushing buffers copied from
            // the parent; the exit status reports whether all 32 bytes were written.
            _exit(written ? 0 : 1);
        }
        // Closing the parent's copy of the write end lets read() return 0 once the child has
        // exited; while the parent held it, the loop below would never see end of file.
        close(fds[1]);
        const QString parentCode = Utils::generateRandomCode(32);
        QByteArray childCode;
        char buffer[64];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            childCode.append(buffer, n);
        close(fds[0]);
        int status = -1;
        // waitpid reaps the child, and its status must show a normal exit with code 0.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(childCode.size(), 32);
        QVERIFY(QString::fromLatin1(childCode) != parentCode);
#endif
    }

    void pairingCodesHaveTheirShape()
    {
        const QRegularExpression shape("^[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}$");
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString code = Utils::generateSecureRandomString();
            QVERIFY2(shape.match(code).hasMatch(), qPrintable(code));
            seen.insert(code);
        }
        // Any repeat among the 200 codes shrinks the set below 200.
        QCOMPARE(seen.size(), 200);
    }

    // RFC 7748, section 5.2 (scalar and u-coordinate test vectors) and section 6.1 (the
    // Diffie-Hellman example): X25519 clamps the scalar and masks the u-coordinate's top bit.
    void x25519MatchesRfc7748_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u"); // empty: the base point 9
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("5.2 vector 1") << QByteArray::fromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                      << QByteArray::fromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                      << QByteArray::fromHex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        QTest::newRow("5.2 vector 2") << QByteArray::fromHex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
                                      << QByteArray::fromHex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
                                      << QByteArray::fromHex("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
        const QByteArray alice = QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const QByteArray bob = QByteArray::fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        const QByteArray alicePublic = QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        const QByteArray bobPublic = QByteArray::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
        const QByteArray shared = QByteArray::fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        // The public-key rows use the base point; the shared-secret rows check that each side's
        // private key with the other's public key gives the same secret.
        QTest::newRow("6.1 Alice's public key") << alice << QByteArray() << alicePublic;
        QTest::newRow("6.1 Bob's public key") << bob << QByteArray() << bobPublic;
        QTest::newRow("6.1 Alice's shared secret") << alice << bobPublic << shared;
        QTest::newRow("6.1 Bob's shared secret") << bob << alicePublic << shared;
    }
    void x25519MatchesRfc7748()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, expected);
        // An empty u selects x25519PublicKey, which uses the base point; otherwise x25519 combines
        // the scalar with the given u. Comparing hex makes a mismatch readable.
        const QByteArray result = u.isEmpty() ? Utils::x25519PublicKey(scalar) : Utils::x25519(scalar, u);
        QCOMPARE(result.toHex(), expected.toHex());
    }

    void wireGuardKeysAreClampedPairs()
    {
        for (int i = 0; i < 50; ++i) {
            const WireGuardKeyModel pair = Utils::generateWireGuardKeyPair();
            // 32 bytes in base64 take 44 characters, the last of them padding.
            QCOMPARE(pair.privateKey.size(), 44);
            QCOMPARE(pair.publicKey.size(), 44);
            const QByteArray priv = Utils::base64DecodeBytes(pair.privateKey);
            QCOMPARE(priv.size(), 32);
            // Clamping clears the three low bits of the first byte and, in the last byte, clears
            // the top bit and sets the next one, giving 64 to 127.
            QCOMPARE(quint8(priv[0]) % 8, 0);
            QVERIFY(quint8(priv[31]) >= 64 && quint8(priv[31]) <= 127);
            // The public key must be X25519 of the private key with the base point.
            QCOMPARE(Utils::base64DecodeBytes(pair.publicKey), Utils::x25519PublicKey(priv));
        }
    }

    void sharedKeysAgree()
    {
        // RFC 7748 section 6.1 keys; the expected text is base58 of the base64 of K, cut to 32.
        const QString alice = QString::fromLatin1(QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a").toBase64());
        const QString bobPublic = QString::fromLatin1(QByteArray::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f").toBase64());
        QCOMPARE(Utils::getSharedKeyFromCurve(alice, bobPublic), QString("U8BXaXEqtgHhxTiMUVSZkefK8NtDqrB6"));

        const WireGuardKeyModel a = Utils::generateWireGuardKeyPair();
        const WireGuardKeyModel b = Utils::generateWireGuardKeyPair();
        // For random pairs the key must be 32 characters, the same from either side, and different
        // from combining a private key with its own public key.
        const QString ab = Utils::getSharedKeyFromCurve(a.privateKey, b.publicKey);
        QCOMPARE(ab.size(), 32);
        QCOMPARE(ab, Utils::getSharedKeyFromCurve(b.privateKey, a.publicKey));
        QVERIFY(ab != Utils::getSharedKeyFromCurve(a.privateKey, a.publicKey));
    }

    void sharedKeyRejectsMalformedKeys_data()
    {
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<QString>("publicKey");
        // Each row pairs one bad key with a valid key from a fresh pair, so the throw can only
        // come from the bad side.
        const WireGuardKeyModel good = Utils::generateWireGuardKeyPair();
        QTest::newRow("private key not base64") << "not base64!" << good.publicKey;
        // Keys that decode to 31 or 33 bytes must throw instead of being used.
        QTest::newRow("public key of 31 bytes") << good.privateKey << QString::fromLatin1(QByteArray(31, 7).toBase64());
        QTest::newRow("private key of 33 bytes") << QString::fromLatin1(QByteArray(33, 7).toBase64()) << good.publicKey;
        // u = 0 is a point of small order: the shared secret would be all zeros.
        QTest::newRow("low-order public key") << good.privateKey << QString::fromLatin1(QByteArray(32, 0).toBase64());
    }
    void sharedKeyRejectsMalformedKeys()
    {
        QFETCH(QString, privateKey);
        QFETCH(QString, publicKey);
        QVERIFY_THROWS_EXCEPTION(TandrelError, Utils::getSharedKeyFromCurve(privateKey, publicKey));
    }
};

QTEST_GUILESS_MAIN(TestEncodings)
#include "test_encodings.moc"
