/*
 * Every entry point here finishes at once: stopServers reports true and the others return without
 * doing any work.
 */
#include "core/membership/events_seam.h"

namespace EventsSeam {

QCoro::Task<> startServer()
{
    co_return;
}

QCoro::Task<bool> stopServers()
{
    co_return true;
}

QCoro::Task<> getEventList()
{
    co_return;
}

QCoro::Task<> updateAllDevicesToken()
{
    co_return;
}

} // namespace EventsSeam
