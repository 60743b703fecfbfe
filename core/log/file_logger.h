#pragma once

#include "core/common/progress_gate.h"

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <exception>
#include <memory>

// The application's one log file, "logs.txt" in the data folder. Entries are written by a
// worker thread in call order; a failing write drops that entry and later ones are still tried.
class FileLogger : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 5'242'880;
    static constexpr auto kFileName = "logs.txt";

    static FileLogger& instance();

    // Entries logged before a folder is set go to the console only.
    void setFolder(const QString& folder);
    QString filePath() const;

    // Completes when the entry is on disk (or its write failed).
    static QCoro::Task<> log(const QString& message);
    // Queues an entry without waiting; returns its sequence number.
    quint64 post(const QString& message);
    // Completes once every entry posted so far has been handled.
    QCoro::Task<> drain();
    // At exit: writes what is still queued and stops the writer; later entries go nowhere.
    void shutdown();

    ~FileLogger() override;

signals:
    void written(quint64 sequence);

private:
    FileLogger();
    struct Worker;
    std::unique_ptr<Worker> m_worker;
    quint64 m_posted = 0;
    ProgressGate m_written;
};

namespace Utils {
// Writes one line to the log without waiting.
void log(const QString& message);
void log(const std::exception& error);
// Development diagnostics: the console in development builds, nothing in release builds.
void debugLog(const QString& message);
} // namespace Utils
