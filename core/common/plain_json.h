#pragma once

#include <QByteArray>
#include <QStringView>
#include <QVarLengthArray>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

// Every sealed object travels as a JSON object whose members are all plain texts (base64,
// hex digests, ids), read and written for each event and API reply. These read and write
// such objects exactly as the JSON reader and writer would, without their per-character
// machinery. Plain means printable ASCII without '"' or '\': nothing to escape. Anything
// else gives none, and the caller hands the text to the full reader or writer.
namespace JsonUtil {

struct PlainMember {
    std::string_view key;
    std::string_view value;
};
using PlainObject = QVarLengthArray<PlainMember, 4>;

// The members of `text` in their order, as views into it. None unless `text` is one JSON
// object of plain texts with distinct names (blanks between tokens allowed), and for `{}`.
std::optional<PlainObject> readPlainObject(std::string_view text);
// The member named `key`, or none.
std::optional<std::string_view> plainMember(const PlainObject& object, std::string_view key);

// The compact text dump() gives for these members in this order; none unless every value is
// plain (the keys are the caller's own names).
std::optional<QByteArray> writePlainObject(std::initializer_list<std::pair<std::string_view, QStringView>> members);

} // namespace JsonUtil
