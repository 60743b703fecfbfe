#pragma once

#include <QObject>
#include <QString>

#include <any>
#include <functional>
#include <utility>
#include <vector>

// In-process publish/subscribe by notification name. Delivery always goes through the
// event loop: post() never calls a subscriber before it returns.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::any& options)>;

    static NotificationCenter& shared();

    // One callback per observer and name; subscribing again replaces it. An observer that is
    // destroyed is forgotten, so a screen that forgets to unsubscribe cannot be called dead.
    void subscribe(const QString& channel, QObject* observer, Callback onNotification);
    void post(const QString& channel, std::any options = {});
    void unsubscribe(QObject* observer);

    bool hasObservers(const QString& channel) const;

private:
    struct Subscription {
        QObject* observer;
        Callback callback;
    };
    // Both levels keep insertion order.
    std::vector<std::pair<QString, std::vector<Subscription>>> m_channels;
    std::vector<Subscription>* find(const QString& channel);
    const std::vector<Subscription>* find(const QString& channel) const;
};
