#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// Reads QR codes from camera frames and pictures on a worker thread, one picture at a time:
// a frame offered while one is being read, or sooner than kMinIntervalMs after the last one
// began, is dropped, so a camera never queues work and the UI thread only hands frames over.
class QrFrameDecoder : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 150;

    explicit QrFrameDecoder(QObject* parent = nullptr);
    ~QrFrameDecoder() override;

    // A camera frame, converted by `frame` on the worker; false when dropped.
    bool offerFrame(std::function<QImage()> frame);
    // A picture; false when dropped.
    bool offerImage(const QImage& image);
    // A picture the user chose (file or clipboard): read after the one in progress, never dropped.
    void readImage(const QImage& image);

    bool isBusy() const { return m_watcher.isRunning(); }
    int readCount() const { return m_reads; }

    // The texts of the QR codes in `image`, in reading order (any thread).
    static QStringList decode(const QImage& image);

signals:
    // The texts read from one picture (none: no QR code in it); `chosen` for readImage().
    void decoded(const QStringList& texts, bool chosen);

private:
    bool ready() const;
    void run(std::function<QStringList()> work, bool chosen);

    QFutureWatcher<QStringList> m_watcher;
    QElapsedTimer m_lastStart;
    bool m_runningChosen = false;
    std::optional<QImage> m_queuedChoice;
    int m_reads = 0;
};
