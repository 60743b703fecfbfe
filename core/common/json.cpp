#include "core/common/json.h"

#include <iterator>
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
    // Texts and keys are copied, not moved: a moved-out reader buffer would take its spare room
    // into the document, and the reader would grow a new buffer for every text that follows.
    bool string(string_t& v) override { return put(OJson(std::as_const(v))); }
    bool binary(binary_t& v) override { return put(OJson::binary(std::move(v))); }

    bool start_object(std::size_t) override
    {
        open(true);
        return true;
    }
    bool key(string_t& k) override
    {
        Level& o = m_levels[m_depth - 1];
        // A repeated member keeps its first place and takes the last value, as in the
        // library's own documents.
        for (std::size_t i = 0; i < o.members.size(); ++i) {
            if (o.members[i].first == k) {
                o.slot = i;
                return true;
            }
        }
        o.slot = o.members.size();
        o.members.emplace_back(std::as_const(k), OJson());
        return true;
    }
    bool end_object() override
    {
        Level& o = m_levels[--m_depth];
        OJson object(OJson::value_t::object);
        auto& map = object.get_ref<OJson::object_t&>();
        map.reserve(o.members.size());
        for (auto& [k, v] : o.members)
            map.emplace_back(std::move(k), std::move(v));
        o.members.clear();
        return put(std::move(object));
    }
    bool start_array(std::size_t) override
    {
        open(false);
        return true;
    }
    bool end_array() override
    {
        Level& a = m_levels[--m_depth];
        OJson::array_t items;
        items.reserve(a.items.size());
        std::move(a.items.begin(), a.items.end(), std::back_inserter(items));
        a.items.clear();
        return put(OJson(std::move(items)));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        m_error = e.what();
        return false;
    }

    OJson take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

private:
    // The values read so far of each open object or array, by depth. A level's buffers are
    // kept for the next object or array at that depth, and each finished one is made at its
    // final size: no growth copies, no spare room left in the document.
    struct Level {
        bool object = false;
        std::vector<std::pair<std::string, OJson>> members;
        OJson::array_t items;
        std::size_t slot = 0; // the member the next value goes to
    };

    void open(bool object)
    {
        if (m_depth == m_levels.size())
            m_levels.emplace_back();
        m_levels[m_depth++].object = object;
    }

    bool put(OJson&& value)
    {
        if (m_depth == 0) {
            m_root = std::move(value);
            return true;
        }
        Level& o = m_levels[m_depth - 1];
        if (o.object)
            o.members[o.slot].second = std::move(value);
        else
            o.items.push_back(std::move(value));
        return true;
    }

    std::vector<Level> m_levels;
    std::size_t m_depth = 0;
    OJson m_root;
    std::string m_error;
};

} // namespace

OJson parseUtf8(QByteArrayView utf8)
{
    DocumentBuilder builder;
    const char* begin = utf8.data();
    if (!OJson::sax_parse(begin, begin + utf8.size(), &builder))
        throw TandrelError(std::string("Invalid JSON: ") + builder.error());
    return builder.take();
}

} // namespace JsonUtil
