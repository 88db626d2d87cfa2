// The linear-time ordered parse of json.h (parseJsonDocument, and parseOrderedJson over it).

#include "core/storage/json.h"

#include "core/state/errors.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Every refusal of the parse ends here, so callers meet one exception type, FormatError, whatever
// went wrong.
[[noreturn]] void notJson(const QString &complaint)
{
    throw FormatError(u"The data is not valid JSON ("_s + complaint + u")."_s);
}

// Builds ordered JSON from parser events, keeping an index of the keys of each large open object.
class OrderedBuilder {
public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // maxDepth counts open containers: with 2, [[1]] passes and [[[1]]] is refused at its third
    // bracket.
    explicit OrderedBuilder(std::size_t maxDepth) : _maxDepth(maxDepth) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const string_t &) { return add(Json(value)); }
    bool string(string_t &value) { return add(Json(std::move(value))); }
    bool binary(binary_t &value) { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t &value)
    {
        // The key waits in its object's frame until the event of its value arrives; place then
        // consumes it.
        _frames.back().key = std::move(value);
        return true;
    }
    bool end_object()
    {
        // The object already sits in its parent since open placed it, so closing drops just the
        // frame and its key index.
        _frames.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array()
    {
        _frames.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        notJson(QString::fromUtf8(error.what()));
    }

    // Moves the document out, so call it once, after the parse has ended.
    Json take() { return std::move(_root); }

private:
    // Objects of a few members are searched directly; larger ones get an index of their keys.
    static constexpr std::size_t indexFrom = 32;

    struct Frame {
        Json *value = nullptr;
        // Null until the object reaches indexFrom members. Maps a key to its position, which stays
        // right because members are only appended or overwritten in place.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> keys;
        std::string key;
    };

    // Only the innermost open container grows, so the pointers to the outer ones stay valid.
    Json *place(Json value)
    {
        if (_frames.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Frame &frame = _frames.back();
        if (frame.value->is_array()) {
            auto &array = *frame.value->get_ptr<Json::array_t *>();
            array.push_back(std::move(value));
            return &array.back();
        }
        // An ordered object is a vector of pairs underneath; the cast gives access by position.
        auto &members = static_cast<Json::object_t::Container &>(*frame.value->get_ptr<Json::object_t *>());
        std::optional<std::size_t> at;
        if (frame.keys) {
            const auto found = frame.keys->find(frame.key);
            if (found != frame.keys->end())
                at = found->second;
        } else {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == frame.key) {
                    at = i;
                    break;
                }
        }
        // A repeated key keeps its first position and takes the last value: {"a":1,"b":2,"a":3}
        // becomes {"a":3,"b":2}.
        if (at) {
            members[*at].second = std::move(value);
            return &members[*at].second;
        }
        // The index is brought up to date before the append: members.size() is still the new
        // member's position, and frame.key has not been moved away yet.
        if (frame.keys) {
            frame.keys->emplace(frame.key, members.size());
        } else if (members.size() + 1 >= indexFrom) {
            // With 31 members present, the 32nd builds the index: positions 0 to 30 for the old
            // ones, then 31 for the new one.
            frame.keys = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            frame.keys->reserve(members.size() * 2);
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.keys->emplace(members[i].first, i);
            frame.keys->emplace(frame.key, members.size());
        }
        appendJsonMember(*frame.value, std::move(frame.key), std::move(value));
        return &members.back().second;
    }

    bool add(Json value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json value)
    {
        if (_frames.size() >= _maxDepth)
            notJson(u"nested deeper than "_s + QString::number(_maxDepth) + u" levels"_s);
        // Placed before its frame is pushed, because place adds to the innermost frame, which must
        // still be the parent.
        Json *placed = place(std::move(value));
        _frames.push_back(Frame{placed, nullptr, {}});
        return true;
    }

    std::size_t _maxDepth;
    Json _root;
    std::vector<Frame> _frames;
};

}  // namespace

Json parseJsonDocument(QByteArrayView bytes, std::size_t maxDepth)
{
    OrderedBuilder builder(maxDepth);
    try {
        // The result needs no check: each handler returns true or throws.
        Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    } catch (const Json::exception &e) {
        notJson(QString::fromUtf8(e.what()));
    }
    return builder.take();
}

std::optional<Json> parseOrderedJson(QByteArrayView bytes)
{
    // The parser would skip a byte order mark by itself, so it is refused here first.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    try {
        return parseJsonDocument(bytes, maxJsonDepth);
    } catch (const FormatError &) {
        // None means that the bytes were refused; the document null gives a Json holding null
        // instead.
        return std::nullopt;
    }
}

}  // namespace quorl
