/*
 * Builds the main page. A header holds the network switcher, the role text, the info and search
 * buttons, a painted greeting and two action tiles; below it, a stacked area shows the loading
 * strip, the users-and-groups list, or a disconnected notice. The page owns its controller and
 * keeps no list data of its own: each changed signal leads to redraw, which reads the role, tile
 * and list state back from the controller. User actions go to the controller or open routes
 * through the navigator. The controller's request signals come back here as snack bars, the name
 * entry, the switcher dialog or the exit to onboarding.
 */
#include "ui/screens/main_page/tandrel_page.h"

#include "assets/asset_paths.h"
#include "core/common/first_frame.h"
#include "core/log/file_logger.h"
#include "core/membership/admission.h"
#include "ui/app/app_routes.h"
#include "ui/app/route_arguments.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/elements.h"
#include "ui/kit/loading_strip.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/tandrel_list.h"
#include "ui/screens/admission/code_entry_sheet.h"
#include "ui/screens/onboarding/create_tandrel_started_screen.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/switcher/tandrel_switch.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

// ---- tiles ----

PageTile::PageTile(QString label, QString svg, QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_svg(std::move(svg))
{
    // The fixed vertical policy and 92-pixel minimum keep each tile at the height its painting
    // assumes, while tiles in a row share the width.
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(92);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The spinner is a hidden child widget: setState shows it, and paintEvent moves it over the
    // picture's place.
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 3, this);
    spinner->setFixedSize(24, 24);
    spinner->hide();
    m_spinner = spinner;
}

void PageTile::setState(bool enabled, bool busy)
{
    // Enabling also sets the opacity paintEvent uses and whether a release emits tapped.
    setEnabled(enabled);
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

void PageTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.2);
    // The half-pixel inset puts the 1-pixel border on whole pixels instead of splitting it across
    // two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(0x33F1F0F1), 1));
    p.setBrush(ColorConstant::blueGray40033);
    p.drawRoundedRect(box, 16, 16);

    const QRectF picture(16, 16, 28, 28);
    // A 24-pixel spinner placed at 16+2 sits centred in the 28-pixel picture square: 2 + 24 + 2 =
    // 28.
    m_spinner->move(int(picture.x() + 2), int(picture.y() + 2));
    if (!m_busy) {
        // The icon is rendered at device pixels, for example 56 by 56 for the 28 by 28 square at
        // ratio 2. It is then tagged with that ratio, so drawImage shows it at 28 logical pixels
        // without blur.
        QImage image((picture.size() * devicePixelRatioF()).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            QSvgRenderer(Assets::resolve(m_svg)).render(&ip, QRectF(QPointF(), QSizeF(image.size())));
            // SourceIn keeps the rendered icon's alpha and replaces its colour, so any SVG comes
            // out as a single-colour silhouette.
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(image.rect(), ColorConstant::deepOrange300);
        }
        image.setDevicePixelRatio(devicePixelRatioF());
        p.drawImage(picture.topLeft(), image);
    }
    const TextStyle style = AppStyle::txtMontserratRomanSemiBold14();
    p.setFont(style.font());
    p.setPen(style.color);
    // At the 92-pixel height the label band spans y 56 to 80, with 16-pixel margins on each side.
    p.drawText(QRectF(16, height() - 36, width() - 32, 24), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

void PageTile::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the tile before release emits nothing, and neither does any release
    // while the tile is disabled.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
        emit tapped();
    QWidget::mouseReleaseEvent(event);
}

// ---- the page ----

namespace {

// "Welcome" over "to Tandrel", the name in bold. Painted rather than a rich-text label, which
// parsed its markup and laid its document out again for every size query: the costliest
// widget of the first frame.
class Greeting : public QWidget {
public:
    // Both fonts come from one style: the light one for the first line and "to ", and the same
    // style at weight 700 for the name.
    Greeting(const TextStyle& style, QWidget* parent)
        : QWidget(parent)
        , m_color(style.color)
        , m_light(style.font())
        , m_bold(style.withWeight(700).font())
    {
        setAccessibleName(QStringLiteral("Welcome to Tandrel"));
    }

