/*
 * Builds the user profile screen and its sheets around a ProfileAndDevicesController that it owns.
 * The constructor lays out an app bar with an options button and a stacked area holding either "No
 * devices found" or the name, a "Pair new" link and the device list, all wrapped in a drop zone
 * that sends files to the user. Controller signals drive redraws, snack bars, progress, closing
 * and the hand-over to onboarding. Taps turn the controller's option labels into action sheets,
 * name sheets and confirmations, and their callbacks hold QPointers because sheets can outlive the
 * screen or controller. Removals wait kRemoveDelayMs after the dialog closes before calling the
 * controller.
 */
#include "ui/screens/people/profile_and_devices_screen.h"

#include "core/common/timer_source.h"
#include "core/membership/admission.h"
#include "ui/app/app_routes.h"
#include "ui/app/route_arguments.h"
#include "ui/kit/action_sheet.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_indicator_dialog.h"
#include "ui/kit/screen_frame.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/admission/code_entry_sheet.h"
#include "ui/screens/file_transfer/file_transfer_sender_screen.h"
#include "ui/screens/file_transfer/tandrel_drop_zone.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/people/people_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Describes one name sheet: the heading, the prompt, the prefilled text and the object name used
// to find it. The callbacks follow below.
struct NameSheet {
    QString title;
    QString label;
    QString text;
    QString objectName;
    // "Confirm" with a name that passed the check; the sheet closes after it.
    std::function<void(const QString&)> onConfirm;
    // Every edit, as typed.
    std::function<void(const QString&)> onEdited;
};

// "Edit Device" and "Edit Member": a title, a label, the name field (focused; a blank name
// fails its check with "A name is required."), "Confirm" and "Cancel".
Route* showNameSheet(QWidget* context, NameSheet config)
{
    auto* sheet = new RoundedPanel(DSColors::dialogBackground, 16, nullptr, false);
    sheet->setObjectName(config.objectName);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 24, 16, 24);
    column->setSpacing(12);
    column->addWidget(makeText(config.title, TextStyle{Qt::white, 20, 600}, sheet));
    column->addWidget(makeText(config.label, TextStyle{ColorConstant::gray200, 14, 400}, sheet,
                               Qt::AlignLeft | Qt::AlignVCenter, true));
    CustomTextFormFieldConfig fieldConfig;
    fieldConfig.autofocus = true;
    // The check rejects only names that are blank after trimming. Confirm stays blocked until the
    // check passes.
    fieldConfig.validator = [](const QString& text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return ProfileAndDevicesController::nameRequired;
        return std::nullopt;
    };
    auto* field = new CustomTextFormField(fieldConfig, sheet);
    field->setObjectName("nameField");
    field->setText(config.text);
    column->addWidget(field);
    // textEdited fires for typing but not for setText, so the prefilled name neither runs the
    // check nor calls onEdited.
    QObject::connect(field->lineEdit(), &QLineEdit::textEdited, field, [field, onEdited = config.onEdited](const QString& text) {
        field->validate();
        if (onEdited)
            onEdited(text);
    });

    // The confirm lambda is shared by the button and the field's submitted signal. The guard keeps
    // it from touching a field that has already been destroyed.
    QPointer<CustomTextFormField> guard(field);
    auto confirm = [sheet, guard, onConfirm = config.onConfirm] {
        if (!guard || !guard->validate())
            return;
        const QString text = guard->text();
        if (onConfirm)
            onConfirm(text);
        // The route closes with the confirmed text as its result. Cancel closes it with false
        // instead.
        Navigator::closeRouteOf(sheet, text);
    };
    auto* confirmButton = Elements::tandrelButton(QStringLiteral("Confirm"), context, true, true, confirm);
    confirmButton->setObjectName("confirmNameButton");
    auto* cancelButton = Elements::tandrelButton(QStringLiteral("Cancel"), context, true, false,
                                                 [sheet] { Navigator::closeRouteOf(sheet, false); });
    cancelButton->setObjectName("cancelNameButton");
    column->addWidget(confirmButton, 0, Qt::AlignHCenter);
    column->addWidget(cancelButton, 0, Qt::AlignHCenter);
    // Pressing return in the field runs the same check and confirm path as the button.
    QObject::connect(field, &CustomTextFormField::submitted, sheet, confirm);
    markScreenFrame(sheet);
    return Dialogs::showModalBottomSheet(context, sheet);
}

