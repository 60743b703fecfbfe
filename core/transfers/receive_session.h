#pragma once

#include "core/records/device.h"
#include "core/transfers/direct_file_transfer_event_model.h"
#include "core/transfers/direct_file_transfer_model.h"
#include "core/transfers/transfer_rate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace FileTransferUtils {
class DownloadControl;
}

// The receiving of one accepted transfer request: it tells the sender the request was
// accepted, downloads every offered file (at most five at once) into a folder of its own
// (tmp/receive/<session>/<n>/, named by getSafeLocalFileName, never by peer text), reports
// each file's progress and the outcome to the sender, and saves completed files where the
// user chooses without ever replacing a file. Downloads go on when the screen that showed
// them closes; the session deletes itself (and its folder) once they ended and no screen is
// attached. One session per request: accepting it again finds the running one.
class FileTransferReceiveSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxParallelDownloads = 5;
    static constexpr int kRateTickMs = 500;
    // A moving file's steps redraw the screens at most this often; its start and end at once.
    static constexpr int kRedrawMs = 250;
    // A moving file's progress goes to the sender at most once per rate tick.

    enum class Phase {
        loading,     // finding the sender
        downloading, // files moving
        ended,       // every download ended (see finished())
        unavailable, // the sender is not known: nothing was accepted
    };

    struct File {
        DirectFileTransferModel model; // path: the download target
        QString error;                 // why it failed, for the user
        TransferRate rate;
        QPointer<FileTransferUtils::DownloadControl> control;
        int resuming = 0; // the retry under way after a broken connection; 0 while it moves
        int resumes = 0;  // how often the download went on after a break
        qint64 fetched = 0; // bytes that came over the network, every attempt counted
        double reported = -1; // the progress last sent to the sender
    };

    // The session of this request: the running one, else a new one (not started).
    static FileTransferReceiveSession* forRequest(const std::shared_ptr<DirectFileTransferEventModel>& request);
    // The running session of a request, if any.
    static FileTransferReceiveSession* find(const QString& tandrelID, const QString& transferID);
    ~FileTransferReceiveSession() override;

    // Runs once: finds the sender, then accepts and downloads. Later calls do nothing.
    void start();
    // The user's stop: running downloads are cut at once, the others are not started.
    void stop();
    // Attached screens keep the session (and its downloaded files) alive.
    void attach();
    void detach();

    Phase phase() const { return m_phase; }
    const std::shared_ptr<DirectFileTransferEventModel>& request() const { return m_request; }
    const QList<File>& files() const { return m_files; }
    const std::optional<Device>& sender() const { return m_sender; }
    // The sending device's saved name, else its opened name; empty when it has neither.
    QString senderName() const;
    // True whenever no download runs; also set by the user's stop.
    bool isStopped() const { return m_stopped; }
    // The downloads ended without the user's stop.
    bool isFinished() const { return m_finished; }
    // "1.4 MB/s · 8 s left" while the file moves, "Connection lost, resuming…" while its
    // download waits to go on after a break.
    QString speedText(int file) const;
    QString folder() const { return m_folder; }

    // Saves a completed file as `target`, or "target (1)"... when that name is taken; the path
    // written, none on failure (logged and told).
    QCoro::Task<std::optional<QString>> saveFile(int index, QString target);
    struct SaveAllResult {
        int saved = 0;
        int failed = 0;
    };
    // Saves every completed file into `folder` (created when missing) under its name, never
    // replacing a file; tells the user the outcome.
    QCoro::Task<SaveAllResult> saveAllFiles(QString folder);

signals:
    void changed();
    void message(const QString& text);
    void closeRequested();

private:
    template <typename> friend class SessionRunning;

    explicit FileTransferReceiveSession(std::shared_ptr<DirectFileTransferEventModel> request);
    static QString keyOf(const QString& tandrelID, const QString& transferID);

    QCoro::Task<> run();
    QCoro::Task<bool> prepare();
    QCoro::Task<> downloadAll();
    QCoro::Task<> downloadWorker();
    QCoro::Task<> download(int index);
    void onProgress(int index, double fraction);
    void sendFileProgressUpdate(int index);
    void sendTransferProgressUpdate(TransferRequestStatus status);
    void fail(int index, const QString& error);
    void sampleRates();
    void changedSoon();
    void maybeDelete();

    std::shared_ptr<DirectFileTransferEventModel> m_request;
    QString m_key;
    QList<File> m_files;
    std::optional<Device> m_sender;
    QString m_myDeviceID;
    QString m_folder;
    Phase m_phase = Phase::loading;
    bool m_started = false;
    bool m_stopped = true;
    bool m_finished = false;
    int m_attached = 0;
    int m_running = 0;
    int m_next = 0; // the next file a download worker takes
    bool m_rateTickRunning = false;
    bool m_changePending = false;
};
