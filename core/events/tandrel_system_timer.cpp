#include "core/events/tandrel_system_timer.h"

#include "core/api/api_caller.h"
#include "core/events/event_seams.h"
#include "core/events/tandrel_event_processor.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"

#include <QTimer>

TandrelSystemTimer& TandrelSystemTimer::instance()
{
    if (!_instance)
        _instance = new TandrelSystemTimer; // lives as long as the process
    return *_instance;
}

void TandrelSystemTimer::startTimer()
{
    TandrelSystemTimer& self = instance();
    if (self.m_timer && self.m_timer->isActive())
        return;
    if (!self.m_timer) {
        self.m_timer = new QTimer(&self);
        connect(self.m_timer, &QTimer::timeout, &self, [] { (void)_onTimerTick(); });
    }
    self.m_timer->start(intervalMs);
}

bool TandrelSystemTimer::isActive() { return _instance && _instance->m_timer && _instance->m_timer->isActive(); }

QCoro::Task<> TandrelSystemTimer::_onTimerTick()
{
    if (AppState::userCurrentTandrel()) {
        (void)TandrelEventProcessor::getEventList();
        try {
            // SEAM(groups): GroupUtils::refreshAllGroupsFromApi() once that code is on this branch.
            if (EventSeams::refreshAllGroupsFromApi)
                co_await EventSeams::refreshAllGroupsFromApi();
        } catch (const std::exception& e) {
            Utils::log("refreshAllGroupsFromApi error: " + errorText(e));
        }
    }
    // Its own step: a slow public server must not hold up the log line or the next tick.
    (void)ApiCaller::shared().deviceExistsInCurrentTandrel();
    Utils::log("Get events from timer");
}