// A flat orange link ("Pair new").
QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(DSStyles::orangeLabel().font());
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 4px 0; }")
                              .arg(DSStyles::orangeLabel().color.name()));
    return button;
}

} // namespace

QWidget* ProfileAndDevicesScreen::fromRoute(const RouteSettings& settings)
{
    // Routes whose arguments are not a GroupModel produce no screen.
    if (!settings.arguments.canConvert<GroupModel>())
        return nullptr;
    return new ProfileAndDevicesScreen(settings.arguments.value<GroupModel>());
}

// When open is false, the controller is built but never opened, so it neither loads nor
// subscribes. The controller is a child of the screen and is destroyed with it.
ProfileAndDevicesScreen::ProfileAndDevicesScreen(GroupModel group, bool open, QWidget* parent)
    : QWidget(parent)
    , m_controller(new ProfileAndDevicesController(std::move(group), this))
{
    setObjectName("profileAndDevicesScreen");
    markScreenFrame(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorConstant::gray900);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_options = new IconButton(QStringLiteral("more_vert"), ColorConstant::gray200);
    m_options->setObjectName("userOptionsButton");
    connect(m_options, &QAbstractButton::clicked, this, [this] { showUserOptions(); });
    column->addWidget(Elements::getStandardAppBar(Elements::backButtonWithIcon(this), QStringLiteral("User Info"), {m_options}));

    auto* area = new QWidget(this);
    // The stacked layout holds two pages, the empty view and the devices view. redraw picks one of
    // them.
    m_area = new QStackedLayout(area);

    m_emptyView = new QWidget(area);
    auto* emptyColumn = new QVBoxLayout(m_emptyView);
    auto* emptyText = makeText(QStringLiteral("No devices found"), TextStyle{ColorConstant::gray200, 15, 500}, m_emptyView,
                               Qt::AlignCenter);
    emptyText->setObjectName("noDevicesText");
    emptyColumn->addWidget(emptyText);
    m_area->addWidget(m_emptyView);

    m_devicesView = new QWidget(area);
    auto* devicesColumn = new QVBoxLayout(m_devicesView);
    devicesColumn->setContentsMargins(0, 20, 0, 0);
    devicesColumn->setSpacing(8);
    m_name = makeText(QString(), AppStyle::txtMontserratRomanBold25(), m_devicesView, Qt::AlignLeft | Qt::AlignVCenter, true);
    m_name->setObjectName("profileName");
    m_name->setContentsMargins(16, 0, 16, 8);
    devicesColumn->addWidget(m_name);
    auto* linked = new QHBoxLayout;
    linked->setContentsMargins(16, 0, 16, 0);
    linked->addWidget(makeText(m_controller->deviceListTitle(), TextStyle{ColorConstant::gray20099, 13, 600}, m_devicesView), 1);
    m_pairNew = linkButton(QStringLiteral("Pair new"), m_devicesView);
    m_pairNew->setObjectName("pairNewButton");
    connect(m_pairNew, &QPushButton::clicked, this, [this] { showAddUserModal(); });
    linked->addWidget(m_pairNew);
    devicesColumn->addLayout(linked);
    m_list = new TandrelListView(m_devicesView);
    m_list->setObjectName("profileDeviceList");
    connect(m_list, &TandrelListView::rowTapped, this, [this](int row) { showDeviceOptions(row); });
    devicesColumn->addWidget(m_list, 1);
    m_area->addWidget(m_devicesView);
    // Files dropped anywhere on the list go to every device of this user.
    m_dropZone = new TandrelDropZone(area, [this](const QList<PickedFile>& files) {
        TandrelDropZone::sendDroppedFiles(this, userTarget(), files);
    }, this);
    m_dropZone->setObjectName("profileDropZone");
    column->addWidget(m_dropZone, 1);

    auto* c = m_controller;
    connect(c, &ProfileAndDevicesController::changed, this, &ProfileAndDevicesScreen::redraw);
    connect(c, &ProfileAndDevicesController::snackBarRequested, this,
            [this](const QString& message) { Elements::showSnackBar(this, message); });
    connect(c, &ProfileAndDevicesController::progressShown, this,
            [this](const QString& text) { LoadingIndicatorDialog::instance().show(this, text); });
    connect(c, &ProfileAndDevicesController::progressDismissed, this, [] { LoadingIndicatorDialog::instance().dismiss(); });
    connect(c, &ProfileAndDevicesController::closeRequested, this, [this] { Navigator::closeRouteOf(this); });
    connect(c, &ProfileAndDevicesController::leftTandrel, this, &ProfileAndDevicesScreen::exitToOnboarding);
    connect(c, &ProfileAndDevicesController::deviceNameRequested, this, [this](const QString& code) {
        // The name sheet may outlive the controller, so adding runs only while the controller
        // still exists.
        QPointer<ProfileAndDevicesController> controller(m_controller);
        Elements::showEnterUserOrDeviceDetailsBottomSheet(this, [controller, code](const QString& name, bool) {
            if (controller)
                controller->addDevice(code, name);
        });
    });

    // The first redraw runs before any data arrives. With no rows yet, it shows the empty view and
    // hides the options button.
    redraw();
    if (open)
        m_controller->open();
}

