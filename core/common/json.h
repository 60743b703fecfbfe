#pragma once

#include "core/common/error.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

// Key order is part of every wire and store format, so all JSON goes through ordered_json.
using OJson = nlohmann::ordered_json;

namespace JsonUtil {

inline std::string str(const QString& s) { return s.toStdString(); }
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

// Compact text, UTF-8 kept as is (the form other devices and the servers produce too).
inline QString dump(const OJson& j)
{
    return qstr(j.dump(-1, ' ', false, OJson::error_handler_t::replace));
}
inline std::string dumpUtf8(const OJson& j)
{
    return j.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// The library's document, built from its reader's events: its own builder grows each ordered
// object member by member and copies the members read so far with every growth. Same values,
// key order and error texts. Throws TandrelError("Invalid JSON: …") on malformed text.
OJson parseUtf8(QByteArrayView utf8);
inline OJson parse(const QString& text)
{
    return parseUtf8(text.toUtf8());
}

inline const OJson& requireObject(const OJson& j, const char* what)
{
    if (!j.is_object())
        throw TandrelError(QString("%1 is not a JSON object").arg(what));
    return j;
}

inline OJson text(const std::optional<QString>& v) { return v ? OJson(str(*v)) : OJson(nullptr); }
inline OJson text(const QString& v) { return OJson(str(v)); }

// Absent or null gives none; any other non-text value is an error.
inline std::optional<QString> optText(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw TandrelError(QString("\"%1\" is not a text").arg(key));
    return qstr(it->get<std::string>());
}

inline QString reqText(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        throw TandrelError(QString("Missing required member \"%1\"").arg(key));
    if (!it->is_string())
        throw TandrelError(QString("\"%1\" is not a text").arg(key));
    return qstr(it->get<std::string>());
}

inline std::optional<bool> optBool(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        throw TandrelError(QString("\"%1\" is not a boolean").arg(key));
    return it->get<bool>();
}

inline std::optional<qint64> optInt(const OJson& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw TandrelError(QString("\"%1\" is not an integer").arg(key));
    return it->get<qint64>();
}

inline qint64 reqInt(const OJson& j, const char* key)
{
    auto v = optInt(j, key);
    if (!v)
        throw TandrelError(QString("Missing required member \"%1\"").arg(key));
    return *v;
}

} // namespace JsonUtil
