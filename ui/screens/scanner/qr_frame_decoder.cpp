/*
 * Runs QR decoding on QtConcurrent workers through a single QFutureWatcher, so at most one read
 * runs at a time. Camera frames and offered images pass through ready() and are dropped when a
 * read is running, less than kMinIntervalMs after the last start, or while a chosen picture waits.
 * Chosen pictures go through readImage and wait in one slot when busy. Each finished read is
 * counted, starts the waiting picture if there is one, then emits decoded with its texts and
 * whether they came from a chosen picture.
 */
#include "ui/screens/scanner/qr_frame_decoder.h"

#include <ZXing/ReadBarcode.h>

#include <QtConcurrent/QtConcurrentRun>

QrFrameDecoder::QrFrameDecoder(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<QStringList>::finished, this, [this] {
        ++m_reads;
        // A future with no result, such as a canceled one, reports as no codes.
        const QStringList texts = m_watcher.future().resultCount() ? m_watcher.result() : QStringList();
        // Read before run() below, which overwrites m_runningChosen for the waiting picture.
        const bool chosen = m_runningChosen;
        if (m_queuedChoice)
            run([image = *std::exchange(m_queuedChoice, std::nullopt)] { return decode(image); }, true);
        emit decoded(texts, chosen);
    });
}

QrFrameDecoder::~QrFrameDecoder()
{
    // The worker holds no reference to this object; its result is simply not wanted any more.
    m_watcher.disconnect(this);
    m_watcher.waitForFinished();
}

bool QrFrameDecoder::ready() const
{
    return !m_watcher.isRunning() && (!m_lastStart.isValid() || m_lastStart.elapsed() >= kMinIntervalMs);
}

void QrFrameDecoder::run(std::function<QStringList()> work, bool chosen)
{
    m_lastStart.start();
    m_runningChosen = chosen;
    m_watcher.setFuture(QtConcurrent::run(std::move(work)));
}

bool QrFrameDecoder::offerFrame(std::function<QImage()> frame)
{
    if (!ready() || m_queuedChoice || !frame)
        return false;
    run([frame = std::move(frame)] { return decode(frame()); }, false);
    return true;
}

bool QrFrameDecoder::offerImage(const QImage& image)
{
    if (!ready() || m_queuedChoice || image.isNull())
        return false;
    run([image] { return decode(image); }, false);
    return true;
}

void QrFrameDecoder::readImage(const QImage& image)
{
    if (m_watcher.isRunning()) {
        // There is a single slot, so a later choice replaces an earlier one that has not started
        // yet.
        m_queuedChoice = image;
        return;
    }
    run([image] { return decode(image); }, true);
}

QStringList QrFrameDecoder::decode(const QImage& image)
{
    if (image.isNull())
        return {};
    // Grayscale8 matches ZXing's Lum format. bytesPerLine is passed as the row stride because rows
    // may be padded.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid())
            texts << QString::fromStdWString(result.text());
    }
    return texts;
}