    QSize sizeHint() const override
    {
        // The size is the measured two-line block plus the contents margins, each rounded up so no
        // fraction of a pixel is clipped.
        const QSizeF text = metrics().size;
        const QMargins m = contentsMargins();
        return QSize(int(std::ceil(text.width())) + m.left() + m.right(),
                     int(std::ceil(text.height())) + m.top() + m.bottom());
    }
    // Matching sizeHint means a layout never shrinks the greeting below its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Metrics& m = metrics();
        QPainter p(this);
        p.setPen(m_color);
        const QRectF box = contentsRect();
        // Centred in any extra height, as a label centres its text.
        const qreal top = box.top() + std::max<qreal>(0, (box.height() - m.size.height()) / 2);
        p.setFont(m_light);
        p.drawText(QPointF(box.left(), top + m.firstBaseline), kFirst);
        p.drawText(QPointF(box.left(), top + m.secondBaseline), kTo);
        p.setFont(m_bold);
        // The bold name starts where the light "to " ends on the same baseline, so the second line
        // reads as one line in two weights.
        p.drawText(QPointF(box.left() + m.toAdvance, top + m.secondBaseline), kName);
    }

private:
    static inline const QString kFirst = QStringLiteral("Welcome");
    static inline const QString kTo = QStringLiteral("to ");
    static inline const QString kName = QStringLiteral("Tandrel");

    // Measured once: every measuring shapes the text again.
    struct Metrics {
        QSizeF size;
        qreal firstBaseline = 0;
        qreal secondBaseline = 0;
        qreal toAdvance = 0;
    };
    const Metrics& metrics() const
    {
        // The fonts are fixed at construction, so the cached result never needs invalidating;
        // mutable lets the const size hints fill it.
        if (!m_metrics) {
            const QFontMetricsF light(m_light), bold(m_bold);
            Metrics m;
            m.firstBaseline = light.ascent();
            // The second baseline is one light line height down plus the taller ascent of the two
            // fonts, so the bold glyphs cannot reach into the first line.
            m.secondBaseline = light.height() + std::max(light.ascent(), bold.ascent());
            m.toAdvance = light.horizontalAdvance(kTo);
            // The width is the wider of the two lines; the height runs down to the deeper descent
            // of the two fonts below the second baseline.
            m.size = QSizeF(std::max(light.horizontalAdvance(kFirst), m.toAdvance + bold.horizontalAdvance(kName)),
                            m.secondBaseline + std::max(light.descent(), bold.descent()));
            m_metrics = m;
        }
        return *m_metrics;
    }

    QColor m_color;
    QFont m_light;
    QFont m_bold;
    mutable std::optional<Metrics> m_metrics;
};

// A section appears only when it has entries. Each row's key is a two-item list, the kind and then
// the group identifier, which openRow reads back to find the group.
QList<TandrelListItem> listItems(const TandrelPageController& c)
{
    QList<TandrelListItem> items;
    const bool users = !c.userGroups().isEmpty();
    if (users) {
        const bool waiting = c.waitingForOwner();
        items << TandrelListItem::header(waiting ? QStringLiteral("Users - Waiting for the owner...") : QStringLiteral("Users"),
                                         waiting);
        for (const auto& row : c.userRows())
            items << TandrelListItem::row(row.title, row.subtitle, row.trailingText, false,
                                          QStringList{QStringLiteral("user"), row.groupID});
    }
    if (!c.groups().isEmpty()) {
        items << TandrelListItem::header(QStringLiteral("Groups"));
        for (const auto& row : c.groupRows())
            items << TandrelListItem::row(row.title, QString(), QString(), true,
                                          QStringList{QStringLiteral("group"), row.groupID});
    }
    return items;
}

} // namespace

