// The transfer centre's screen with many stored requests: only the cards in view are drawn,
// changes keep the place in the list and touch only their card, and the buttons drawn on a
// card answer the request they belong to.

#include "core/notify/app_notifier.h"
#include "core/notify/notification_center.h"
#include "core/state/app_state.h"
#include "tests/support/test_env.h"
#include "tests/ui/ui_test_support.h"
#include "ui/screens/file_transfer/file_transfer_center_screen.h"
#include "ui/screens/file_transfer/transfer_request_list.h"

#include <QScrollBar>
#include <QSignalSpy>

namespace {

using Button = TransferRequestListView::Button;

// The single network id used as the key in the stored map and on every request.
const QString kNetwork = QStringLiteral("net-centre");
const QString kAlice = QStringLiteral("device-alice");

// The transfer id joins the sender and the time, so "device-alice" at 1700000000000 gives
// "transfer-device-alice-1700000000000".
std::shared_ptr<DirectFileTransferEventModel> request(const QString& from, qint64 millis, TransferRequestStatus status)
{
    auto r = std::make_shared<DirectFileTransferEventModel>();
    r->tandrelID = kNetwork;
    r->fromDeviceID = from;
    r->milliSecondsSinceEpoch = QString::number(millis);
    r->transferID = QString("transfer-%1-%2").arg(from).arg(millis);
    r->status = status;
    return r;
}

// Dereferences the map entry for kNetwork, so storeRequests or storeThree must have stored it
// first.
QList<std::shared_ptr<DirectFileTransferEventModel>>& stored() { return *AppState::filesTransferMap.get(kNetwork); }

// `count` requests from Alice a second apart, stored oldest first as they arrived; every fifth
// was missed.
void storeRequests(int count)
{
    QList<std::shared_ptr<DirectFileTransferEventModel>> list;
    // Counting down stores the oldest first: i = count - 1 is the earliest time and i = 0 is
    // 1700000000000, the newest. The rows with i = 4, 9, 14 and so on are canceled.
    for (int i = count - 1; i >= 0; --i)
        list << request(kAlice, 1700000000000 - qint64(i) * 1000,
                        i % 5 == 4 ? TransferRequestStatus::canceled : TransferRequestStatus::pending);
    // Reset first so that no list from an earlier case is left in the map.
    AppState::filesTransferMap = {};
    AppState::filesTransferMap.insert(kNetwork, list);
}

// The newest pending, a missed one from a device that left, an older pending.
void storeThree()
{
    AppState::filesTransferMap = {};
    // Stored oldest first; the screen shows the newest first, so rows 0, 1 and 2 are the requests
    // at 9000, 5000 and 1000, an order buttons_data relies on.
    AppState::filesTransferMap.insert(kNetwork, {request(kAlice, 1700000001000, TransferRequestStatus::pending),
                                                 request("device-gone", 1700000005000, TransferRequestStatus::canceled),
                                                 request(kAlice, 1700000009000, TransferRequestStatus::pending)});
}

QString savedShot(QWidget* window, const QString& name)
{
    // Lets layout and painting finish before the grab; a failed save only warns and does not fail
    // the case.
    settle(60);
    const QString path = QDir(artifactsFolder("transfer-centre")).filePath(name + ".png");
    if (!window->grab().save(path))
        qWarning("could not save %s", qPrintable(path));
    return path;
}

FileTransferCenterScreen* openCentre(TestFrame& frame)
{
    auto* centre = new FileTransferCenterScreen(false);
    // The screen is pushed under its route name; the pointer is returned so the case can reach the
    // list and the controller.
    frame.navigator->push(centre, {FileTransferCenterScreen::routeName, {}});
    return centre;
}

void tap(TransferRequestListView* list, int row, Button button)
{
    // Scrolls first, because buttonRect is empty for a row that is out of view.
    list->scrollTo(list->model()->index(row, 0));
    const QRect box = list->buttonRect(row, button);
    QVERIFY2(!box.isEmpty(), "the button is not in view");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

} // namespace

class TestTransferCentre : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnv> env;

private slots:
    void initTestCase()
    {
        env = std::make_unique<TestEnv>();
        // Opens the store and sets the current network to kNetwork; Alice is the only known
        // device, so requests from "device-gone" name a device that is no longer listed.
        env->openStore();
        Tandrel network;
        network.tandrelID = kNetwork;
        network.deviceID = QStringLiteral("device-me");
        AppState::setUserCurrentTandrel(network);
        Device alice;
        alice.deviceID = kAlice;
        alice.decryptedNickname = QStringLiteral("Alice's laptop");
        DeviceList devices;
        devices.devices = {alice};
        AppState::deviceList = devices;
    }
    void cleanupTestCase()
    {
        // Empties the stored requests before the environment is torn down.
        AppState::filesTransferMap = {};
        env.reset();
    }

