#pragma once

#include "platform/toast_service.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

// Toasts as messages of the tray icon (the Windows notification area raises them as toasts).
// The facility reports clicks only: a toast that closes unclicked is never reported.
class TrayToastService : public QObject, public ToastService {
    Q_OBJECT
public:
    explicit TrayToastService(QSystemTrayIcon* tray, QObject* parent = nullptr);

    void setup(const QString& appId, Handlers handlers) override;
    void show(const QString& title, const QString& body, const QString& extraJson = {}) override;

private:
    QPointer<QSystemTrayIcon> m_tray;
    Handlers m_handlers;
    // The tray shows one message at a time: a click belongs to the last one raised.
    QString m_lastExtra;
};
