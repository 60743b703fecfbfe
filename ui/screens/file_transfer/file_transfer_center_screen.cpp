#include "ui/screens/file_transfer/file_transfer_center_screen.h"

#include "ui/kit/animated_button.h"
#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/ds_effects.h"
#include "ui/kit/elements.h"
#include "ui/screens/file_transfer/file_transfer_receiver_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The card's buttons: filled for the main answer, outlined for the others.
AnimatedButton* cardButton(const QString& text, bool filled, int width, std::function<void()> onPressed)
{
    AnimatedButtonConfig config;
    config.text = text;
    config.textSize = 13;
    config.height = 40;
    config.width = width;
    config.cornerRadius = 40;
    config.buttonTextColor = Qt::white;
    config.gradientColors = filled ? QList<QColor>{ColorConstant::orange80, ColorConstant::orange50}
                                   : QList<QColor>{DSColors::darkBlueAt40Percent, DSColors::darkBlueAt40Percent};
    config.border = ButtonBorder{1, filled ? QColor(Qt::transparent) : QColor(Qt::white)};
    config.boxShadow = DSEffects::noShadow;
    config.onPressed = std::move(onPressed);
    return new AnimatedButton(config);
}

} // namespace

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

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_listView = scroll;
    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(16, 16, 16, 16);
    m_cardsBox = new QWidget(content);
    m_cards = new QVBoxLayout(m_cardsBox);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(12);
    body->addWidget(m_cardsBox);
    body->addStretch(1);
    scroll->setWidget(content);
    m_states->addWidget(m_listView);
    column->addWidget(stateBox, 1);

    connect(m_controller, &FileTransferCenterController::changed, this, &FileTransferCenterScreen::redraw);
    connect(m_controller, &FileTransferCenterController::openReceiver, this, &FileTransferCenterScreen::openReceiver);
    m_controller->reload();
}

bool FileTransferCenterScreen::isEmptyShown() const
{
    return m_states->currentWidget() == m_emptyView;
}

QList<QWidget*> FileTransferCenterScreen::cards() const
{
    QList<QWidget*> cards;
    for (int i = 0; i < m_cards->count(); ++i)
        if (QWidget* w = m_cards->itemAt(i)->widget())
            cards.append(w);
    return cards;
}

void FileTransferCenterScreen::redraw()
{
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto& cards = m_controller->cards();
    m_states->setCurrentWidget(cards.isEmpty() ? m_emptyView : m_listView);
    const int buttonsWidth = std::max(200, width() - 64);
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const auto& card = cards[i];
        auto* panel = new RoundedPanel(DSColors::appBarBackground, 12, m_cardsBox);
        panel->setObjectName("transferRequestCard");
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(16, 14, 16, 16);
        column->setSpacing(8);
        if (!card.date.isEmpty()) {
            auto* date = makeText(card.date, TextStyle{ColorConstant::gray20099, 12, 400}, panel);
            date->setObjectName("requestDate");
            column->addWidget(date);
        }
        auto* message = makeText(card.message, AppStyle::txtParagraph(), panel, Qt::AlignLeft | Qt::AlignTop, true);
        message->setObjectName("requestMessage");
        column->addWidget(message);
        const int index = int(i);
        QPointer<FileTransferCenterController> controller(m_controller);
        // Answers run after the tap's own handling: they rebuild these very cards.
        const auto later = [controller](void (FileTransferCenterController::*answer)(int), int at) {
            return [controller, answer, at] {
                QTimer::singleShot(0, controller, [controller, answer, at] {
                    if (controller)
                        (controller->*answer)(at);
                });
            };
        };
        if (card.buttons == FileTransferCenterController::Buttons::acceptDecline) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* accept = cardButton(QStringLiteral("Accept"), true, (buttonsWidth - 12) / 2,
                                      later(&FileTransferCenterController::accept, index));
            accept->setObjectName("acceptButton");
            auto* decline = cardButton(QStringLiteral("Decline"), false, (buttonsWidth - 12) / 2,
                                       later(&FileTransferCenterController::decline, index));
            decline->setObjectName("declineButton");
            row->addWidget(accept);
            row->addWidget(decline);
            column->addLayout(row);
        } else if (card.buttons == FileTransferCenterController::Buttons::dismiss) {
            auto* dismiss = cardButton(QStringLiteral("Dismiss"), false, buttonsWidth,
                                       later(&FileTransferCenterController::dismiss, index));
            dismiss->setObjectName("dismissButton");
            column->addWidget(dismiss, 0, Qt::AlignHCenter);
        }
        m_cards->addWidget(panel);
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
    connect(route, &Route::finished, m_controller, &FileTransferCenterController::reload, Qt::QueuedConnection);
}

void FileTransferCenterScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ColorConstant::gray900);
}
