/*
 * Builds the New Group screen: a loading page and a main page, switched by the controller's
 * loading state. The main page holds a name field, the selectable users and a Create button. The
 * Invite action opens a sheet for pairing a new device by scanner or a new member by typed or
 * scanned code. Both paths reach the controller's _processCode, which asks back through
 * nicknameRequested, and the nickname sheet's result starts the admission. The controller's
 * closeWithMessage closes this route and shows the message on the navigator left behind.
 */
#include "ui/screens/groups/group_list_screen.h"

#include "assets/asset_paths.h"
#include "core/membership/admission.h"
#include "ui/app/route_arguments.h"
#include "ui/kit/animated_button.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/screen_frame.h"
#include "ui/screens/admission/code_entry_sheet.h"
#include "ui/screens/groups/group_screen_view.h"
#include "ui/screens/groups/user_selection_list.h"
#include "ui/screens/scanner/qr_code_scanner.h"

#include <QAction>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Renders the SVG into the middle 32 pixels of a 48-pixel transparent square, leaving 8 pixels of
// padding. The SourceIn fill then replaces the colour of every drawn pixel while keeping its
// alpha, giving a one-colour icon.
QIcon tintedIcon(const QString& asset, const QColor& color)
{
    QImage image(QSize(48, 48), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        QSvgRenderer(Assets::resolve(asset)).render(&p, QRectF(8, 8, 32, 32));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    return QIcon(QPixmap::fromImage(image));
}

// A rounded panel in the dialog background colour, marked as a screen frame, used as the body of
// each bottom sheet here.
QWidget* sheetPanel(const QString& objectName)
{
    auto* sheet = new RoundedPanel(DSColors::dialogBackground, 16, nullptr, false);
    sheet->setObjectName(objectName);
    markScreenFrame(sheet);
    return sheet;
}

} // namespace

GroupListScreen::GroupListScreen(GroupListController::CreateAction createAction, QWidget* parent)
    : QWidget(parent)
    , m_controller(new GroupListController(std::move(createAction), this))
{
    setObjectName("groupListScreen");
    markScreenFrame(this);
    m_states = new QStackedLayout(this);

    m_loadingView = new QWidget;
    {
        auto* column = new QVBoxLayout(m_loadingView);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this), QStringLiteral("New Group")));
        column->addStretch(1);
        auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 4, m_loadingView);
        spinner->setFixedSize(36, 36);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    m_states->addWidget(m_loadingView);

    m_mainView = new QWidget;
    auto* column = new QVBoxLayout(m_mainView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_invite = GroupScreenView::textAction(QStringLiteral("Invite"));
    m_invite->setObjectName("inviteButton");
    connect(m_invite, &QPushButton::clicked, this, [this] { openInviteSheet(); });
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this), QStringLiteral("New Group"), {m_invite}));

    auto* form = new QWidget(m_mainView);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(16, 20, 16, 16);
    formColumn->setSpacing(8);
    formColumn->addWidget(makeText(QStringLiteral("Group Name"), AppStyle::txtMontserratRomanSemiBold14(), form));
    m_nameField = new CustomTextFormField({}, form);
    m_nameField->setObjectName("groupNameField");
    // The clear action stays hidden while the field is empty. Clearing fires textChanged, which
    // hides the action again and passes the empty name to the controller.
    m_clear = m_nameField->lineEdit()->addAction(tintedIcon(QStringLiteral("assets/icons/close.svg"), ColorConstant::gray200),
                                                 QLineEdit::TrailingPosition);
    m_clear->setObjectName("clearNameAction");
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, m_nameField->lineEdit(), &QLineEdit::clear);
    connect(m_nameField->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        m_controller->setName(text);
    });
    formColumn->addWidget(m_nameField);
    column->addWidget(form);

    m_users = new UserSelectionList(m_controller, QStringLiteral("No Users found"), m_mainView);
    column->addWidget(m_users, 1);

    auto* panel = new QWidget(m_mainView);
    panel->setObjectName("bottomPanel");
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(16, 12, 16, 20);
    // The click calls _onCreate. Redraw rebuilds this config with the same label and callback only
    // when createEnabled changes.
    m_create = Elements::tandrelButton(QStringLiteral("Create"), this, true, true, [this] { m_controller->_onCreate(); });
    m_create->setObjectName("createButton");
    panelColumn->addWidget(m_create, 0, Qt::AlignHCenter);
    column->addWidget(panel);
    m_states->addWidget(m_mainView);

    GroupScreenView::connect(this, m_controller);
    connect(m_controller, &GroupListController::changed, this, &GroupListScreen::redraw);
    connect(m_controller, &GroupListController::nicknameRequested, this, &GroupListScreen::openNicknameSheet);
    connect(m_controller, &GroupListController::closeWithMessage, this, [this](const QString& message, const QVariant& result) {
        // The navigator is taken before closing, since the close may destroy this screen. The
        // QPointer then shows whether the navigator still exists for the snack bar.
        QPointer<Navigator> nav = Navigator::of(this);
        Navigator::closeRouteOf(this, result);
        if (nav)
            Elements::showSnackBar(nav, message);
    });
    redraw();
    // The candidate list is loaded after the constructor returns, and only if the controller still
    // exists then.
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->_updateList(); });
}

