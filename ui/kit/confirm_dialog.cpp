/*
 * Builds a light, rounded question dialog and routes its two taps. Title and message sit above a
 * rule. The bottom bar is a stacked layout: its first page holds Cancel and Confirm side by side,
 * and its second holds a spinner. show pushes the dialog through Dialogs::showDialog, and cancel
 * closes its route with false. confirm may switch to the spinner page before calling onConfirm,
 * which is left to close the dialog; while the spinner shows, m_inProgress makes both taps do
 * nothing.
 */
#include "ui/kit/confirm_dialog.h"

#include "ui/kit/app_style.h"
#include "ui/kit/color_constant.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/progress_indicator.h"
#include "ui/kit/safe_tap_gesture_detector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
const QColor kInk = QColor::fromRgba(0xFF1E192C);
const QColor kRule = QColor(0x1E, 0x19, 0x2C, 0x33);

// A one-pixel line across or down its layout; autoFillBackground is needed for the palette's
// Window colour to be painted at all.
QWidget* rule(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, kRule);
    line->setPalette(p);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}
} // namespace

ConfirmDialog::ConfirmDialog(ConfirmDialogConfig config, QWidget* parent)
    : QWidget(parent)
    , m_config(std::move(config))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    setObjectName("confirmDialog");
    auto* panel = new RoundedPanel(QColor::fromRgba(0xFFF1F0F1), 24, this);
    outer->addWidget(panel);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(0);
    auto* title = makeText(m_config.title, TextStyle{kInk, 18, 500}, panel, Qt::AlignCenter, true);
    title->setContentsMargins(20, 0, 20, 8);
    column->addWidget(title);
    auto* message = makeText(m_config.message, TextStyle{kInk, 14, 400}, panel, Qt::AlignCenter, true);
    message->setContentsMargins(20, 0, 20, 20);
    column->addWidget(message);
    column->addWidget(rule(Qt::Horizontal, panel));

    auto* bottom = new QWidget(panel);
    bottom->setFixedHeight(52);
    // Page order matters: confirm selects index 1, so the buttons page must be added first and the
    // progress page second.
    m_bottom = new QStackedLayout(bottom);

    auto* buttons = new QWidget(bottom);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* cancelLabel = makeText(m_config.cancelLabel, TextStyle{kInk, 14, 400}, nullptr, Qt::AlignCenter);
    auto* cancelTap = new SafeTapGestureDetector(cancelLabel, std::function<void()>([this] { cancel(); }), 300, buttons);
    cancelTap->setObjectName("confirmDialogCancel");
    row->addWidget(cancelTap, 1);
    row->addWidget(rule(Qt::Vertical, buttons));
    auto* confirmLabel = makeText(m_config.confirmLabel, TextStyle{DSColors::tandrelRedAtention, 14, 400}, nullptr, Qt::AlignCenter);
    auto* confirmTap = new SafeTapGestureDetector(confirmLabel, std::function<void()>([this] { confirm(); }), 300, buttons);
    confirmTap->setObjectName("confirmDialogConfirm");
    row->addWidget(confirmTap, 1);
    m_bottom->addWidget(buttons);

    auto* progress = new QWidget(bottom);
    auto* progressRow = new QHBoxLayout(progress);
    auto* spinner = new CircularProgressIndicator(QColor::fromRgba(0xFFEF5228), Qt::transparent, 3, progress);
    spinner->setFixedSize(24, 24);
    progressRow->addWidget(spinner, 0, Qt::AlignCenter);
    m_bottom->addWidget(progress);
    column->addWidget(bottom);
}

ConfirmDialog* ConfirmDialog::show(QWidget* context, ConfirmDialogConfig config)
{
    auto* dialog = new ConfirmDialog(std::move(config));
    // The guard turns null if the dialog is destroyed before show returns, so the caller gets null
    // rather than a dangling pointer.
    QPointer<ConfirmDialog> guard(dialog);
    PopupOptions options;
    options.maxWidth = 320;
    // Read from the dialog, because the config has already been moved into it.
    options.barrierDismissible = dialog->m_config.barrierDismissible;
    if (!Dialogs::showDialog(context, dialog, options))
        return nullptr;
    return guard;
}

void ConfirmDialog::dismiss(const QVariant& result)
{
    Navigator::closeRouteOf(this, result);
}

void ConfirmDialog::cancel()
{
    // Ignored while in progress, so a call to cancel cannot end the dialog under a pending
    // confirm.
    if (m_inProgress)
        return;
    dismiss(false);
}

void ConfirmDialog::confirm()
{
    if (m_inProgress)
        return;
    // Without showProgressAfterConfirm, m_inProgress stays false, so each further confirm calls
    // onConfirm again.
    if (m_config.showProgressAfterConfirm) {
        m_inProgress = true;
        m_bottom->setCurrentIndex(1);
    }
    if (m_config.onConfirm)
        m_config.onConfirm(*this);
}
