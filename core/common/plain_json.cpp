/*
 * Reads and writes flat JSON objects whose keys and values are all plain texts, using direct
 * pointer work over the bytes. Reader walks a string_view, skipping blanks before each token. Any
 * text needing an escape, non-ASCII input, a repeated name or trailing content makes the function
 * give none. writePlainObject sizes its buffer once, fills it and trims the slack.
 */
#include "core/common/plain_json.h"

#include <algorithm>
#include <cstring>

namespace JsonUtil {

namespace {

// Branch-free, so that the loops over whole texts below run on vectors.
template <typename Char>
constexpr bool notPlain(Char c)
{
    // Bitwise `|` rather than `||` keeps every comparison evaluated. Bytes of 0x80 and above, and
    // UTF-16 units above 0x7e, count as not plain.
    return (c < 0x20) | (c > 0x7e) | (c == '"') | (c == '\\');
}
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
public:
    explicit Reader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    void skipBlanks()
    {
        while (m_p != m_end && isBlank(*m_p))
            ++m_p;
    }
    bool take(char c)
    {
        skipBlanks();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }
    std::optional<std::string_view> plainText()
    {
        if (!take('"'))
            return std::nullopt;
        const char* start = m_p;
        // The first quote must be the closing one, because a plain text has no backslash that
        // could escape a quote.
        const auto* quote = static_cast<const char*>(std::memchr(start, '"', size_t(m_end - start)));
        if (!quote)
            return std::nullopt;
        // Every character before the quote is checked, and any control character, non-ASCII byte
        // or backslash rejects the text.
        bool escapes = false;
        for (const char* p = start; p != quote; ++p)
            escapes |= notPlain(static_cast<unsigned char>(*p));
        if (escapes)
            return std::nullopt;
        m_p = quote + 1;
        return std::string_view(start, size_t(quote - start));
    }
    bool atEnd()
    {
        skipBlanks();
        return m_p == m_end;
    }

private:
    const char* m_p;
    const char* m_end;
};

} // namespace

std::optional<PlainObject> readPlainObject(std::string_view text)
{
    Reader in(text);
    if (!in.take('{'))
        return std::nullopt;
    PlainObject members;
    // The do-while requires at least one member, so `{}` gives none.
    do {
        const auto key = in.plainText();
        if (!key || !in.take(':'))
            return std::nullopt;
        const auto value = in.plainText();
        // A name already read gives none, as do a missing value or a non-plain value.
        if (!value || plainMember(members, *key))
            return std::nullopt;
        members.append({*key, *value});
    } while (in.take(','));
    // Anything but blanks after the closing brace gives none.
    if (!in.take('}') || !in.atEnd())
        return std::nullopt;
    return members;
}

std::optional<std::string_view> plainMember(const PlainObject& object, std::string_view key)
{
    for (const PlainMember& m : object)
        if (m.key == key)
            return m.value;
    return std::nullopt;
}

std::optional<QByteArray> writePlainObject(std::initializer_list<std::pair<std::string_view, QStringView>> members)
{
    // Two braces, plus for each member its key and value lengths and six more: four quotes, a
    // colon and a comma. That counts one comma too many. For example, {"a":"bc"} reserves
    // 2+1+2+6=11 bytes and writes 10.
    qsizetype size = 2;
    for (const auto& [key, value] : members)
        size += qsizetype(key.size()) + value.size() + 6;
    QByteArray out(size, Qt::Uninitialized);
    char* p = out.data();
    *p++ = '{';
    for (const auto& [key, value] : members) {
        // Only the first member sits directly after the opening brace, so every other member gets
        // a separating comma.
        if (p != out.data() + 1)
            *p++ = ',';
        *p++ = '"';
        p = std::copy(key.begin(), key.end(), p);
        *p++ = '"';
        *p++ = ':';
        *p++ = '"';
        const char16_t* text = value.utf16();
        const qsizetype n = value.size();
        bool escapes = false;
        for (qsizetype i = 0; i < n; ++i)
            escapes |= notPlain(text[i]);
        if (escapes)
            return std::nullopt;
        // Once the whole value is plain, each UTF-16 unit fits in a single byte.
        char* __restrict to = p;
        for (qsizetype i = 0; i < n; ++i)
            to[i] = char(text[i]);
        p += n;
        *p++ = '"';
    }
    *p++ = '}';
    // Drops the slack, which is one byte for any non-empty list. An empty list writes exactly
    // `{}`.
    out.truncate(p - out.data());
    return out;
}

} // namespace JsonUtil
