// The kit's long list and the pairing-code field, in a window.

#include "tests/ui/ui_test_support.h"
#include "ui/kit/code_text_field.h"
#include "ui/kit/tandrel_list.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

namespace {

// Builds a "Users" header, `users` rows keyed u0, u1, …, a "Groups" header and `groups` rows keyed
// g0, g1, …, giving users + groups + 2 items; for example, manyRows(3, 1) puts the headers at 0
// and 4, users at 1–3 and "Group 0" at 5.
QList<TandrelListItem> manyRows(int users, int groups)
{
    QList<TandrelListItem> items{TandrelListItem::header("Users")};
    for (int i = 0; i < users; ++i)
        items << TandrelListItem::row(QString("User %1").arg(i), "Member", "2 devices", false, QString("u%1").arg(i));
    items << TandrelListItem::header("Groups");
    for (int i = 0; i < groups; ++i)
        items << TandrelListItem::row(QString("Group %1").arg(i), QString(), QString(), true, QString("g%1").arg(i));
    return items;
}

} // namespace

// Each slot builds its own TestFrame and list, so no state is carried from one slot to the next.
class TestKitLists : public QObject {
    Q_OBJECT

private slots:
    // A network's worth of entries costs only the ones in view, also after scrolling to the end.
    void drawsOnlyTheEntriesInView()
    {
        TestFrame frame;
        auto* list = new TandrelListView(frame.pushPage());
        list->resize(400, 640);
        list->show();
        list->setItems(manyRows(2000, 200));
        QVERIFY(QTest::qWaitForWindowExposed(frame.window.get()));
        settle(20);
        // The number of rows that fit in the 640-pixel viewport, plus two for partly visible rows
        // at the top and bottom; painting more than this would mean rows out of view were drawn.
        const int fitting = 640 / TandrelListDelegate::kSingleLineRowHeight + 2;
        // The count is reset and the viewport repainted synchronously, so only this one paint is
        // counted.
        list->listDelegate()->resetPaintedCount();
        list->viewport()->repaint();
        QVERIFY(list->listDelegate()->paintedCount() > 0);
        QVERIFY2(list->listDelegate()->paintedCount() <= fitting,
                 qPrintable(QString::number(list->listDelegate()->paintedCount())));

        list->scrollToBottom();
        settle(20);
        list->listDelegate()->resetPaintedCount();
        list->viewport()->repaint();
        QVERIFY(list->listDelegate()->paintedCount() <= fitting);
        // manyRows(2000, 200) gives 2202 items, so `last` is 2201; after scrolling, only rows in
        // view have a non-empty rect.
        const int last = int(list->items().size()) - 1;
        QVERIFY(!list->rowRect(last).isEmpty());
        QVERIFY(list->rowRect(0).isEmpty());

        // A refresh with one row changed keeps the place in the list.
        QList<TandrelListItem> refreshed = list->items();
        // Index 1 is "User 0", just below the first header.
        refreshed[1].trailingText = "3 devices";
        list->setItems(refreshed);
        settle(20);
        // The last row being still in view shows that setItems kept the scroll position rather
        // than jumping back to the top.
        QVERIFY(!list->rowRect(last).isEmpty());
    }