QString ProfileAndDevicesScreen::shownArea() const
{
    // Reports which page is current, as "devices" or "empty".
    return m_area->currentWidget() == m_devicesView ? QStringLiteral("devices") : QStringLiteral("empty");
}

void ProfileAndDevicesScreen::redraw()
{
    const auto& rows = m_controller->rows();
    m_area->setCurrentWidget(rows.isEmpty() ? m_emptyView : m_devicesView);
    // The user options button is hidden whenever the list is empty.
    m_options->setVisible(!rows.isEmpty());
    m_name->setText(m_controller->profileName());
    m_pairNew->setVisible(m_controller->showsPairNew());
    QList<TandrelListItem> items;
    items.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        items.append(TandrelListItem::row(rows[i].title, rows[i].subtitle, QString(), true, rows[i].device.deviceID));
    m_list->setItems(std::move(items));
}

Route* ProfileAndDevicesScreen::showUserOptions()
{
    QPointer<ProfileAndDevicesScreen> self(this);
    QList<SheetAction> actions;
    for (const QString& label : m_controller->userOptions()) {
        SheetAction action{label, {}};
        if (label == ProfileAndDevicesController::fileTransfer) {
            action.onTap = [self] {
                if (self)
                    self->openSender(std::nullopt);
            };
        } else if (label == ProfileAndDevicesController::promote) {
            // Promote leaves the sheet open and only shows a notice.
            action.closesSheet = false;
            action.onTap = [self] {
                if (self)
                    Elements::showSnackBar(self, QStringLiteral("Feature under development."));
            };
        } else if (label == ProfileAndDevicesController::editName) {
            action.onTap = [self] {
                if (self)
                    self->showEditUserGroupName();
            };
        } else {
            action.destructive = true;
            action.onTap = [self] {
                if (self)
                    self->confirmMemberRemove();
            };
        }
        actions.append(action);
    }
    return ActionSheet::show(this, actions);
}

