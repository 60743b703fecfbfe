#include "core/records/sealed_object_json.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// An object of text members, written with its size known beforehand: the library's own
// building grows the object and its text step by step, copying the long texts each time.
QByteArray textsObjectJsonUtf8(std::initializer_list<std::pair<const char*, const QString*>> members)
{
    OJson j(OJson::value_t::object);
    auto& map = j.get_ref<OJson::object_t&>();
    map.reserve(members.size());
    std::size_t length = 2;
    for (const auto& [name, text] : members) {
        map.emplace_back(name, text->toStdString());
        length += std::strlen(name) + map.back().second.get_ref<const std::string&>().size() + 6;
    }
    std::string out;
    out.reserve(length);
    nlohmann::detail::serializer<OJson>(nlohmann::detail::output_adapter<char>(out), ' ', OJson::error_handler_t::replace)
        .dump(j, false, false, 0);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Takes the top-level text members named in `names` from an object's JSON text through the
// library's event interface: no document is built, and each text is moved out of the reader.
// Nested values are read and let go; a repeated member counts with its last value, as in a
// document.
template <std::size_t N>
class TopLevelTexts final : public nlohmann::json_sax<OJson> {
public:
    explicit TopLevelTexts(const std::array<const char*, N>& names) : m_names(names) {}

    bool null() override { return value(Kind::Null); }
    bool boolean(bool) override { return value(Kind::Other); }
    bool number_integer(number_integer_t) override { return value(Kind::Other); }
    bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
    bool binary(binary_t&) override { return value(Kind::Other); }
    bool string(string_t& v) override
    {
        if (m_depth == 1 && m_member >= 0)
            m_texts[m_member] = std::move(v);
        return value(Kind::Text);
    }
    bool start_object(std::size_t) override
    {
        if (m_depth == 0)
            m_object = true;
        value(Kind::Other);
        ++m_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        value(Kind::Other);
        ++m_depth;
        return true;
    }
    bool end_object() override { return --m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t& k) override
    {
        m_member = -1;
        if (m_depth == 1) {
            for (std::size_t i = 0; i < N; ++i)
                if (k == m_names[i])
                    m_member = int(i);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        m_error = e.what();
        return false;
    }

    // Reads `utf8`; false when it is not JSON (error() tells why).
    bool read(QByteArrayView utf8)
    {
        const char* begin = utf8.data();
        return OJson::sax_parse(begin, begin + utf8.size(), this);
    }
    const std::string& error() const { return m_error; }

    // The texts in the order of `names`, or TandrelError as JsonUtil::reqText on the first
    // one missing or not a text.
    std::array<std::string, N> take(const char* what)
    {
        if (!m_object)
            throw TandrelError(QString("%1 is not a JSON object").arg(what));
        for (std::size_t i = 0; i < N; ++i) {
            if (m_kinds[i] == Kind::Absent || m_kinds[i] == Kind::Null)
                throw TandrelError(QString("Missing required member \"%1\"").arg(m_names[i]));
            if (m_kinds[i] != Kind::Text)
                throw TandrelError(QString("\"%1\" is not a text").arg(m_names[i]));
        }
        return std::move(m_texts);
    }

private:
    enum class Kind { Absent, Null, Text, Other };

    bool value(Kind kind)
    {
        if (m_depth == 1 && m_member >= 0)
            m_kinds[m_member] = kind;
        m_member = -1;
        return true;
    }

    std::array<const char*, N> m_names;
    std::array<Kind, N> m_kinds{};
    std::array<std::string, N> m_texts;
    int m_depth = 0;
    int m_member = -1; // the wanted member whose value comes next
    bool m_object = false;
    std::string m_error;
};

} // namespace

QByteArray signedObjectJsonUtf8(const SignedTandrelObject& o)
{
    return textsObjectJsonUtf8({{"data", &o.data}, {"dataHash", &o.dataHash}, {"signature", &o.signature}});
}

QByteArray encryptedObjectJsonUtf8(const EncryptedObject& o)
{
    return textsObjectJsonUtf8({{"password", &o.password}, {"payload", &o.payload}});
}

EncryptedObjectTexts encryptedObjectTextsFromJsonUtf8(QByteArrayView utf8)
{
    TopLevelTexts<2> reader({"password", "payload"});
    if (!reader.read(utf8))
        throw TandrelError(std::string("Invalid JSON: ") + reader.error());
    auto [password, payload] = reader.take("encrypted object");
    return {std::move(password), std::move(payload)};
}

EncryptedObject encryptedObjectFromJsonUtf8(QByteArrayView utf8)
{
    const EncryptedObjectTexts texts = encryptedObjectTextsFromJsonUtf8(utf8);
    return {QString::fromStdString(texts.password), QString::fromStdString(texts.payload)};
}

std::optional<SignedObjectTexts> signedObjectTextsFromJsonUtf8(QByteArrayView utf8)
{
    TopLevelTexts<3> reader({"data", "dataHash", "signature"});
    if (!reader.read(utf8))
        return std::nullopt;
    auto [data, dataHash, signature] = reader.take("signed object");
    return SignedObjectTexts{std::move(data), std::move(dataHash), std::move(signature)};
}
