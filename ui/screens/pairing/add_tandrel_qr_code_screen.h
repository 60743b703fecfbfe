#pragma once

#include "core/membership/add_tandrel_qr_code_controller.h"

#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;
class QrCodeView;

// The pairing screen, opened as a full-screen dialog: the code as text and QR code with its
// countdown, "Validating connection..." while a code is first registered, or the failed state
// with "Try Again". Leaving it stops its timer.
class AddTandrelQrCodeScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("/add_tandrel_qr_code_screen");
    static constexpr int kQrSide = 250;

    // `onJoined` runs once this device has joined a network.
    explicit AddTandrelQrCodeScreen(std::function<void()> onJoined, QWidget* parent = nullptr);

    AddTandrelQrCodeController* controller() const { return m_controller; }
    QrCodeView* qrCodeView() const { return m_qr; }
    // Which of the three states is shown: "failed", "loading" or "pairing".
    QString shownState() const;

    // The back action: closes at once while loading or failed, else asks first.
    void onBack();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    QWidget* buildFailedView();
    QWidget* buildLoadingView();
    QWidget* buildPairingView();

    AddTandrelQrCodeController* m_controller;
    QStackedLayout* m_states;
    QWidget* m_failedView;
    QWidget* m_loadingView;
    QWidget* m_pairingView;
    QrCodeView* m_qr = nullptr;
    QLabel* m_code = nullptr;
    QLabel* m_countdown = nullptr;
};
