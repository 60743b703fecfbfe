/*
 * Parses and writes the byte-range headers of HTTP downloads. parseHttpCount reads the bare
 * decimal numbers both parsers depend on. ByteRange::parse turns a Range request header into a
 * whole, partial or unsatisfiable range, fitted to the file's size, and contentRange writes the
 * matching Content-Range value. ContentRange::parse reads a 206 answer's header back and accepts
 * it only when its three numbers agree with each other.
 */
#include "core/api/byte_range.h"

#include <algorithm>

bool parseHttpCount(QByteArrayView text, qint64& value)
{
    // At most 18 digits: 999,999,999,999,999,999 is below the qint64 maximum of about 9.22e18, so
    // the multiply-add below cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    // On a false return `value` may hold a partly read count, so callers must ignore it then.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

QByteArray ByteRange::contentRange(qint64 total) const
{
    if (kind == Kind::unsatisfiable)
        return "bytes */" + QByteArray::number(total);
    return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(total);
}

ByteRange ByteRange::parse(QByteArrayView header, qint64 total)
{
    ByteRange whole;
    const QByteArray text = header.toByteArray().trimmed();
    if (!text.toLower().startsWith("bytes="))
        return whole;
    // mid(6) skips "bytes=", whose letter case was ignored in the test above.
    const QByteArray wanted = text.mid(6).trimmed();
    if (wanted.contains(','))
        return whole; // several ranges: the whole file is simpler for both sides
    const qsizetype dash = wanted.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray from = wanted.left(dash).trimmed();
    const QByteArray to = wanted.mid(dash + 1).trimmed();

    ByteRange range;
    range.kind = Kind::partial;
    if (from.isEmpty()) { // the last S bytes
        qint64 suffix = 0;
        if (!parseHttpCount(to, suffix))
            return whole;
        if (suffix == 0 || total == 0)
            return {Kind::unsatisfiable, 0, -1};
        // Example with a total of 1000: "-300" gives 700..999, and "-5000" clamps first to 0 and
        // so gives the whole file as a 206.
        range.first = std::max<qint64>(0, total - suffix);
        range.last = total - 1;
        return range;
    }
    if (!parseHttpCount(from, range.first))
        return whole;
    range.last = total - 1;
    if (!to.isEmpty()) {
        qint64 last = 0;
        // An end before the start is malformed and is ignored, not refused; an end past the file
        // is clamped, so "500-2000" on 1000 bytes gives 500..999.
        if (!parseHttpCount(to, last) || last < range.first)
            return whole;
        range.last = std::min(last, total - 1);
    }
    // This is checked after clamping: "1000-" on a 1000-byte file gives first 1000 and a 416, and
    // so does any start on an empty file.
    if (range.first >= total)
        return {Kind::unsatisfiable, 0, -1};
    return range;
}

bool ContentRange::parse(QByteArrayView header, ContentRange& range)
{
    const QByteArray text = header.toByteArray().trimmed();
    if (!text.toLower().startsWith("bytes "))
        return false;
    const QByteArray rest = text.mid(6).trimmed();
    const qsizetype slash = rest.indexOf('/');
    const qsizetype dash = rest.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return false;
    ContentRange parsed;
    if (!parseHttpCount(rest.left(dash), parsed.first)
        || !parseHttpCount(rest.mid(dash + 1, slash - dash - 1), parsed.last)
        || !parseHttpCount(rest.mid(slash + 1), parsed.total))
        return false;
    // The end must lie inside the total, so "bytes 0-99/100" passes and "bytes 0-99/99" fails.
    if (parsed.last < parsed.first || parsed.last >= parsed.total)
        return false;
    // `range` is written only on success; a failed parse leaves it as it was.
    range = parsed;
    return true;
}
