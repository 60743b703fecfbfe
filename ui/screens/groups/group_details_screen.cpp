/*
 * Draws the Group Info screen: a GroupHeader painting the group's name over a shared background
 * picture, then a list in which each member header is followed by that member's devices, all
 * inside a drop zone that sends dropped files to the group. The GroupDetailsController holds the
 * group and the member rows. Its changed signal triggers redraw, which rebuilds every list item
 * from the rows and tags each device row with its member and device indexes. Taps and sheet
 * actions read a device back through those indexes with deviceAt. The lambdas handed to sheets and
 * dialogs hold QPointer guards, because the screen may be gone by the time they run.
 */
#include "ui/screens/groups/group_details_screen.h"

#include "assets/asset_paths.h"
#include "core/common/work_pool.h"
#include "core/groups/own_user_group.h"
#include "ui/app/route_arguments.h"
#include "ui/kit/action_sheet.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elements.h"
#include "ui/kit/screen_frame.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/file_transfer/tandrel_drop_zone.h"
#include "ui/screens/groups/group_screen_view.h"
#include "ui/screens/groups/manage_group_screen.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

// The group's name in large light type over the header picture.
class GroupHeader : public QWidget {
public:
    // When the shared decode is still running, a watcher repaints this header once it finishes and
    // then deletes itself. When the decode has already finished, paintEvent finds the image
    // directly.
    explicit GroupHeader(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName("groupHeader");
        setFixedHeight(150);
        const QFuture<QImage>& decoding = background();
        if (!decoding.isFinished()) {
            auto* watcher = new QFutureWatcher<QImage>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
                update();
                watcher->deleteLater();
            });
            watcher->setFuture(decoding);
        }
    }

    void setName(const QString& name)
    {
        m_name = name;
        update();
    }
    const QString& name() const { return m_name; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), ColorConstant::gray900);
        // Until decoding finishes, the header paints only the fill and the shade.
        const QImage picture = background().isFinished() ? background().result() : QImage();
        if (!picture.isNull()) {
            // Cover the width, showing the picture's upper part.
            const double scale = double(width()) / picture.width();
            const QSizeF drawn(width(), picture.height() * scale);
            p.drawImage(QRectF(QPointF(0, 0), drawn), picture);
        }
        // A dark shade, light at the top and nearly opaque at the bottom, keeps the white name and
        // the label readable over the picture.
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(0x1E, 0x19, 0x2C, 90));
        shade.setColorAt(1, QColor(0x1E, 0x19, 0x2C, 235));
        p.fillRect(rect(), shade);

        const TextStyle label{ColorConstant::gray20099, 12, 500};
        p.setFont(label.font());
        p.setPen(label.color);
        const int left = 20;
        const int width = this->width() - 2 * left;
        const TextStyle title{Qt::white, 28, 300};
        // The name is elided to at most two lines of the inner width, which is the widget width
        // less 20 pixels on each side. Its height is counted from the lines left, so one newline
        // gives two line spacings.
        const QString name = GroupScreenView::elideLines(m_name, title.font(), width, 2);
        const QFontMetrics fm(title.font());
        const int nameHeight = fm.lineSpacing() * std::max<qsizetype>(1, name.count('\n') + 1);
        // The name ends 18 pixels above the bottom edge, and the small "Group" label sits 22
        // pixels above the name's top. A two-line name therefore pushes the label up by one line
        // spacing.
        const int nameTop = height() - 18 - nameHeight;
        p.drawText(QRect(left, nameTop - 22, width, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Group"));
        p.setFont(title.font());
        p.setPen(title.color);
        p.drawText(QRect(left, nameTop, width, nameHeight), Qt::AlignLeft | Qt::AlignTop, name);
    }

private:
    // A large picture: decoded on a worker when the first header is made, which shows
    // without it for the few frames that takes rather than holding up the first one.
    static const QFuture<QImage>& background()
    {
        // A function-local static, so the picture is decoded only once per process, on the shared
        // work pool, and every header shares the one future.
        static const QFuture<QImage> decoding = QtConcurrent::run(
            WorkPool::shared(), [path = Assets::resolve(QStringLiteral("assets/images/img_homescreenimage.png"))] {
                QImageReader reader(path);
                return reader.read();
            });
        return decoding;
    }

    QString m_name;
};