Route* ProfileAndDevicesScreen::showDeviceOptions(int row)
{
    const auto& rows = m_controller->rows();
    // A tap on a row that is no longer present opens nothing.
    if (row < 0 || row >= rows.size())
        return nullptr;
    // The device is copied, so later rebuilds of the rows do not change what the actions act on.
    const Device device = rows[row].device;
    QPointer<ProfileAndDevicesScreen> self(this);
    QList<SheetAction> actions;
    for (const QString& label : m_controller->deviceOptions(device)) {
        SheetAction action{label, {}};
        if (label == ProfileAndDevicesController::fileTransfer) {
            action.onTap = [self, device] {
                if (self)
                    self->openSender(device);
            };
        } else if (label == ProfileAndDevicesController::editName) {
            action.onTap = [self, device] {
                if (self)
                    self->showEditDevice(device);
            };
        } else if (label == ProfileAndDevicesController::copyAddress) {
            action.onTap = [self, device] {
                // The copy happens even if the screen is gone. A device without an IPv6 address
                // copies an empty string.
                Utils::copyToClipboard(device.ipv6.value_or(QString()));
                if (self)
                    Elements::showSnackBar(self, QStringLiteral("Device address copied to clipboard."));
            };
        } else {
            action.destructive = true;
            action.onTap = [self, device] {
                if (self)
                    self->confirmDeviceRemove(device);
            };
        }
        actions.append(action);
    }
    return ActionSheet::show(this, actions);
}

Route* ProfileAndDevicesScreen::showEditDevice(const Device& device)
{
    QPointer<ProfileAndDevicesController> controller(m_controller);
    NameSheet sheet;
    sheet.title = QStringLiteral("Edit Device");
    sheet.label = QStringLiteral("Enter a display name for this device");
    // The field is prefilled with the same title that the row shows, including its fallbacks.
    sheet.text = PeopleRows::deviceTitle(device, m_controller->group().groupName.value_or(QString()));
    sheet.objectName = QStringLiteral("editDeviceSheet");
    sheet.onConfirm = [controller, device](const QString& name) {
        if (controller)
            controller->saveDeviceName(device, name);
    };
    return showNameSheet(this, std::move(sheet));
}

ConfirmDialog* ProfileAndDevicesScreen::confirmDeviceRemove(const Device& device)
{
    QPointer<ProfileAndDevicesScreen> self(this);
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Remove device");
    config.message = QStringLiteral("Are you sure you want to remove '%1'? \n this action cannot be undone.")
                         .arg(PeopleRows::deviceTitle(device, m_controller->group().groupName.value_or(QString())));
    config.confirmLabel = QStringLiteral("Yes, remove it");
    config.cancelLabel = QStringLiteral("Cancel");
    config.onConfirm = [self, device](ConfirmDialog& dialog) {
        dialog.dismiss(true);
        if (!self)
            return;
        // The screen is passed as the timer's context as well as captured, so the removal starts
        // kRemoveDelayMs after the dialog closes.
        TimerSource::current().singleShot(kRemoveDelayMs, self, [self, device] { self->m_controller->removeDevice(device); });
    };
    ConfirmDialog* dialog = ConfirmDialog::show(this, config);
    if (dialog)
        dialog->setObjectName("removeDeviceDialog");
    return dialog;
}

Route* ProfileAndDevicesScreen::showEditUserGroupName()
{
    QPointer<ProfileAndDevicesController> controller(m_controller);
    NameSheet sheet;
    sheet.title = QStringLiteral("Edit Member");
    sheet.label = QStringLiteral("Enter a display name for this member");
    sheet.text = m_controller->profileName();
    sheet.objectName = QStringLiteral("editMemberSheet");
    // Each edit updates the controller's name field, so the name at the top follows the typing
    // while the sheet is open.
    sheet.onEdited = [controller](const QString& text) {
        if (controller)
            controller->setNameField(text);
    };
    sheet.onConfirm = [controller](const QString& name) {
        if (!controller)
            return;
        // The name field is set before the save, so the header shows the new name while the rename
        // is in progress.
        controller->setNameField(name);
        controller->saveGroupName(name);
    };
    return showNameSheet(this, std::move(sheet));
}