TandrelPage::TandrelPage(bool open, QWidget* parent)
    : QWidget(parent)
    , m_controller(new TandrelPageController(this))
{
    setObjectName("tandrelPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("tandrelPageHeader");
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 12, 8, 16);
    headerColumn->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    m_switch = new TandrelSwitchWidget([this] { onTapJoinAnotherTandrel(); }, header);
    top->addWidget(m_switch);
    m_role = makeText(QString(), TextStyle{ColorConstant::gray200, 13, 500}, header);
    m_role->setObjectName("roleText");
    top->addWidget(m_role);
    auto* info = new IconButton(QStringLiteral("info"), ColorConstant::gray20099, header, 20);
    info->setObjectName("rolesInfoButton");
    connect(info, &QAbstractButton::clicked, this, &TandrelPage::showRoles);
    top->addWidget(info);
    top->addStretch(1);
    auto* search = new IconButton(QStringLiteral("search"), ColorConstant::gray200, header);
    search->setObjectName("searchButton");
    connect(search, &QAbstractButton::clicked, this, &TandrelPage::callSearchDevices);
    top->addWidget(search);
    headerColumn->addLayout(top);

    auto* greeting = new Greeting(TextStyle{ColorConstant::gray200, 30, 300}, header);
    greeting->setObjectName("greeting");
    greeting->setContentsMargins(0, 8, 0, 4);
    headerColumn->addWidget(greeting);

    // The tiles sit in their own widget so redraw can hide both at once for roles that have none.
    m_tiles = new QWidget(header);
    auto* tiles = new QHBoxLayout(m_tiles);
    tiles->setContentsMargins(0, 4, 8, 0);
    tiles->setSpacing(12);
    m_newUser = new PageTile(QStringLiteral("New User"), QStringLiteral("assets/icons/person_add.svg"), m_tiles);
    m_newUser->setObjectName("newUserTile");
    m_newGroup = new PageTile(QStringLiteral("New Group"), QStringLiteral("assets/icons/group_add.svg"), m_tiles);
    m_newGroup->setObjectName("newGroupTile");
    tiles->addWidget(m_newUser);
    tiles->addWidget(m_newGroup);
    connect(m_newUser, &PageTile::tapped, this, &TandrelPage::showAddUserModal);
    connect(m_newGroup, &PageTile::tapped, this, &TandrelPage::callAddGroup);
    headerColumn->addWidget(m_tiles);
    column->addWidget(header);

    auto* area = new QWidget(this);
    // The stack holds three pages, and redraw picks one; shownArea compares against these same
    // widgets.
    m_area = new QStackedLayout(area);
    m_loadingBar = makeLoadingStrip(area);
    m_area->addWidget(m_loadingBar);
    m_list = new TandrelListView(area);
    m_list->setObjectName("tandrelPageList");
    m_area->addWidget(m_list);
    connect(m_list, &TandrelListView::rowTapped, this, &TandrelPage::openRow);

    m_vpnView = new QWidget(area);
    m_vpnView->setObjectName("vpnNotConnected");
    auto* vpn = new QVBoxLayout(m_vpnView);
    vpn->setContentsMargins(24, 24, 24, 24);
    vpn->addStretch(1);
    auto* vpnText = makeText(QStringLiteral("VPN is not connected\n\nPlease check your Tandrel VPN connection"),
                             TextStyle{ColorConstant::gray200, 15, 500}, m_vpnView, Qt::AlignCenter, true);
    vpnText->setObjectName("vpnText");
    vpn->addWidget(vpnText);
    vpn->addSpacing(24);
    auto* tryAgain =
        Elements::tandrelButton(QStringLiteral("Try Again"), this, true, true, [this] { m_controller->tryAgain(); });
    tryAgain->setObjectName("tryAgainButton");
    vpn->addWidget(tryAgain, 0, Qt::AlignHCenter);
    vpn->addStretch(2);
    m_area->addWidget(m_vpnView);
    column->addWidget(area, 1);

    // Each controller change repaints through redraw. The other signals ask the page for things
    // only a widget can do.
    connect(m_controller, &TandrelPageController::changed, this, &TandrelPage::redraw);
    connect(m_controller, &TandrelPageController::snackBarRequested, this,
            [this](const QString& message) { Elements::showSnackBar(this, message); });
    connect(m_controller, &TandrelPageController::circularSnackBarRequested, this,
            [](const QString& message) { Elements::showCircularSnackBar(message); });
    connect(m_controller, &TandrelPageController::nameEntryRequested, this, &TandrelPage::openNameEntry);
    connect(m_controller, &TandrelPageController::switcherRequested, this, [this] {
        // A hidden page ignores the request, so a join heard while another screen is in front
        // opens no dialog.
        if (isVisible())
            TandrelSwitchDialog::shared().showSwitchTandrel(this, [this] { onTapJoinAnotherTandrel(); });
    });
    connect(m_controller, &TandrelPageController::exitRequested, this, &TandrelPage::exitToOnboarding);

    redraw();
    // With open false, the controller is left untouched after the first redraw.
    if (!open)
        return;
    // During start-up the page's first requests (each one signed) wait until the first frame
    // is on screen; until then it shows itself loading.
    if (!FirstFrame::isPending()) {
        m_controller->open();
        return;
    }
    m_controller->showLoading();
    // The controller is the context object, so the callback is dropped if the controller goes away
    // before the first frame.
    FirstFrame::then(m_controller, [this] {
        // Built at start-up the page never asked for the user's name (it had no navigator to
        // open the entry on yet; pairing asks for it): opening it later keeps it so.
        m_startUpOpen = true;
        m_controller->open();
        m_startUpOpen = false;
    });
}

