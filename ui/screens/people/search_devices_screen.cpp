/*
 * Builds the search screen: a bar with the back button, the search field and a filter icon, over a
 * stacked area that shows either a loading strip or the result list. Each keystroke goes straight
 * to the controller's setQuery, and every changed signal redraws from the controller's shown
 * lists. Each row carries a two-part key, which openRow decodes to open a user profile, a group,
 * or the device options sheet. The filter dialog flips the controller's category switches, and the
 * results redraw behind it.
 */
#include "ui/screens/people/search_devices_screen.h"

#include "ui/app/app_routes.h"
#include "ui/app/route_arguments.h"
#include "ui/kit/action_sheet.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_strip.h"
#include "ui/kit/screen_frame.h"
#include "ui/kit/tandrel_list.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using Category = SearchDevicesController::Category;

// Row keys: what a tap opens.
QVariant userKey(const QString& id) { return QStringList{QStringLiteral("user"), id}; }
// Devices are keyed by their position in the controller's shownDevices. This position is only
// valid until the next search, so openRow checks the bounds again.
QVariant deviceKey(int index) { return QStringList{QStringLiteral("device"), QString::number(index)}; }
QVariant groupKey(const QString& id) { return QStringList{QStringLiteral("group"), id}; }

TandrelListItem emptyLine(const QString& text)
{
    // Its key is an empty QVariant, so openRow finds a key with fewer than two parts and ignores a
    // tap on it.
    TandrelListItem item = TandrelListItem::row(text, QString(), QString(), false, {});
    item.enabled = false;
    return item;
}

// Sections appear in a fixed order (users, devices, groups), each only when its category is
// included. Each section has a header, and an empty section gets a disabled "No … found" line.
QList<TandrelListItem> resultItems(const SearchDevicesController& c)
{
    QList<TandrelListItem> items;
    if (c.isIncluded(Category::users)) {
        items << TandrelListItem::header(QStringLiteral("Users"));
        if (c.shownUsers().isEmpty())
            items << emptyLine(QStringLiteral("No Users found"));
        for (const auto& row : c.shownUsers())
            items << TandrelListItem::row(row.title, row.subtitle, row.trailingText, false, userKey(row.groupID));
    }
    if (c.isIncluded(Category::devices)) {
        items << TandrelListItem::header(QStringLiteral("Devices"));
        if (c.shownDevices().isEmpty())
            items << emptyLine(QStringLiteral("No Devices found"));
        const auto& devices = c.shownDevices();
        for (int i = 0; i < devices.size(); ++i)
            items << TandrelListItem::row(devices[i].title, devices[i].subtitle, QString(), true, deviceKey(i));
    }
    if (c.isIncluded(Category::groups)) {
        items << TandrelListItem::header(QStringLiteral("Groups"));
        if (c.shownGroups().isEmpty())
            items << emptyLine(QStringLiteral("No Groups found"));
        for (const auto& row : c.shownGroups())
            items << TandrelListItem::row(row.title, QString(), QString(), true, groupKey(row.groupID));
    }
    return items;
}

} // namespace

QWidget* SearchDevicesScreen::fromRoute(const RouteSettings&)
{
    // The route's settings are not used; the screen has no argument.
    return new SearchDevicesScreen;
}

SearchDevicesScreen::SearchDevicesScreen(bool open, QWidget* parent)
    : QWidget(parent)
    , m_controller(new SearchDevicesController(this))
{
    setObjectName("searchDevicesScreen");
    markScreenFrame(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorConstant::gray900);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName("searchBar");
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 8, 4, 8);
    barRow->setSpacing(4);
    barRow->addWidget(Elements::backButtonWithIcon(this));
    CustomTextFormFieldConfig fieldConfig;
    fieldConfig.autofocus = true;
    fieldConfig.hintText = QStringLiteral("Search");
    m_field = new CustomTextFormField(fieldConfig, bar);
    m_field->setObjectName("searchField");
    barRow->addWidget(m_field, 1);
    m_filter = new IconButton(QStringLiteral("filter"), ColorConstant::deepOrange300, bar);
    m_filter->setObjectName("filterButton");
    barRow->addWidget(m_filter);
    column->addWidget(bar);
    connect(m_filter, &QAbstractButton::clicked, this, [this] { showFilterOptions(); });
    // The controller ignores text equal to the current query, so setting the same text again does
    // nothing.
    connect(m_field->lineEdit(), &QLineEdit::textChanged, m_controller, &SearchDevicesController::setQuery);

    auto* area = new QWidget(this);
    m_area = new QStackedLayout(area);
    m_loadingBar = makeLoadingStrip(area);
    m_area->addWidget(m_loadingBar);
    m_list = new TandrelListView(area);
    m_list->setObjectName("searchResults");
    m_area->addWidget(m_list);
    column->addWidget(area, 1);
    connect(m_list, &TandrelListView::rowTapped, this, [this](int row) { openRow(row); });

    connect(m_controller, &SearchDevicesController::changed, this, &SearchDevicesScreen::redraw);
    connect(m_controller, &SearchDevicesController::snackBarRequested, this,
            [this](const QString& message) { Elements::showSnackBar(this, message); });
    // Before open, the controller is not loading, so the list shows three empty sections. Open
    // then starts updateList, which switches to the loading strip. If there is no current network,
    // the empty sections stay.
    redraw();
    if (open)
        m_controller->open();
}