    // A click on a row reports its key; headers and disabled rows report nothing.
    void tapsReportTheRowsKey()
    {
        TestFrame frame;
        auto* list = new TandrelListView(frame.pushPage());
        list->resize(400, 400);
        list->show();
        QList<TandrelListItem> items = manyRows(3, 1);
        // This disables "User 1".
        items[2].enabled = false;
        list->setItems(items);
        settle(20);
        QSignalSpy taps(list, &TandrelListView::rowTapped);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center()); // "Users"
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(2).center()); // disabled
        // With manyRows(3, 1) this is index 5; of the four clicks, only this one and the one on
        // "User 0" should emit, with (index, key) as the signal's arguments.
        const int group = list->indexOfTitle("Group 0");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(group).center());
        QCOMPARE(taps.size(), 2);
        QCOMPARE(taps[0].at(1).toString(), "u0");
        QCOMPARE(taps[1].at(0).toInt(), group);
        QCOMPARE(taps[1].at(1).toString(), "g0");
    }

    // A busy header turns its indicator; the list stops redrawing once nothing is busy.
    void busyHeaderAnimatesOnlyWhileBusy()
    {
        TestFrame frame;
        auto* list = new TandrelListView(frame.pushPage());
        list->resize(400, 300);
        list->show();
        list->setItems({TandrelListItem::header("Users - Waiting for the owner...", true),
                        TandrelListItem::row("You", "Ann - Member", "1 device", false, {})});
        settle(20);
        QVERIFY(list->isAnimating());
        list->listDelegate()->resetPaintedCount();
        // No input arrives while polling, so at least three paints can only come from the list's
        // own animation of the busy header.
        QTRY_VERIFY(list->listDelegate()->paintedCount() >= 3);

        list->setItems({TandrelListItem::header("Users"), TandrelListItem::row("You", "Ann - Owner", "1 device", false, {})});
        // Checked at once, with no settle: replacing the items with no busy header stops the
        // animation straight away.
        QVERIFY(!list->isAnimating());
    }

    void codeFieldShowsTheDashedForm_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Letters and digits are grouped in fours with dashes and cut off at twelve, while other
        // characters are dropped: "ab c!d-EF" keeps abcdEF and shows "abcd-EF".
        QTest::newRow("letters and digits") << "abcdEFGH1234" << "abcd-EFGH-1234";
        QTest::newRow("more than twelve") << "abcdEFGH1234zz" << "abcd-EFGH-1234";
        QTest::newRow("spaces and signs dropped") << "ab c!d-EF" << "abcd-EF";
    }
    void codeFieldShowsTheDashedForm()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        TestFrame frame;
        auto* field = new CodeTextField(true, frame.pushPage());
        field->resize(360, 60);
        field->show();
        settle();
        QTest::keyClicks(field->lineEdit(), typed);
        QCOMPARE(field->text(), shown);
        // The cursor stays at the end of the formatted text, for example at 14 for a full code
        // with two dashes.
        QCOMPARE(field->lineEdit()->cursorPosition(), int(shown.size()));
    }

    void codeFieldTakesAPastedCodeAndRequiresOne()
    {
        TestFrame frame;
        auto* field = new CodeTextField(true, frame.pushPage());
        field->resize(360, 80);
        field->show();
        settle();
        QCOMPARE(field->lineEdit()->placeholderText(), "XXXX-XXXX-XXXX");
        QVERIFY(!field->validate());
        QCOMPARE(field->errorText(), "Code is required");

        // The pasted text's spaces are dropped and the remaining twelve characters are regrouped,
        // giving "wxyz-9876-QRST".
        QGuiApplication::clipboard()->setText(" wxyz 9876 QRST ");
        field->lineEdit()->setFocus();
        field->lineEdit()->paste();
        QCOMPARE(field->text(), "wxyz-9876-QRST");
        QVERIFY(field->validate());
        QCOMPARE(field->errorText(), "");

        // Typing in the middle keeps the cursor after the typed character.
        field->setText("");
        QTest::keyClicks(field->lineEdit(), "abcdefgh");
        // With the field showing "abcd-efgh", position 2 falls after "ab"; typing Z gives the raw
        // text abZcdefgh, which is regrouped as "abZc-defg-h", and the cursor stays right after Z
        // at 3.
        field->lineEdit()->setCursorPosition(2);
        QTest::keyClicks(field->lineEdit(), "Z");
        QCOMPARE(field->text(), "abZc-defg-h");
        QCOMPARE(field->lineEdit()->cursorPosition(), 3);
    }
};

QTEST_MAIN(TestKitLists)
#include "test_kit_lists.moc"
