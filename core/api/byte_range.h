#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// A plain decimal count as HTTP headers carry it: digits only, no sign or spaces, never
// overflowing. Shared by the endpoint's range reading and the download client's heads.
bool parseHttpCount(QByteArrayView text, qint64& value);

// The single byte range a download asks for, as the serving side reads it.
struct ByteRange {
    enum class Kind {
        whole,         // no usable range: the whole file, 200
        partial,       // [first, last] of the file, 206
        unsatisfiable, // starts at or past the end, 416
    };
    Kind kind = Kind::whole;
    qint64 first = 0;
    qint64 last = -1; // inclusive

    qint64 length() const { return last - first + 1; }
    // "bytes first-last/total" for a 206, "bytes */total" for a 416.
    QByteArray contentRange(qint64 total) const;

    // Reads a Range header against a file of `total` bytes. One range of bytes is honoured
    // ("N-", "N-M", "-S"); anything else (other units, several ranges, malformed text) is
    // ignored as HTTP allows, and the whole file is served.
    static ByteRange parse(QByteArrayView header, qint64 total);
};

// What a 206 answer says it carries: "bytes first-last/total".
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
    // False for anything else, also for an unknown total ("/*").
    static bool parse(QByteArrayView header, ContentRange& range);
};
