/*
 * Keeps the facility set by setInstance; instance() is null until then.
 */
#include "platform/toast_service.h"

namespace {
ToastService* installed = nullptr;
}

ToastService* ToastService::instance()
{
    return installed;
}

void ToastService::setInstance(ToastService* service)
{
    installed = service;
}
