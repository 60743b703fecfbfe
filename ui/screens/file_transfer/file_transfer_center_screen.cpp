#include "ui/screens/file_transfer/file_transfer_center_screen.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/elements.h"
#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"
#include "ui/screens/file_transfer/transfer_request_list.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

FileTransferCenterScreen* FileTransferCenterScreen::fromRoute(const RouteSettings& settings)
{
    return new FileTransferCenterScreen(settings.arguments.toMap().value(QStringLiteral("showBackButton")).toBool());
}

FileTransferCenterScreen::FileTransferCenterScreen(bool showBackButton, QWidget* parent)
    : QWidget(parent)
    , m_controller(new FileTransferCenterController(showBackButton, this))
{
    setObjectName("fileTransferCenterScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* back = nullptr;
    if (showBackButton) {
        back = Elements::backButtonWithIcon(this);
        back->setObjectName("centreBackButton");
    }
    column->addWidget(Elements::getStandardAppBar(back, QStringLiteral("Files Transfer")));

    auto* stateBox = new QWidget(this);
    m_states = new QStackedLayout(stateBox);
    m_emptyView = new QWidget;
    auto* empty = new QVBoxLayout(m_emptyView);
    auto* emptyText = makeText(FileTransferCenterController::emptyText, AppStyle::txtParagraph(), m_emptyView, Qt::AlignCenter);
    emptyText->setObjectName("centreEmptyText");
    empty->addWidget(emptyText, 1);
    m_states->addWidget(m_emptyView);

    m_list = new TransferRequestListView;
    m_states->addWidget(m_list);
    column->addWidget(stateBox, 1);

    connect(m_list, &TransferRequestListView::buttonTapped, this, &FileTransferCenterScreen::answer);
    connect(m_controller, &FileTransferCenterController::changed, this, &FileTransferCenterScreen::redraw);
    connect(m_controller, &FileTransferCenterController::openReceiver, this, &FileTransferCenterScreen::openReceiver);
    m_controller->reload();
}

bool FileTransferCenterScreen::isEmptyShown() const
{
    return m_states->currentWidget() == m_emptyView;
}

void FileTransferCenterScreen::redraw()
{
    const auto& cards = m_controller->cards();
    m_list->setCards(cards);
    m_states->setCurrentWidget(cards.isEmpty() ? m_emptyView : static_cast<QWidget*>(m_list));
}

void FileTransferCenterScreen::answer(std::shared_ptr<DirectFileTransferEventModel> request,
                                      TransferRequestListView::Button button)
{
    // The card's place now: the list may have changed since the tap.
    const auto& cards = m_controller->cards();
    int index = -1;
    for (int i = 0; i < cards.size() && index < 0; ++i)
        if (cards[i].request == request)
            index = i;
    if (index < 0)
        return;
    switch (button) {
    case TransferRequestListView::Button::accept:
        m_controller->accept(index);
        break;
    case TransferRequestListView::Button::decline:
        m_controller->decline(index);
        break;
    case TransferRequestListView::Button::dismiss:
        m_controller->dismiss(index);
        break;
    case TransferRequestListView::Button::none:
        break;
    }
}

void FileTransferCenterScreen::openReceiver(std::shared_ptr<DirectFileTransferEventModel> request)
{
    Navigator* nav = containerContext ? Navigator::of(containerContext) : nullptr;
    if (!nav)
        nav = Navigator::of(this);
    if (!nav)
        return;
    Route* route = nav->pushNamed(FileTransferReceiverScreen::routeName, QVariant::fromValue(request));
    if (!route)
        return;
    // Queued: a navigator that is being destroyed finishes its routes too, and the centre must
    // not rebuild its cards while the window around it goes away.
    connect(route, &Route::finished, m_controller, &FileTransferCenterController::reloadSoon, Qt::QueuedConnection);
}

void FileTransferCenterScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