QString SearchDevicesScreen::shownArea() const
{
    return m_area->currentWidget() == m_loadingBar ? QStringLiteral("loading") : QStringLiteral("results");
}

void SearchDevicesScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Back from a profile: devices may have been renamed there.
    if (m_shownOnce)
        m_controller->refreshNames();
    m_shownOnce = true;
}

void SearchDevicesScreen::redraw()
{
    // While loading, the list keeps its old items hidden behind the strip.
    if (m_controller->isLoading()) {
        m_area->setCurrentWidget(m_loadingBar);
        return;
    }
    m_list->setItems(resultItems(*m_controller));
    m_area->setCurrentWidget(m_list);
}

void SearchDevicesScreen::openRow(int row)
{
    // Taps are refused during loading, because the keys refer to lists that are being replaced.
    if (m_controller->isLoading() || row < 0 || row >= m_list->items().size())
        return;
    const QStringList key = m_list->items().at(row).key.toStringList();
    if (key.size() != 2)
        return;
    if (key[0] == QLatin1String("user")) {
        if (const auto group = m_controller->userGroupToOpen(key[1]))
            AppRoutes::openShellScreen(this, AppRoutes::profileAndDevices, QVariant::fromValue(*group));
    } else if (key[0] == QLatin1String("group")) {
        if (const auto group = m_controller->groupToOpen(key[1]))
            AppRoutes::openShellScreen(this, AppRoutes::groupDetails, QVariant::fromValue(*group));
    } else {
        const int index = key[1].toInt();
        if (index >= 0 && index < m_controller->shownDevices().size())
            showDeviceOptions(m_controller->shownDevices().at(index).device);
    }
}

Route* SearchDevicesScreen::showDeviceOptions(const Device& device)
{
    QPointer<SearchDevicesScreen> self(this);
    auto sheet = std::make_shared<QPointer<Route>>();
    QList<SheetAction> actions;
    for (const QString& label : m_controller->deviceOptions(device)) {
        SheetAction action{label, {}};
        if (label == SearchDevicesController::copyAddress) {
            action.onTap = [self, device] {
                // Copying does not need the screen. A device without an address copies an empty
                // string, and the snackbar is shown only if the screen still exists.
                Utils::copyToClipboard(device.ipv6.value_or(QString()));
                if (self)
                    Elements::showSnackBar(self, QStringLiteral("Device address copied to clipboard."));
            };
        } else {
            // The question opens over the sheet; answering closes both.
            action.destructive = true;
            action.closesSheet = false;
            action.onTap = [self, device, sheet] {
                if (!self)
                    return;
                Route* question = Elements::confirmDialog(
                    self,
                    [self, device, sheet] {
                        // The removal task is started but not awaited. Its result arrives later
                        // through snackBarRequested.
                        if (self)
                            self->m_controller->removeDevice(device);
                        // The sheet is closed only if it is still open.
                        if (*sheet)
                            (*sheet)->navigator()->removeRoute(*sheet);
                    },
                    SearchDevicesController::removeQuestion(device));
                if (question)
                    question->widget()->setObjectName("removeDeviceQuestion");
            };
        }
        actions.append(action);
    }
    Route* route = ActionSheet::show(this, actions);
    *sheet = route;
    return route;
}

Route* SearchDevicesScreen::showFilterOptions()
{
    auto* panel = new RoundedPanel(DSColors::dialogBackground, 16);
    panel->setObjectName("searchFilterDialog");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 12, 8, 12);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->addWidget(makeText(QStringLiteral("Include:"), TextStyle{ColorConstant::gray200, 16, 600}, panel), 1);
    auto* close = new IconButton(QStringLiteral("close"), ColorConstant::gray200, panel);
    close->setObjectName("closeFilterButton");
    header->addWidget(close);
    column->addLayout(header);

    auto* boxes = new TandrelListView(panel);
    boxes->setObjectName("filterBoxes");
    const QList<std::pair<QString, Category>> choices = {
        {QStringLiteral("Users"), Category::users},
        {QStringLiteral("Devices"), Category::devices},
        {QStringLiteral("Groups"), Category::groups},
    };
    QPointer<SearchDevicesController> controller(m_controller);
    // Rebuilds the three check rows from the controller's current switches, with the category's
    // int value as each row's key. If the controller is gone, every row shows unchecked.
    const auto fill = [boxes, controller, choices] {
        QList<TandrelListItem> items;
        for (const auto& [label, category] : choices) {
            TandrelListItem item = TandrelListItem::row(label, QString(), QString(), false, int(category));
            item.checked = controller && controller->isIncluded(category);
            items << item;
        }
        boxes->setItems(items);
    };
    fill();
    // Exactly three single-line rows, plus 4 pixels.
    boxes->setFixedHeight(3 * TandrelListDelegate::kSingleLineRowHeight + 4);
    column->addWidget(boxes);
    connect(boxes, &TandrelListView::rowTapped, panel, [controller, fill](int, const QVariant& key) {
        if (!controller)
            return;
        // Reverses the int(category) key set in fill.
        const auto category = Category(key.toInt());
        // setIncluded searches again and emits changed, so the results behind the dialog redraw.
        // fill then redraws the check marks.
        controller->setIncluded(category, !controller->isIncluded(category));
        fill();
    });
    // Closes the dialog route that contains the panel.
    connect(close, &QAbstractButton::clicked, panel, [panel] { Navigator::closeRouteOf(panel); });
    PopupOptions options;
    options.maxWidth = 320;
    return Dialogs::showDialog(this, panel, options);
}