QString TandrelPage::shownArea() const
{
    if (m_area->currentWidget() == m_loadingBar)
        return QStringLiteral("loading");
    if (m_area->currentWidget() == m_list)
        return QStringLiteral("lists");
    return QStringLiteral("vpn");
}

void TandrelPage::redraw()
{
    m_role->setText(m_controller->roleText());
    m_switch->update();
    // Tile visibility follows the role alone; whether the tiles react follows tilesEnabled.
    m_tiles->setVisible(m_controller->showsTiles());
    const bool enabled = m_controller->tilesEnabled();
    // Only New User can show the spinner, and it does so while a code is being processed.
    m_newUser->setState(enabled, m_controller->isAddingDevice());
    m_newGroup->setState(enabled, false);

    switch (m_controller->listState()) {
    // Devices known but no group list yet looks the same as loading.
    case TandrelPageController::ListState::loading:
    case TandrelPageController::ListState::waitingForGroups:
        m_area->setCurrentWidget(m_loadingBar);
        break;
    case TandrelPageController::ListState::lists:
    case TandrelPageController::ListState::groupsOnly:
        // In both list states, the whole item list is rebuilt and set on each redraw.
        m_list->setItems(listItems(*m_controller));
        m_area->setCurrentWidget(m_list);
        break;
    case TandrelPageController::ListState::vpnNotConnected:
        m_area->setCurrentWidget(m_vpnView);
        break;
    }
}

void TandrelPage::openRow(int, const QVariant& key)
{
    const QStringList parts = key.toStringList();
    if (parts.size() != 2)
        return;
    const bool user = parts[0] == QLatin1String("user");
    // User rows search the user groups and open the profile screen, and group rows search the
    // groups and open group details. An identifier no longer listed opens nothing.
    const QList<GroupModel>& source = user ? m_controller->userGroups() : m_controller->groups();
    for (const GroupModel& group : source) {
        if (group.groupID != parts[1])
            continue;
        AppRoutes::openShellScreen(this, user ? AppRoutes::profileAndDevices : AppRoutes::groupDetails,
                                   QVariant::fromValue(group));
        return;
    }
}

void TandrelPage::showAddUserModal()
{
    // The tile already ignores taps while disabled; this guard covers direct calls.
    if (!m_controller->tilesEnabled())
        return;
    // The sheet's callbacks may run after the page is gone, and the guarded pointer turns them
    // into no-ops then.
    QPointer<TandrelPage> self(this);
    CodeEntrySheetConfig config;
    config.title = QStringLiteral("New Member");
    config.text = QStringLiteral("Please enter the code displayed on the Tandrel app on the new member’s device.");
    // Typed codes pass through typedCodeText for the main-page screen first, while scanned text
    // reaches processCode as read.
    config.onConfirm = [self](const QString& typed) {
        if (self)
            self->m_controller->processCode(Admission::typedCodeText(Admission::CodeScreen::mainPage, typed));
    };
    config.onScanned = [self](const QString& text) {
        if (self)
            self->m_controller->processCode(text);
    };
    showCodeEntrySheet(this, std::move(config));
}

