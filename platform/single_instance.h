#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One program per data folder. The first start holds a lock on a file in the folder and
// listens on a local socket named after the folder; a later start with the same folder asks the
// first to show its window and ends. Programs with separate data folders run side by side.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim { first, handedOver };
    // `first`: this process owns the folder and listens for later starts. `handedOver`: another
    // process owns it and was asked to show its window. Throws std::runtime_error when the
    // owner neither answers nor lets go of the lock.
    Claim claim();

    QString socketName() const { return m_socketName; }

signals:
    // A later start asked for the window.
    void activationRequested();

private:
    void listen();
    bool askOwnerToShow(int timeoutMs);

    bool tryLock();

    QString m_dataFolder;
    QString m_socketName;
#ifdef Q_OS_WIN
    QLockFile m_lock;
#else
    QString m_lockPath;
    int m_lockFd = -1;
#endif
    QLocalServer* m_server = nullptr;
};
