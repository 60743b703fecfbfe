#pragma once

#include "platform/toast_types.h"

#include <QString>

#include <functional>

// The desktop toast facility: D-Bus notifications on Linux, the tray's messages on Windows.
// Extra data travels as JSON text and stays in this process; an empty text means none.
class ToastService {
public:
    struct Handlers {
        std::function<void(const QString& extraJson)> onClick;
        std::function<void(ToastCloseReason reason, const QString& extraJson)> onClose;
    };

    virtual ~ToastService() = default;

    // Registers the program under `appId`; the handlers get the extra data of the toast.
    virtual void setup(const QString& appId, Handlers handlers) = 0;
    // Raises a toast without waiting for the facility.
    virtual void show(const QString& title, const QString& body, const QString& extraJson = {}) = 0;

    // The facility start-up installed; null before that.
    static ToastService* instance();
    static void setInstance(ToastService* service);
};
