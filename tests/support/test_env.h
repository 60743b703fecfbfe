#pragma once

#include "core/crypto/rsa_key.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private home for one test: XDG data/config folders in a temporary directory, the store
// key in a file (no keyring), the data folder, log and store set up as start-up does.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();

    QString root() const { return m_dir.path(); }
    QString dataFolder() const { return m_dataFolder; }

    // Opens the store as start-up does (key from the OS layer, the box in the data folder).
    void openStore();
    // Waits until every write so far is on disk, then closes the store.
    void closeStore();
    // Resets the process-wide state between cases.
    static void resetState();

private:
    QTemporaryDir m_dir;
    QString m_dataFolder;
};

// Stores this device's RSA pair as a first start does; `cached`: AppState holds it too, as
// after its first use in a process.
void storeDeviceRsaKeys(const RsaKeyPair& pair, bool cached = true);

// The log file's text once every queued line is written.
QString loggedText();

// Ends the whole test executable as skipped: exit code 77, which CTest reports as skipped
// (SKIP_RETURN_CODE), where QSKIP in initTestCase would count as passed.
[[noreturn]] void skipWholeTest(const QString& reason);
// In CI (CI=true) everything a test needs is installed: a skip there is a failure.
bool runningInCi();

// Notifications are delivered in post order: this returns once one posted now has arrived, so
// every earlier one has been delivered or dropped. Checks that something was not notified
// come after this, never after a pause.
void waitForEarlierNotifications();

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns the condition.
template <typename F>
bool waitUntil(F condition, int timeoutMs = 5000);

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <typename F>
bool waitUntil(F condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
