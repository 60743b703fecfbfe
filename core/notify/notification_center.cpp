/*
 * Keeps subscriptions as a list of channels, each holding its observers' callbacks, found by
 * linear search on the name. subscribe adds or replaces an observer's callback and, on that
 * observer's first subscription anywhere, ties its destroyed signal to unsubscribe. post queues
 * one call per subscriber, bound to the observer so Qt drops it once the observer is gone.
 */
#include "core/notify/notification_center.h"

#include <QPointer>
#include <QTimer>

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

std::vector<NotificationCenter::Subscription>* NotificationCenter::find(const QString& channel)
{
    for (auto& [name, subs] : m_channels)
        if (name == channel)
            return &subs;
    return nullptr;
}

const std::vector<NotificationCenter::Subscription>* NotificationCenter::find(const QString& channel) const
{
    // Shares the non-const search, which only reads m_channels.
    return const_cast<NotificationCenter*>(this)->find(channel);
}

void NotificationCenter::subscribe(const QString& channel, QObject* observer, Callback onNotification)
{
    auto* subs = find(channel);
    if (!subs) {
        m_channels.emplace_back(channel, std::vector<Subscription>{});
        // Taken from back() after emplace_back, since the append can relocate every existing
        // channel entry and any pointer into one.
        subs = &m_channels.back().second;
    }
    for (auto& s : *subs) {
        if (s.observer == observer) {
            s.callback = std::move(onNotification);
            return;
        }
    }
    // The destroyed connection is made only when the observer has no subscription in any channel
    // yet, so each observer gets one connection.
    bool known = false;
    for (const auto& [name, list] : m_channels)
        for (const auto& s : list)
            known = known || s.observer == observer;
    if (!known)
        connect(observer, &QObject::destroyed, this, [this, observer] { unsubscribe(observer); });
    subs->push_back({observer, std::move(onNotification)});
}

void NotificationCenter::post(const QString& channel, std::any options)
{
    const auto* subs = find(channel);
    if (!subs)
        return;
    // Callbacks are taken now: an observer that unsubscribes before its task runs still gets
    // this one, but one that is destroyed does not.
    for (const auto& s : *subs) {
        QMetaObject::invokeMethod(
            s.observer, [callback = s.callback, options] { callback(options); }, Qt::QueuedConnection);
    }
}

void NotificationCenter::unsubscribe(QObject* observer)
{
    for (auto& [name, subs] : m_channels)
        std::erase_if(subs, [observer](const Subscription& s) { return s.observer == observer; });
    // Also drops the destroyed connection, so a later subscribe by the same observer finds it
    // unknown and connects again.
    disconnect(observer, &QObject::destroyed, this, nullptr);
}

bool NotificationCenter::hasObservers(const QString& channel) const
{
    const auto* subs = find(channel);
    return subs && !subs->empty();
}