    // A thousand requests: only the cards in view are drawn; a new request and a request that
    // changed keep the place in the list, and a change touches only its card.
    void manyRequests()
    {
        storeRequests(1000);
        TestFrame frame;
        auto* centre = openCentre(frame);
        QVERIFY(QTest::qWaitForWindowExposed(frame.window.get()));
        // Waits until the list has loaded all 1000 requests.
        QTRY_COMPARE(centre->list()->cards().size(), 1000);
        // The first card is the newest request, i = 0, at 1700000000000 ms.
        QCOMPARE(centre->list()->cards().first().date, QString("2023-11-14 22:13:20"));
        savedShot(frame.window.get(), "many-requests");

        TransferRequestListView* list = centre->list();
        // Resets the delegate's count and repaints at once, so the count is the number of cards
        // drawn in one frame.
        const auto painted = [list] {
            list->cardDelegate()->resetPaintedCount();
            list->viewport()->repaint();
            return list->cardDelegate()->paintedCount();
        };
        // A card is at least its message and its buttons high.
        const int fitting = list->viewport()->height() / (TransferRequestDelegate::kButtonHeight + 40) + 2;
        QVERIFY(painted() > 0);
        QVERIFY2(painted() <= fitting, qPrintable(QString::number(painted())));

        // Scrolls to the middle, so the bound is checked away from the top and there is a non-zero
        // position to keep.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        const int place = list->verticalScrollBar()->value();
        QVERIFY(place > 0);
        QVERIFY2(painted() <= fitting, qPrintable(QString::number(painted())));

        // The spies tell small updates from a reset; a reset would redraw every card and lose the
        // scroll position.
        QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);

        // The newest request yet; it must appear as one insert at row 0 while the scroll position
        // stays where it was.
        stored().append(request(kAlice, 1700000100000, TransferRequestStatus::pending));
        NotificationCenter::shared().post(NotificationName::receivedNewFileTransfer);
        QTRY_COMPARE(list->cards().size(), 1001);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(list->verticalScrollBar()->value(), place);

        // Row 501 was missed in the meantime; row 502 was answered on another screen.
        const auto missed = list->cards()[501].request;
        const auto answered = list->cards()[502].request;
        QCOMPARE(list->cards()[501].buttons, FileTransferCenterController::Buttons::acceptDecline);
        QCOMPARE(list->cards()[502].buttons, FileTransferCenterController::Buttons::acceptDecline);
        // The shared request objects are changed in place, and one notification covers both
        // changes.
        missed->status = TransferRequestStatus::canceled;
        answered->status = TransferRequestStatus::accepted;
        NotificationCenter::shared().post(NotificationName::userTransferStatusChanged);
        // The accepted request leaves the list, as a single removal at row 502; the canceled one
        // stays with a dismiss button, as a single change confined to row 501.
        QTRY_COMPARE(list->cards().size(), 1000);
        QCOMPARE(list->cards()[501].request, missed);
        QCOMPARE(list->cards()[501].buttons, FileTransferCenterController::Buttons::dismiss);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 502);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 501);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 501);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(list->verticalScrollBar()->value(), place);
    }

    void buttons_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("status"); // the request's status after the tap
        QTest::addColumn<bool>("opensReceiver");
        QTest::newRow("accept") << 0 << int(Button::accept) << int(TransferRequestStatus::pending) << true;
        QTest::newRow("decline") << 2 << int(Button::decline) << int(TransferRequestStatus::declined) << false;
        QTest::newRow("dismiss") << 1 << int(Button::dismiss) << int(TransferRequestStatus::declined) << false;
    }
    // Each drawn button answers its own card's request; a press that slides off does nothing.
    void buttons()
    {
        QFETCH(int, row);
        QFETCH(int, button);
        QFETCH(int, status);
        QFETCH(bool, opensReceiver);
        storeThree();
        TestFrame frame;
        auto* centre = openCentre(frame);
        QVERIFY(QTest::qWaitForWindowExposed(frame.window.get()));
        QTRY_COMPARE(centre->list()->cards().size(), 3);
        if (row == 0)
            savedShot(frame.window.get(), "few-requests");
        TransferRequestListView* list = centre->list();
        const auto target = list->cards()[row].request;
        // A second card whose status must not change: rows 0 and 2 pick each other, and row 1
        // falls back to row 0 because 2 - 1 equals 1.
        const auto other = list->cards()[2 - row == row ? 0 : 2 - row].request;
        const TransferRequestStatus otherStatus = other->status;
        QSignalSpy opened(centre->controller(), &FileTransferCenterController::openReceiver);

        // Pressed on the button, released beside the card: nothing.
        const QRect box = list->buttonRect(row, Button(button));
        QVERIFY(!box.isEmpty());
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, box.center());
        // Released at x = 2 on the same height, outside the button; the press must neither act nor
        // block the tap that follows.
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(2, box.center().y()));

        tap(list, row, Button(button));
        if (opensReceiver) {
            // Accepting hands the controller's openReceiver the tapped card's own request.
            QTRY_COMPARE(opened.size(), 1);
            QCOMPARE(opened.first().at(0).value<std::shared_ptr<DirectFileTransferEventModel>>(), target);
        } else {
            QTRY_COMPARE(int(target->status), status);
            // A declined or dismissed card leaves the list, taking it from 3 cards to 2.
            QCOMPARE(list->cards().size(), 2);
            QCOMPARE(opened.size(), 0);
        }
        QCOMPARE(other->status, otherStatus);
    }
};

QTEST_MAIN(TestTransferCentre)
#include "test_transfer_centre.moc"
