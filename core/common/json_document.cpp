/*
 * Builds the parser's document from its reader's events, using a stack of open objects and arrays.
 * Each scalar or finished container goes through put(), into the innermost open one or, at depth
 * zero, into the root. An object's members are gathered as pairs and moved into the ordered object
 * once, at its end. parse_error() records the reader's message and stops the parse, and
 * parseUtf8Document turns that into a TandrelError.
 */
#include "core/common/json_document.h"

#include <utility>
#include <vector>

namespace JsonUtil {

namespace {

class DocumentBuilder final : public nlohmann::json_sax<OJson> {
public:
    bool null() override { return put(OJson(nullptr)); }
    bool boolean(bool v) override { return put(OJson(v)); }
    bool number_integer(number_integer_t v) override { return put(OJson(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(OJson(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(OJson(v)); }
    // The text is moved out of the reader's buffer rather than copied.
    bool string(string_t& v) override { return put(OJson(std::move(v))); }
    bool binary(binary_t& v) override { return put(OJson::binary(std::move(v))); }

    bool start_object(std::size_t) override
    {
        // Slot 0 is only a placeholder, since key() sets the slot before any member value arrives.
        m_open.push_back({true, {}, {}, 0});
        return true;
    }
    bool key(string_t& k) override
    {
        Open& o = m_open.back();
        // A repeated member keeps its first place and takes the last value, as in the
        // library's own documents.
        for (std::size_t i = 0; i < o.members.size(); ++i) {
            if (o.members[i].first == k) {
                o.slot = i;
                return true;
            }
        }
        // A new name is appended with a null value, which the following event replaces. For
        // example, {"a":1,"a":2,"b":3} ends as a:2 then b:3.
        o.slot = o.members.size();
        o.members.emplace_back(std::move(k), OJson());
        return true;
    }
    bool end_object() override
    {
        OJson object(OJson::value_t::object);
        auto& map = object.get_ref<OJson::object_t&>();
        // The members are moved out before pop_back() destroys the level. The pop must come before
        // put(), so that the object lands in the parent and not in itself.
        std::vector<std::pair<std::string, OJson>> members = std::move(m_open.back().members);
        map.reserve(members.size());
        for (auto& [k, v] : members)
            map.emplace_back(std::move(k), std::move(v));
        m_open.pop_back();
        return put(std::move(object));
    }
    bool start_array(std::size_t) override
    {
        m_open.push_back({false, {}, {}, 0});
        return true;
    }
    bool end_array() override
    {
        // Items were already appended in order, so the array is moved in whole.
        OJson array(std::move(m_open.back().items));
        m_open.pop_back();
        return put(std::move(array));
    }
    // Returning false makes sax_parse return false, and the message kept here becomes the thrown
    // text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        m_error = e.what();
        return false;
    }

    OJson take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

private:
    struct Open {
        bool object;
        std::vector<std::pair<std::string, OJson>> members;
        OJson::array_t items;
        std::size_t slot; // the member the next value goes to
    };

    // A value in an object goes to the member named by the last key(). A value in an array is
    // appended.
    bool put(OJson&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return true;
        }
        Open& o = m_open.back();
        if (o.object)
            o.members[o.slot].second = std::move(value);
        else
            o.items.push_back(std::move(value));
        return true;
    }

    // Innermost open object or array last; empty between top-level values.
    std::vector<Open> m_open;
    OJson m_root;
    std::string m_error;
};

} // namespace

OJson parseUtf8Document(QByteArrayView utf8)
{
    DocumentBuilder builder;
    const char* begin = utf8.data();
    if (!OJson::sax_parse(begin, begin + utf8.size(), &builder))
        throw TandrelError(std::string("Invalid JSON: ") + builder.error());
    return builder.take();
}

} // namespace JsonUtil