ConfirmDialog* ProfileAndDevicesScreen::confirmMemberRemove()
{
    QPointer<ProfileAndDevicesScreen> self(this);
    ConfirmDialogConfig config;
    config.cancelLabel = QStringLiteral("Cancel");
    if (m_controller->isOwnProfile()) {
        config.title = QStringLiteral("Leave Tandrel");
        // For an owner's own profile, onConfirm is set here to just dismiss the dialog. That stops
        // the default below from being installed.
        if (m_controller->ownerCannotLeave()) {
            // The server never lets the network owner's device go: nothing to confirm.
            config.message = ProfileAndDevicesController::ownerCannotLeaveText;
            config.confirmLabel = QStringLiteral("OK");
            config.onConfirm = [](ConfirmDialog& dialog) { dialog.dismiss(false); };
        } else {
            config.message = QStringLiteral("Are you sure you want to leave this Tandrel?");
            config.confirmLabel = QStringLiteral("Yes, Leave it");
        }
    } else {
        config.title = QStringLiteral("Remove user");
        config.message = QStringLiteral("Are you sure you want to remove '%1'? \n this action cannot be undone.")
                             .arg(m_controller->group().groupName.value_or(QString()));
        config.confirmLabel = QStringLiteral("Yes, remove it");
    }
    // Only the leave and remove confirmations reach here without an onConfirm. They dismiss and
    // then call removeUser after kRemoveDelayMs.
    if (!config.onConfirm) {
        config.onConfirm = [self](ConfirmDialog& dialog) {
            dialog.dismiss(true);
            if (!self)
                return;
            TimerSource::current().singleShot(kRemoveDelayMs, self, [self] { self->m_controller->removeUser(); });
        };
    }
    ConfirmDialog* dialog = ConfirmDialog::show(this, config);
    if (dialog)
        dialog->setObjectName("removeUserDialog");
    return dialog;
}

Route* ProfileAndDevicesScreen::showAddUserModal()
{
    // Only one's own profile may pair new devices. For anyone else, nothing opens.
    if (!m_controller->showsPairNew())
        return nullptr;
    QPointer<ProfileAndDevicesController> controller(m_controller);
    CodeEntrySheetConfig config;
    config.title = QStringLiteral("New Device");
    config.text = QStringLiteral("Please enter the code displayed on the Tandrel app on the device you wish to pair.");
    config.onConfirm = [controller](const QString& typed) {
        if (controller)
            controller->processCode(Admission::typedCodeText(Admission::CodeScreen::profile, typed));
    };
    config.onScanned = [controller](const QString& text) {
        if (controller)
            controller->processCode(text);
    };
    return showCodeEntrySheet(this, std::move(config));
}

TransferTarget ProfileAndDevicesScreen::userTarget() const
{
    // The listed copy: its device list is the one shown.
    GroupModel group = m_controller->group();
    // The group's device list is the one updateList copied from the listed group.
    return TransferTarget{std::move(group), std::nullopt, true};
}

void ProfileAndDevicesScreen::openSender(const std::optional<Device>& device)
{
    // Over the navigation shell (or on this screen's navigator), with the files chosen there.
    FileTransferSenderScreen::open(this, FileTransferSenderArguments{
                                             device ? TransferTarget{std::nullopt, *device, false} : userTarget(), {}});
}

void ProfileAndDevicesScreen::exitToOnboarding(const QString& message)
{
    // The app's root navigator is used when it exists. Otherwise the screen's nearest navigator is
    // used.
    Navigator* root = navigatorKey.currentState();
    if (!root)
        root = Navigator::of(this, true);
    if (!root)
        return;
    // The predicate never returns true, so every route below onboarding is removed. The snack bar
    // then shows on the onboarding widget, or with no widget if no route came back.
    Route* onboarding = root->pushNamedAndRemoveUntil(AppRoutes::onboardingScreen, [](const Route*) { return false; });
    Elements::showSnackBar(onboarding ? onboarding->widget() : nullptr, message);
}
