// Which typed or scanned texts count as a pairing code on each admitting screen, and the
// dashed form the code field gives what is typed.

#include "core/membership/admission.h"

#include <QTest>

using Admission::CodeScreen;

Q_DECLARE_METATYPE(CodeScreen)

class TestAdmissionCodes : public QObject {
    Q_OBJECT

private slots:
    void codeFromText_data()
    {
        QTest::addColumn<CodeScreen>("screen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code"); // null: refused

        const QString qr14 = "tandrelnet://add/abcd-EFGH-1234";
        for (auto [screen, name] : {std::pair{CodeScreen::mainPage, "main"}, std::pair{CodeScreen::groupList, "list"},
                                    std::pair{CodeScreen::profile, "profile"}}) {
            QTest::addRow("%s: QR code of a pairing screen", name) << screen << qr14 << "abcd-EFGH-1234";
            QTest::addRow("%s: web address", name) << screen << "https://example.com/abcdefghijklmnop" << QString();
            QTest::addRow("%s: empty", name) << screen << "" << QString();
            QTest::addRow("%s: scheme in capitals", name) << screen << "TANDRELNET://add/abcd-EFGH-1234" << QString();
            QTest::addRow("%s: bare code", name) << screen << "abcd-EFGH-1234" << QString();
        }
        // The main page and the profile want twelve characters after the last "/".
        QTest::newRow("main: typed code") << CodeScreen::mainPage << "tandrelnet://user/add/abcd-EFGH-1234"
                                          << "abcd-EFGH-1234";
        QTest::newRow("main: 12 without dashes") << CodeScreen::mainPage << "tandrelnet://user/add/abcdEFGH1234"
                                                 << "abcdEFGH1234";
        QTest::newRow("main: 11 after the last /") << CodeScreen::mainPage << "tandrelnet://user/add/abcd-EFGH-1"
                                                   << QString();
        QTest::newRow("main: short") << CodeScreen::mainPage << "tandrelnet://add/abc" << QString();
        QTest::newRow("main: trailing slash") << CodeScreen::mainPage << "tandrelnet://add/abcd-EFGH-1234/" << QString();
        QTest::newRow("profile: short") << CodeScreen::profile << "tandrelnet://add/abc" << QString();
        // The group list takes whatever follows "tandrelnet://add/" and leaves judging it to the server.
        QTest::newRow("list: short") << CodeScreen::groupList << "tandrelnet://add/abc" << "abc";
        QTest::newRow("list: other Tandrel link") << CodeScreen::groupList << "tandrelnet://user/add/xyz"
                                                  << "tandrelnet://user/add/xyz";
        QTest::newRow("list: nothing after the prefix") << CodeScreen::groupList << "tandrelnet://add/" << QString();
    }
    void codeFromText()
    {
        QFETCH(CodeScreen, screen);
        QFETCH(QString, text);
        QFETCH(QString, code);
        const std::optional<QString> got = Admission::codeFromText(screen, text);
        if (code.isNull())
            QVERIFY2(!got, qPrintable("accepted as " + got.value_or("")));
        else
            QCOMPARE(got.value_or("<refused>"), code);
    }

    // A typed code reaches processing in each screen's URL form and comes out unchanged.
    void typedCodesRoundTrip()
    {
        const QString typed = "abcd-EFGH-1234";
        QCOMPARE(Admission::typedCodeText(CodeScreen::mainPage, typed), "tandrelnet://user/add/abcd-EFGH-1234");
        QCOMPARE(Admission::typedCodeText(CodeScreen::groupList, typed), "tandrelnet://add/abcd-EFGH-1234");
        QCOMPARE(Admission::typedCodeText(CodeScreen::profile, typed), "tandrelnet://add/abcd-EFGH-1234");
        for (CodeScreen s : {CodeScreen::mainPage, CodeScreen::groupList, CodeScreen::profile})
            QCOMPARE(Admission::codeFromText(s, Admission::typedCodeText(s, typed)).value_or(""), typed);
    }

    void formatCodeInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letters and digits") << "abcdEFGH1234" << "abcd-EFGH-1234";
        QTest::newRow("four") << "abcd" << "abcd";
        QTest::newRow("five") << "abcde" << "abcd-e";
        QTest::newRow("nine") << "abcdefghi" << "abcd-efgh-i";
        QTest::newRow("too long") << "abcdEFGH1234xyz" << "abcd-EFGH-1234";
        QTest::newRow("already dashed") << "abcd-EFGH-1234" << "abcd-EFGH-1234";
        QTest::newRow("pasted with spaces") << " ab cd\tEF GH 12 34 " << "abcd-EFGH-1234";
        QTest::newRow("punctuation and accents") << "ab!c?dé€ß_ef" << "abcd-ef";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only dashes") << "----" << "";
    }
    void formatCodeInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, shown);
        QCOMPARE(Admission::formatCodeInput(input), shown);
        // Formatting what is shown changes nothing.
        QCOMPARE(Admission::formatCodeInput(shown), shown);
    }
};

QTEST_APPLESS_MAIN(TestAdmissionCodes)
#include "test_admission_codes.moc"
