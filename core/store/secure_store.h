#pragma once

#include "core/common/progress_gate.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <memory>
#include <optional>

// The one key-value box of the application, kept in SQLite with every value sealed.
// The in-memory map is the truth for readers; writes go to a writer thread that commits
// them in order, so a read right after a write sees it and the UI thread never waits on disk.
class ValueSealer;

class SecureStore : public QObject {
    Q_OBJECT
public:
    static constexpr auto kFileName = "tandrel.db";

    struct Opened {
        std::unique_ptr<SecureStore> store;
        QString problem;  // why the earlier file could not be used; empty when it was fine
        QString setAside; // where that earlier file now lies
    };

    // Opens the box in `folder`, sealed under the 32-byte `key`. A file that is corrupt or
    // was sealed under another key is renamed aside (never deleted) and an empty box replaces it.
    static QCoro::Task<Opened> open(QString folder, QByteArray key);

    ~SecureStore() override;

    std::optional<QString> value(const QString& storedKey) const;
    // The value as held (UTF-8), shared rather than copied: for telling cheaply whether a
    // large value is still the one read before.
    std::optional<QByteArray> valueUtf8(const QString& storedKey) const;
    void insert(const QString& storedKey, const QString& value);
    void remove(const QString& storedKey);
    QStringList keys() const;
    qsizetype size() const { return m_entries.size(); }
    QString filePath() const { return m_filePath; }

    // Writes are numbered from 1 in call order; flushedSequence() is the last one committed.
    quint64 queuedSequence() const { return m_queued; }
    quint64 flushedSequence() const { return m_flushed.value(); }
    // Completes once every write queued before the call is committed to the file.
    QCoro::Task<> flush();
    // Committed writes are copied from the write-ahead log into the file in the background;
    // true while that is asked for or running (benchmarks wait for it to count its cost).
    bool checkpointing() const;

signals:
    void flushed(quint64 sequence);
    void writeFailed(const QString& error);

private:
    struct Writer;
    struct Op {
        quint64 sequence;
        QByteArray key;                  // UTF-8
        std::optional<QByteArray> value; // UTF-8; none: remove the key
        QByteArray sealed;               // the value sealed already; empty: the writer seals it
    };
    SecureStore(QString filePath, QHash<QString, QByteArray> entries, std::unique_ptr<Writer> writer, QByteArray key);
    void enqueue(const QString& storedKey, std::optional<QByteArray> value);
    void submit();
    void timerEvent(QTimerEvent* event) override;
    void onFlushed(quint64 sequence);

    QString m_filePath;
    // UTF-8: the values are mostly base64 and JSON texts (lists of a whole network among them),
    // which take twice the room as QString.
    QHash<QString, QByteArray> m_entries;
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<ValueSealer> m_sealer; // this thread's, for small values
    QBasicTimer m_submitTimer; // runs while writes of this turn wait to be marked for commit
    quint64 m_queued = 0;
    quint64 m_turnEnd = 0; // the last write marked for commit
    ProgressGate m_flushed;
};
