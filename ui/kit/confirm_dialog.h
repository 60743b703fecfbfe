#pragma once

#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ConfirmDialog;
class QStackedLayout;

struct ConfirmDialogConfig {
    // Called on confirm; closing the dialog is left to it (ConfirmDialog::dismiss).
    std::function<void(ConfirmDialog& dialog)> onConfirm;
    QString title;
    QString message;
    // Replace the buttons by a spinner once confirmed.
    bool showProgressAfterConfirm = false;
    QString confirmLabel;
    QString cancelLabel;
    // Tapping beside it or Escape closes it (with no result).
    bool barrierDismissible = true;
};

// The light, rounded question dialog: cancel closes it with false, confirm calls onConfirm.
class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    explicit ConfirmDialog(ConfirmDialogConfig config, QWidget* parent = nullptr);

    // Opens it over the root navigator; null when there is none.
    static ConfirmDialog* show(QWidget* context, ConfirmDialogConfig config);

    // Closes the dialog with `result` (the route's result).
    void dismiss(const QVariant& result = true);
    bool isInProgress() const { return m_inProgress; }

    void cancel();
    void confirm();

private:
    ConfirmDialogConfig m_config;
    QStackedLayout* m_bottom = nullptr;
    bool m_inProgress = false;
};
