/*
 * Checks host helpers that need no window: UTF-16 arguments turned into UTF-8, the program path
 * dropped from them, the first window scaled to the monitor's DPI, and the title bar's darkness
 * chosen from the app theme. Each data function feeds rows to the test of the same name.
 */
#include "platform/host_logic.h"

#include <QTest>

// Lets QTest data columns and QFETCH carry std::u16string values.
Q_DECLARE_METATYPE(std::u16string)

class TestHostLogic : public QObject {
    Q_OBJECT
private slots:
    void argumentsBecomeUtf8_data()
    {
        QTest::addColumn<std::u16string>("utf16");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("ascii") << std::u16string(u"--verbose") << QByteArray("--verbose");
        QTest::newRow("accented") << std::u16string(u"r\u00e9sum\u00e9.pdf") << QByteArray("r\xc3\xa9sum\xc3\xa9.pdf");
        QTest::newRow("cjk") << std::u16string(u"\u6587\u4ef6") << QByteArray("\xe6\x96\x87\xe4\xbb\xb6");
        QTest::newRow("surrogate pair") << std::u16string(u"\U0001F600") << QByteArray("\xf0\x9f\x98\x80");
        // A string with any unpaired surrogate converts to nothing, not to its valid part: "a"
        // followed by a lone low surrogate also gives an empty result.
        QTest::newRow("lone high surrogate") << std::u16string(1, char16_t(0xD83D)) << QByteArray();
        QTest::newRow("lone low surrogate") << std::u16string(u"a") + char16_t(0xDE00) << QByteArray();
        QTest::newRow("empty") << std::u16string() << QByteArray();
    }
    void argumentsBecomeUtf8()
    {
        QFETCH(std::u16string, utf16);
        QFETCH(QByteArray, utf8);
        QCOMPARE(QByteArray::fromStdString(HostLogic::utf16ToUtf8(utf16)), utf8);
    }

    void theProgramPathIsDropped()
    {
        // The first element is dropped as the program path; an argument that fails to convert
        // keeps its place as an empty string.
        const auto args = HostLogic::entryArguments({u"C:\\Program Files\\tandrel.exe", u"--x", u"\u00fc", std::u16string(1, char16_t(0xDC00))});
        QCOMPARE(args, (std::vector<std::string>{"--x", "\xc3\xbc", ""}));
        QVERIFY(HostLogic::entryArguments({u"tandrel.exe"}).empty());
        QVERIFY(HostLogic::entryArguments({}).empty());
    }

    void firstWindowScalesWithTheMonitor_data()
    {
        QTest::addColumn<unsigned>("dpi");
        QTest::addColumn<QRect>("expected");
        // Each value is scaled by dpi/96 and truncated: at 168 dpi, 10 × 1.75 = 17.5 gives 17; at
        // 100 dpi, 1280 × 100/96 ≈ 1333.3 gives 1333.
        QTest::newRow("100 %") << 96u << QRect(10, 10, 1280, 720);
        QTest::newRow("125 %") << 120u << QRect(12, 12, 1600, 900);
        QTest::newRow("150 %") << 144u << QRect(15, 15, 1920, 1080);
        QTest::newRow("175 % truncates") << 168u << QRect(17, 17, 2240, 1260);
        QTest::newRow("odd dpi truncates") << 100u << QRect(10, 10, 1333, 750);
    }
    void firstWindowScalesWithTheMonitor()
    {
        QFETCH(unsigned, dpi);
        QFETCH(QRect, expected);
        const auto r = HostLogic::scaleWindowRect(HostLogic::kFirstWindowLogical, dpi);
        QCOMPARE(QRect(r.x, r.y, r.width, r.height), expected);
    }

    void titleBarFollowsTheAppTheme()
    {
        // Only 0 asks for a dark bar; other values such as 1 or 7 give a light one, and no value
        // gives no choice.
        QCOMPARE(HostLogic::useDarkTitleBar(0u), std::optional<bool>(true));
        QCOMPARE(HostLogic::useDarkTitleBar(1u), std::optional<bool>(false));
        QCOMPARE(HostLogic::useDarkTitleBar(7u), std::optional<bool>(false));
        QCOMPARE(HostLogic::useDarkTitleBar(std::nullopt), std::optional<bool>());
    }
};

QTEST_GUILESS_MAIN(TestHostLogic)
#include "test_host_logic.moc"