QWidget* GroupListScreen::fromRoute(const RouteSettings& settings)
{
    // Without a create action in the route's arguments, the screen creates and publishes the group
    // itself.
    const CreateGroupAction create = settings.arguments.value<NewGroupArguments>().create;
    if (!create)
        return new GroupListScreen;
    // The opener creates the group and closes this screen when done.
    auto screen = std::make_shared<QPointer<QWidget>>();
    auto* built = new GroupListScreen([screen, create](QString name, QList<UserGroupModel> selected) -> QCoro::Task<> {
        if (*screen)
            create(*screen, name, selected);
        co_return;
    });
    *screen = built;
    return built;
}

bool GroupListScreen::showsLoading() const
{
    return m_states->currentWidget() == m_loadingView;
}

void GroupListScreen::redraw()
{
    m_states->setCurrentWidget(m_controller->isLoading() ? m_loadingView : m_mainView);
    m_users->redraw();
    // The button is rebuilt only when createEnabled differs from its current enabled state.
    if (m_create->config().isEnabled != m_controller->createEnabled())
        m_create->setConfig(Elements::tandrelButtonConfig(QStringLiteral("Create"), this, m_controller->createEnabled(), true,
                                                          [this] { m_controller->_onCreate(); }));
}

Route* GroupListScreen::openInviteSheet()
{
    auto* sheet = sheetPanel(QStringLiteral("inviteSheet"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 28, 16, 28);
    column->setSpacing(14);
    QPointer<GroupListScreen> self(this);
    // Each button closes the invite sheet before opening the next step, and self guards against
    // the screen being gone by then.
    auto* device = Elements::tandrelButton(QStringLiteral("New Device"), this, true, true, [self, sheet] {
        Navigator::closeRouteOf(sheet);
        if (self)
            self->openScanner(false);
    });
    device->setObjectName("newDeviceButton");
    auto* member = Elements::tandrelButton(QStringLiteral("New Member"), this, true, true, [self, sheet] {
        Navigator::closeRouteOf(sheet);
        if (self)
            self->openNewUserSheet();
    });
    member->setObjectName("newMemberButton");
    column->addWidget(device, 0, Qt::AlignHCenter);
    column->addWidget(member, 0, Qt::AlignHCenter);
    return Dialogs::showModalBottomSheet(this, sheet);
}

// New Device opens the scanner with isFromUser false, so the nickname sheet that follows asks for
// a device name and the code ends in _addDevice.
void GroupListScreen::openScanner(bool isFromUser)
{
    QPointer<GroupListController> controller(m_controller);
    QRCodeScanner::open(this, [controller, isFromUser](const QString& text) {
        if (controller)
            controller->_processCode(text, isFromUser);
    });
}

Route* GroupListScreen::openNewUserSheet()
{
    QPointer<GroupListController> controller(m_controller);
    CodeEntrySheetConfig config;
    config.title = QStringLiteral("New user");
    config.text = QStringLiteral("Please enter the code displayed on the Tandrel app on the new member’s device.");
    // A typed code goes through typedCodeText before _processCode, which runs codeFromText on
    // typed and scanned input alike.
    config.onConfirm = [controller](const QString& typed) {
        if (controller)
            controller->_processCode(Admission::typedCodeText(Admission::CodeScreen::groupList, typed), true);
    };
    config.onScanned = [controller](const QString& text) {
        if (controller)
            controller->_processCode(text, true);
    };
    return showCodeEntrySheet(this, config);
}

Route* GroupListScreen::openNicknameSheet(const QString& code, bool isFromUser)
{
    // The lower-case and capitalised words fill the texts, for example "Enter a nickname for this
    // user" and "User Nickname".
    const QString kind = isFromUser ? QStringLiteral("user") : QStringLiteral("device");
    const QString Kind = isFromUser ? QStringLiteral("User") : QStringLiteral("Device");
    auto* sheet = sheetPanel(QStringLiteral("nicknameSheet"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 28, 16, 24);
    column->setSpacing(12);
    column->addWidget(makeText(QStringLiteral("Add ") + Kind, TextStyle{Qt::white, 20, 600}, sheet));
    column->addWidget(makeText(QStringLiteral("Enter a nickname for this ") + kind,
                               TextStyle{ColorConstant::gray200, 14, 400}, sheet, Qt::AlignLeft | Qt::AlignVCenter, true));
    CustomTextFormFieldConfig fieldConfig;
    fieldConfig.autofocus = true;
    fieldConfig.hintText = Kind + QStringLiteral(" Nickname");
    auto* field = new CustomTextFormField(fieldConfig, sheet);
    field->setObjectName("nicknameField");
    column->addWidget(field);

    QPointer<CustomTextFormField> fieldGuard(field);
    // Shared by the button and the field's submit. An empty nickname keeps the sheet open with a
    // message; a non-empty one closes the route with the nickname as its result.
    auto add = [sheet, fieldGuard, kind] {
        if (!fieldGuard)
            return;
        const QString nickname = fieldGuard->text();
        if (nickname.isEmpty()) {
            Elements::showSnackBar(sheet, QStringLiteral("Please enter a nickname for this ") + kind + ".");
            return;
        }
        Navigator::closeRouteOf(sheet, nickname);
    };
    auto* button = Elements::tandrelButton(QStringLiteral("Add ") + Kind, this, true, true, add);
    button->setObjectName("addNicknameButton");
    column->addWidget(button, 0, Qt::AlignHCenter);
    connect(field, &CustomTextFormField::submitted, sheet, add);

    Route* route = Dialogs::showModalBottomSheet(this, sheet);
    // When the sheet cannot be shown there is no route to wait on, so loading ends at once.
    if (!route) {
        m_controller->nicknameSheetClosed();
        return nullptr;
    }
    // However the sheet closes, loading ends: with a nickname once the admission has run.
    QPointer<GroupListController> controller(m_controller);
    connect(route, &Route::finished, m_controller, [controller, code, isFromUser](const QVariant& result) {
        if (!controller)
            return;
        // Only a QString result counts as a nickname. Closing the sheet any other way gives no
        // string, and loading simply ends.
        const QString nickname = result.typeId() == QMetaType::QString ? result.toString() : QString();
        if (nickname.isEmpty())
            controller->nicknameSheetClosed();
        else if (isFromUser)
            controller->_addUser(code, nickname);
        else
            controller->_addDevice(code, nickname);
    });
    return route;
}

void GroupListScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}

void GroupListScreen::mousePressEvent(QMouseEvent* event)
{
    // A click on any empty part of the screen clears the current focus, such as the name field's,
    // before normal handling.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}
