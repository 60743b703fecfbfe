#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <optional>

// The speed of one moving file from the bytes seen over the last seconds, and the time left
// at that speed. Fed with the running total and the time it was seen (also when it did not
// move, so that a stall shows as a falling speed).
class TransferRate {
public:
    static constexpr qint64 kWindowMs = 3000;
    // Less than this much history gives no figure: one early burst is no speed.
    static constexpr qint64 kMinSpanMs = 500;

    void add(qint64 nowMs, qint64 totalBytes);
    void reset() { m_samples.clear(); }

    // Bytes per second over the window; none until it covers kMinSpanMs.
    std::optional<double> bytesPerSecond() const;
    // Whole seconds until `length` bytes are in at the current speed, rounded up; none
    // without a speed or while nothing moves.
    std::optional<qint64> secondsLeft(qint64 length) const;

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    std::deque<Sample> m_samples;
};

namespace FileTransferUtils {
// "512 B/s", "1.4 MB/s" (1,000-based units, as file managers show sizes).
QString formatSpeed(double bytesPerSecond);
// "8 s left", "3 min 5 s left", "2 h 4 min left".
QString formatTimeLeft(qint64 seconds);
// "1.2 MB", "734 KB", "15 B".
QString formatSize(qint64 bytes);
// What a moving file shows next to its bar: "1.4 MB/s · 8 s left", or the speed alone while
// the time left is unknown; empty without a speed.
QString speedText(const TransferRate& rate, qint64 length);
} // namespace FileTransferUtils