GroupDetailsScreen::GroupDetailsScreen(GroupModel group, QWidget* parent)
    : QWidget(parent)
    , m_controller(new GroupDetailsController(std::move(group), this))
{
    setObjectName("groupDetailsScreen");
    markScreenFrame(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* more = new IconButton(QStringLiteral("more_vert"), ColorConstant::gray200);
    more->setObjectName("moreButton");
    connect(more, &QAbstractButton::clicked, this, [this] { openActionSheet(); });
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this), QStringLiteral("Group Info"), {more}));

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    m_header = new GroupHeader(body);
    bodyColumn->addWidget(m_header);
    m_list = new TandrelListView(body);
    bodyColumn->addWidget(m_list, 1);
    // Each tap carries the list row index. openDeviceSheet returns null for any row that deviceAt
    // cannot resolve to a device.
    connect(m_list, &TandrelListView::rowTapped, this, [this](int row) { openDeviceSheet(row); });

    // Files dropped anywhere on the body go to the group's members.
    QPointer<GroupDetailsScreen> self(this);
    // The callback holds a QPointer because a drop may be handled after the screen is gone. Files
    // go to the group the screen was opened with, not the displayed one.
    m_dropZone = new TandrelDropZone(body, [self](const QList<PickedFile>& files) {
        if (!self || files.isEmpty())
            return;
        TransferTarget target;
        target.groupModel = self->m_controller->handedGroup();
        TandrelDropZone::sendDroppedFiles(self, target, files);
    });
    m_dropZone->setObjectName("groupDropZone");
    column->addWidget(m_dropZone, 1);

    GroupScreenView::connect(this, m_controller);
    connect(m_controller, &GroupDetailsController::changed, this, &GroupDetailsScreen::redraw);
    // The first redraw shows the rows as they stand before open. open is queued with the
    // controller as context, so it runs after the constructor returns and is skipped if the
    // controller is destroyed first.
    redraw();
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->open(); });
}

QWidget* GroupDetailsScreen::fromRoute(const RouteSettings& settings)
{
    // The route's arguments must hold a GroupModel; otherwise value returns a default-constructed
    // one.
    return new GroupDetailsScreen(settings.arguments.value<GroupModel>());
}

QString GroupDetailsScreen::shownName() const
{
    return m_header->name();
}

void GroupDetailsScreen::redraw()
{
    m_header->setName(m_controller->displayedGroup().groupName.value_or(QString()));
    // Each member adds a header with its role as trailing text, followed by one row per device
    // keyed {member index, device index}. For example, two members with 2 and 1 devices give:
    // header, {0,0}, {0,1}, header, {1,0}.
    QList<TandrelListItem> items;
    const auto& rows = m_controller->rows();
    for (int i = 0; i < rows.size(); ++i) {
        TandrelListItem header = TandrelListItem::header(rows[i].name);
        header.trailingText = rows[i].roleText;
        header.verified = true;
        items.append(header);
        for (int j = 0; j < rows[i].devices.size(); ++j) {
            const Device& device = rows[i].devices[j];
            items.append(TandrelListItem::row(GroupDetailsController::deviceTitle(device),
                                              GroupDetailsController::deviceAddress(device), QString(), false,
                                              QVariantList{i, j}));
        }
    }
    m_list->setItems(std::move(items));
}

const Device* GroupDetailsScreen::deviceAt(int row) const
{
    if (row < 0 || row >= m_list->items().size())
        return nullptr;
    // Any row whose key is not a two-element list yields null. The indexes are then checked
    // against the current rows, so a key pointing past them also yields null.
    const QVariantList key = m_list->items().at(row).key.toList();
    if (key.size() != 2)
        return nullptr;
    const auto& rows = m_controller->rows();
    const int member = key[0].toInt();
    const int device = key[1].toInt();
    if (member < 0 || member >= rows.size() || device < 0 || device >= rows[member].devices.size())
        return nullptr;
    return &rows[member].devices[device];
}

