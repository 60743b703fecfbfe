/*
 * Builds the pairing screen: an app bar with a back button above a stacked layout of three views
 * (failed, loading and pairing). The controller's changed signal triggers redraw, which picks the
 * view to show. redraw checks failure before loading, so a failed controller always shows the
 * retry view. Otherwise, when the controller is not loading, redraw fills in the QR code, the text
 * code and the countdown. The controller starts on the next event-loop pass after construction.
 * Back, from the button or the Escape key, leaves at once while loading or failed, and asks for
 * confirmation while a code is shown.
 */
#include "ui/screens/pairing/add_tandrel_qr_code_screen.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/elements.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/qr_code_view.h"
#include "ui/kit/screen_frame.h"
#include "ui/navigation/navigator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

AddTandrelQrCodeScreen::AddTandrelQrCodeScreen(std::function<void()> onJoined, QWidget* parent)
    : QWidget(parent)
    , m_controller(new AddTandrelQrCodeController(std::move(onJoined), this))
{
    setObjectName("addTandrelQrCodeScreen");
    // StrongFocus lets showEvent give the screen focus, so Escape reaches keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    markScreenFrame(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* back = new IconButton(QStringLiteral("arrow_back"), QColor::fromRgba(0xFFF79957));
    back->setObjectName("pairingBackButton");
    connect(back, &QAbstractButton::clicked, this, &AddTandrelQrCodeScreen::onBack);
    column->addWidget(Elements::getStandardAppBar(back, QStringLiteral("Join Tandrel")));

    auto* body = new QWidget(this);
    m_states = new QStackedLayout(body);
    // The stack shows views by widget pointer in redraw and shownState, not by index, so the order
    // they are added in does not matter.
    m_failedView = buildFailedView();
    m_loadingView = buildLoadingView();
    m_pairingView = buildPairingView();
    m_states->addWidget(m_failedView);
    m_states->addWidget(m_loadingView);
    m_states->addWidget(m_pairingView);
    column->addWidget(body, 1);

    connect(m_controller, &AddTandrelQrCodeController::changed, this, &AddTandrelQrCodeScreen::redraw);
    // Shows the state the controller starts in before any changed signal arrives.
    redraw();
    // Deferred to the event loop, so the screen is built and pushed before registration starts.
    // With m_controller as context, the call is dropped if the controller is destroyed first.
    QTimer::singleShot(0, m_controller, [controller = m_controller] { controller->_startTimer(); });
}

QWidget* AddTandrelQrCodeScreen::buildFailedView()
{
    // Created without a parent; adding it to the stacked layout reparents it to the body widget.
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 40);
    column->addStretch(1);
    column->addWidget(makeText(QStringLiteral("Failed to communicate with Tandrel Network."),
                               TextStyle{ColorConstant::gray200, 18, 600}, view, Qt::AlignCenter, true));
    column->addSpacing(12);
    column->addWidget(makeText(QStringLiteral("Please check your internet connection and try again."),
                               TextStyle{ColorConstant::gray20099, 14, 400}, view, Qt::AlignCenter, true));
    column->addStretch(1);
    auto* retry = Elements::tandrelButton(QStringLiteral("Try Again"), this, true, true,
                                          [this] { m_controller->_tryAgain(); });
    retry->setObjectName("tryAgainButton");
    column->addWidget(retry, 0, Qt::AlignHCenter);
    return view;
}

QWidget* AddTandrelQrCodeScreen::buildLoadingView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* spinner = new CircularProgressIndicator(ColorConstant::deepOrange300, Qt::transparent, 4, view);
    spinner->setFixedSize(36, 36);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(makeText(QStringLiteral("Validating connection..."), TextStyle{ColorConstant::gray200, 14, 500}, view,
                               Qt::AlignCenter));
    column->addStretch(1);
    return view;
}