void TandrelPage::callAddGroup()
{
    // canCreateGroup shows its own snack bar when the device list is missing.
    if (!m_controller->tilesEnabled() || !m_controller->canCreateGroup())
        return;
    QPointer<TandrelPageController> controller(m_controller);
    NewGroupArguments arguments;
    arguments.create = [controller](QWidget* screen, const QString& name, const QList<UserGroupModel>& selected) {
        if (!controller)
            return;
        // The coroutine takes its arguments by value so they stay alive across the suspension. The
        // new-group screen's route closes once createGroup finishes, whatever it returned, unless
        // the screen is already gone.
        [](QPointer<TandrelPageController> controller, QPointer<QWidget> screen, QString name,
           QList<UserGroupModel> selected) -> QCoro::Task<> {
            co_await controller->createGroup(name, selected);
            if (screen)
                Navigator::closeRouteOf(screen);
        }(controller, screen, name, selected);
    };
    AppRoutes::openShellScreen(this, AppRoutes::newGroup, QVariant::fromValue(arguments));
}

void TandrelPage::callSearchDevices()
{
    if (m_controller->canSearch())
        AppRoutes::openShellScreen(this, AppRoutes::search);
}

void TandrelPage::onTapJoinAnotherTandrel()
{
    joinAnotherTandrel(this);
}

void TandrelPage::showRoles()
{
    Elements::showRolesDescriptionDialog(this);
}

void TandrelPage::openNameEntry()
{
    if (m_startUpOpen)
        return;
    // The name entry goes on the root navigator; when none is found, nothing is pushed.
    Navigator* root = Navigator::of(this, true);
    if (!root)
        return;
    // A name entry already on the stack is not pushed a second time, so repeated requests leave
    // one screen.
    for (const Route* route : root->routes())
        if (route->name() == CreateTandrelStartedScreen::routeName)
            return;
    Route* route = root->push(new CreateTandrelStartedScreen, {CreateTandrelStartedScreen::routeName, {}});
    if (!route)
        return;
    QPointer<TandrelPageController> controller(m_controller);
    // Only a non-empty result counts as a name given. Closing without one leaves the group check
    // as it was.
    connect(route, &Route::finished, m_controller, [controller](const QVariant& result) {
        if (controller && !result.toString().isEmpty())
            controller->nameEntered();
    });
}

void TandrelPage::exitToOnboarding()
{
    // The global navigator key is tried first, then the nearest root navigator above this page.
    Navigator* root = navigatorKey.currentState();
    if (!root)
        root = Navigator::of(this, true);
    if (!root)
        return;
    // The predicate keeps no route, so onboarding replaces the whole stack.
    root->pushAndRemoveUntil(new OnboardingScreen(true), {AppRoutes::onboardingScreen, {}},
                             [](const Route*) { return false; });
}

void TandrelPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
    // The header's backdrop: a warm glow behind the greeting fading into the page.
    const int headerHeight = m_tiles->isVisible() ? m_tiles->geometry().bottom() + 24 : 190;
    QLinearGradient glow(0, 0, width(), headerHeight);
    glow.setColorAt(0, QColor::fromRgba(0xFF2A2240));
    glow.setColorAt(0.65, QColor::fromRgba(0xFF3A2438));
    glow.setColorAt(1, QColor::fromRgba(0xFF5A2A2E));
    p.fillRect(QRect(0, 0, width(), headerHeight), glow);
    // The last 40 pixels of the backdrop fade from a transparent tint into the page colour, hiding
    // the gradient's lower edge.
    QLinearGradient fade(0, headerHeight - 40, 0, headerHeight);
    fade.setColorAt(0, QColor(0x1E, 0x19, 0x2C, 0));
    fade.setColorAt(1, ColorConstant::gray900);
    p.fillRect(QRect(0, headerHeight - 40, width(), 40), fade);
}