Route* GroupDetailsScreen::openDeviceSheet(int row)
{
    const Device* found = deviceAt(row);
    if (!found)
        return nullptr;
    // The device is copied, so the sheet's actions keep it even if the rows are rebuilt while the
    // sheet is open.
    const Device device = *found;
    QPointer<GroupDetailsScreen> self(this);
    return ActionSheet::show(
        this, {{QStringLiteral("File transfer"),
                [self, device] {
                    if (!self)
                        return;
                    TransferTarget target;
                    target.deviceModel = device;
                    FileTransferSenderScreen::open(self, FileTransferSenderArguments{target, {}});
                }},
               {QStringLiteral("Copy address"), [self, device] {
                    // The address is copied even when the screen is gone; only the snack bar needs
                    // the screen.
                    Utils::copyToClipboard(GroupDetailsController::deviceAddress(device));
                    // The kit shows one snack bar of two in a row: this is the one that says what happened.
                    if (self)
                        Elements::showSnackBar(self, QStringLiteral("Device address copied to clipboard."));
                }}});
}

Route* GroupDetailsScreen::openActionSheet()
{
    QPointer<GroupDetailsScreen> self(this);
    QList<SheetAction> actions;
    // Manage Group is offered only when userCanManage allows it. File transfer and Leave Group are
    // added in every case.
    if (GroupScreenController::userCanManage())
        actions.append({QStringLiteral("Manage Group"), [self] {
                            if (self)
                                self->openManageGroup();
                        },
                        false, false});
    actions.append({QStringLiteral("File transfer"), [self] {
                        if (!self)
                            return;
                        const GroupModel& shown = self->m_controller->displayedGroup();
                        TransferTarget target;
                        // The displayed group is used once a look-up has given it an ID; otherwise
                        // the group the screen was opened with is used.
                        target.groupModel = shown.groupID ? shown : self->m_controller->handedGroup();
                        FileTransferSenderScreen::open(self, FileTransferSenderArguments{target, {}});
                    }});
    actions.append({QStringLiteral("Leave Group"), [self] {
                        if (self)
                            self->askToLeave();
                    },
                    true, false});
    return ActionSheet::show(this, std::move(actions));
}

Route* GroupDetailsScreen::openManageGroup()
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return nullptr;
    const GroupModel& shown = m_controller->displayedGroup();
    return nav->push(new ManageGroupScreen(shown.groupID ? shown : m_controller->handedGroup()),
                     {ManageGroupScreen::routeName, {}});
}

void GroupDetailsScreen::askToLeave()
{
    // With no question there is no public user group, and nothing happens, not even closing the
    // sheet.
    const auto question = m_controller->leaveQuestion();
    if (!question)
        return;
    // Leaving is offered only with a public user group; the sheet closes once that is known.
    if (Navigator* nav = Navigator::of(this)) {
        // The top route is removed only if it holds an ActionSheet, so the dialog opens over this
        // screen rather than over the sheet.
        if (Route* top = nav->currentRoute(); top && qobject_cast<ActionSheet*>(top->widget()))
            nav->removeRoute(top);
    }
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Leave Group");
    config.message = *question;
    config.confirmLabel = QStringLiteral("Yes, leave it");
    config.cancelLabel = QStringLiteral("Cancel");
    // The confirm callback holds only a guard to the controller. The dialog is dismissed before
    // confirmLeave runs, and the controller ignores a second call while a leave is under way.
    QPointer<GroupDetailsController> controller(m_controller);
    config.onConfirm = [controller](ConfirmDialog& dialog) {
        dialog.dismiss(true);
        if (controller)
            controller->confirmLeave();
    };
    ConfirmDialog::show(this, config);
}

void GroupDetailsScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