QWidget* AddTandrelQrCodeScreen::buildPairingView()
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the scroll area and its content transparent, so the screen's dark fill shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 24, 20, 24);
    column->setSpacing(0);

    column->addWidget(makeText(QStringLiteral("Pair Device"), AppStyle::txtMontserratRomanBold25(), view));
    column->addSpacing(12);
    column->addWidget(makeText(QStringLiteral("Present the QR code to the Tandrel Owner and ask him to scan it or enter the "
                                              "12-digit code to add this device to his/her Tandrel Network."),
                               AppStyle::txtParagraph(), view, Qt::AlignLeft | Qt::AlignTop, true));
    column->addSpacing(24);

    auto* card = new RoundedPanel(Qt::white, 8, view);
    card->setObjectName("qrCard");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(4, 4, 4, 4);
    m_qr = new QrCodeView(kQrSide, card);
    m_qr->setObjectName("qrCode");
    m_qr->setEmbeddedImage(QStringLiteral("assets/images/icon-qrcode-black.png"));
    cardLayout->addWidget(m_qr);
    // The card is the QR side plus the 4-pixel margin on each side: 250 + 8 = 258.
    card->setFixedSize(kQrSide + 8, kQrSide + 8);
    column->addWidget(card, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    column->addWidget(makeText(QStringLiteral("Code (case sensitive):"), AppStyle::txtMontserratRomanSemiBold13Gray20099(),
                               view, Qt::AlignCenter));
    column->addSpacing(8);
    // Left empty here; redraw fills it from the controller.
    m_code = makeText(QString(), DSStyles::codeStyle(), view, Qt::AlignCenter);
    m_code->setObjectName("pairingCode");
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_code);
    column->addSpacing(20);
    m_countdown = makeText(QString(), AppStyle::txtMontserratRomanSemiBold13Gray200(), view, Qt::AlignCenter);
    m_countdown->setObjectName("pairingCountdown");
    // Rich text so that redraw can show the countdown number in bold.
    m_countdown->setTextFormat(Qt::RichText);
    column->addWidget(m_countdown);
    column->addStretch(1);
    scroll->setWidget(view);
    return scroll;
}

QString AddTandrelQrCodeScreen::shownState() const
{
    if (m_states->currentWidget() == m_failedView)
        return QStringLiteral("failed");
    if (m_states->currentWidget() == m_loadingView)
        return QStringLiteral("loading");
    return QStringLiteral("pairing");
}

void AddTandrelQrCodeScreen::redraw()
{
    // Failure is checked before loading, because the failed view must win whenever both flags
    // could be read.
    if (m_controller->hasFailed()) {
        m_states->setCurrentWidget(m_failedView);
        return;
    }
    if (m_controller->isLoading()) {
        m_states->setCurrentWidget(m_loadingView);
        return;
    }
    m_qr->setData(m_controller->qrText().value_or(QString()));
    // Shows "0" while the controller has no code.
    m_code->setText(m_controller->code().value_or(QStringLiteral("0")));
    m_countdown->setText(QStringLiteral("Pairing codes refresh in: <b>%1</b>").arg(m_controller->countdown()));
    m_states->setCurrentWidget(m_pairingView);
}

void AddTandrelQrCodeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Escape means back.
    setFocus(Qt::OtherFocusReason);
}

void AddTandrelQrCodeScreen::onBack()
{
    // While loading or failed no code is on screen, so the screen closes without asking.
    if (m_controller->isLoading() || m_controller->hasFailed()) {
        Navigator::closeRouteOf(this);
        return;
    }
    ConfirmDialogConfig config;
    config.title = QStringLiteral("Exit Join Process?");
    config.message = QStringLiteral("If you leave this screen, you'll exit the process of joining the Tandrel Network.\n"
                                  "You could restart the process later if you wish to join.");
    config.confirmLabel = QStringLiteral("Confirm");
    config.cancelLabel = QStringLiteral("Cancel");
    QPointer<AddTandrelQrCodeScreen> self(this);
    // The dialog is dismissed first. The screen may have been destroyed while the dialog was open,
    // so the guarded pointer is checked before closing its route.
    config.onConfirm = [self](ConfirmDialog& dialog) {
        dialog.dismiss(true);
        if (self)
            Navigator::closeRouteOf(self);
    };
    ConfirmDialog::show(this, config);
}

void AddTandrelQrCodeScreen::keyPressEvent(QKeyEvent* event)
{
    // Escape is accepted so that it does not reach parent widgets, then acts as the back action.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        onBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AddTandrelQrCodeScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // An opaque fill, so the full-screen dialog covers whatever lies beneath it.
    p.fillRect(rect(), ColorConstant::gray900);
}
