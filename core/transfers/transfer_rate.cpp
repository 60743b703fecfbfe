/*
 * Derives transfer speed and time left from timestamped running byte totals kept over a sliding
 * window, and formats sizes, speeds and durations for display. add() records samples, and
 * bytesPerSecond() compares the oldest and newest of them. secondsLeft() divides the remaining
 * bytes by that speed. Units scale by 1000, and speedText joins speed and time left into one
 * string.
 */
#include "core/transfers/transfer_rate.h"

#include <cmath>

void TransferRate::add(qint64 nowMs, qint64 totalBytes)
{
    // A total below the last sample means the transfer restarted, so the old samples would give a
    // negative speed.
    if (!m_samples.empty() && totalBytes < m_samples.back().bytes)
        m_samples.clear(); // started over
    // A sample at the same or an earlier time replaces the last one's total, so the span between
    // samples never shrinks or goes negative.
    if (!m_samples.empty() && nowMs <= m_samples.back().ms) {
        m_samples.back().bytes = totalBytes;
        return;
    }
    m_samples.push_back({nowMs, totalBytes});
    // Keep one sample at or before the window's start, so the window is always covered.
    while (m_samples.size() > 2 && m_samples[1].ms <= nowMs - kWindowMs)
        m_samples.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    const qint64 span = last.ms - first.ms;
    // Spans shorter than kMinSpanMs give no speed at all.
    if (span < kMinSpanMs)
        return std::nullopt;
    return double(last.bytes - first.bytes) * 1000.0 / double(span);
}

std::optional<qint64> TransferRate::secondsLeft(qint64 length) const
{
    const auto speed = bytesPerSecond();
    if (!speed || *speed <= 0 || m_samples.empty())
        return std::nullopt;
    // Clamped at 0, so bytes beyond the stated length never give negative time.
    const qint64 left = std::max<qint64>(0, length - m_samples.back().bytes);
    // Rounded up: 1500 bytes left at 1000 B/s gives 2 s.
    return qint64(std::ceil(double(left) / *speed));
}

namespace FileTransferUtils {

namespace {
QString scaled(double value, const char* const units[], int count)
{
    int unit = 0;
    // For 1536000 bytes: 1536 KB, then 1.536 MB, which shows as "1.5 MB". Count caps the unit at
    // the last one.
    while (value >= 1000.0 && unit < count - 1) {
        value /= 1000.0;
        ++unit;
    }
    // Plain bytes and values of 100 or more show no decimal: 250000 B gives "250 KB".
    const int decimals = unit == 0 || value >= 100.0 ? 0 : 1;
    return QString::number(value, 'f', decimals) + ' ' + units[unit];
}
} // namespace

QString formatSpeed(double bytesPerSecond)
{
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    return scaled(std::max(0.0, bytesPerSecond), units, 4);
}

QString formatSize(qint64 bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    return scaled(double(std::max<qint64>(0, bytes)), units, 5);
}

QString formatTimeLeft(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60)
        return QString("%1 s left").arg(seconds);
    if (seconds < 3600)
        return QString("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
    // For 3725 s this gives "1 h 2 min left". Seconds are dropped once an hour is reached.
    return QString("%1 h %2 min left").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString speedText(const TransferRate& rate, qint64 length)
{
    const auto speed = rate.bytesPerSecond();
    if (!speed)
        return {};
    const auto left = rate.secondsLeft(length);
    return left ? formatSpeed(*speed) + QString::fromUtf8(" · ") + formatTimeLeft(*left) : formatSpeed(*speed);
}

} // namespace FileTransferUtils
