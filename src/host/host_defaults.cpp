/*
 * Keeps named values in memory and mirrors them to one JSON file. The constructor reads the file
 * once, value() answers from _values, and each setValue rewrites the whole file through _write. A
 * file that cannot be read does not stop the host: it leaves _values empty, sets the problem text
 * and marks _damaged, which makes the next write move the old file aside before it puts a new one
 * in place.
 */
#include "host/host_defaults.h"

#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Files larger than this are not window places.
constexpr qint64 maxDefaultsBytes = 4 * 1024 * 1024;

// Converts by JSON type, going down into arrays and objects, whose members stay in the order the
// document yields them. Null ends in the default case as an empty value.
ChannelValue channelFromJson(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return ChannelValue(json.get<bool>());
    case Json::value_t::number_integer:
        return ChannelValue(json.get<qint64>());
    case Json::value_t::number_unsigned:
        return ChannelValue(static_cast<qint64>(json.get<quint64>()));
    case Json::value_t::number_float:
        return ChannelValue(json.get<double>());
    case Json::value_t::string:
        return ChannelValue(fromStd(json.get<std::string>()));
    case Json::value_t::array: {
        ChannelValue::List list;
        list.reserve(json.size());
        for (const Json &item : json)
            list.push_back(channelFromJson(item));
        return ChannelValue(std::move(list));
    }
    case Json::value_t::object: {
        ChannelValue::Map map;
        for (const auto &[key, item] : json.items())
            map.emplace_back(fromStd(key), channelFromJson(item));
        return ChannelValue(std::move(map));
    }
    default:
        return ChannelValue();
    }
}

// The reverse of channelFromJson, except for bytes, which JSON has no type for: they are written
// as base64 text and read back as text.
Json jsonFromChannel(const ChannelValue &value)
{
    switch (value.type()) {
    case ChannelValue::Type::boolean:
        return Json(*value.toBool());
    case ChannelValue::Type::integer:
        return Json(*value.toInt());
    case ChannelValue::Type::real: {
        const double number = *value.toDouble();
        // JSON cannot express infinity or NaN, so these are stored as null.
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case ChannelValue::Type::text:
        return Json(toStd(*value.text()));
    case ChannelValue::Type::bytes:
        return Json(value.bytes()->toBase64().toStdString());
    case ChannelValue::Type::list: {
        Json array = Json::array();
        for (const ChannelValue &item : *value.list())
            array.push_back(jsonFromChannel(item));
        return array;
    }
    case ChannelValue::Type::map: {
        Json object = Json::object();
        for (const auto &[key, item] : *value.map())
            appendJsonMember(object, toStd(key), jsonFromChannel(item));
        return object;
    }
    default:
        return Json(nullptr);
    }
}

}  // namespace

QString HostDefaults::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/quorl/host-defaults.json"_s;
}

// A missing file is a normal first start: no values and no problem.
HostDefaults::HostDefaults(QString file) : _file(std::move(file))
{
    QFile input(_file);
    if (!input.exists())
        return;
    const auto fail = [this](const QString &why) {
        // This only marks the file. It is moved at the first _write, so a run that stores nothing
        // leaves it where it is.
        _damaged = true;
        // The three texts go into one arg call, which fills the places in a single pass; a path
        // that itself contains "%2" is not expanded again.
        _problem = u"The saved window places in %1 could not be read (%2); they are kept beside it as \"%3\"."_s.arg(
            _file, why, QFileInfo(_file).fileName() + u".damaged"_s);
    };
    // Checked before reading, so an oversized file is not loaded into memory. Exactly 4194304
    // bytes still pass.
    if (input.size() > maxDefaultsBytes) {
        fail(u"the file is too large"_s);
        return;
    }
    if (!input.open(QIODevice::ReadOnly)) {
        fail(input.errorString());
        return;
    }
    const std::optional<Json> document = parseOrderedJson(input.readAll());
    if (!document || !document->is_object()) {
        fail(u"it is not a JSON object"_s);
        return;
    }
    for (const auto &[key, item] : document->items())
        _values.emplace_back(fromStd(key), channelFromJson(item));
}

std::optional<ChannelValue> HostDefaults::value(const QString &key) const
{
    for (const auto &[name, stored] : _values) {
        if (name == key)
            return stored;
    }
    return std::nullopt;
}

// Replaces the value where it stands, so the key keeps its position in the file; a new key goes to
// the end. The value is already in memory when _write throws.
void HostDefaults::setValue(const QString &key, ChannelValue value)
{
    bool replaced = false;
    for (auto &[name, stored] : _values) {
        if (name == key) {
            stored = std::move(value);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        _values.emplace_back(key, std::move(value));
    _write();
}

void HostDefaults::_write()
{
    // The app's configuration folder, private also when the window places are the first to need it.
    makeOwnFolderPrivate(QFileInfo(_file).absolutePath());
    if (_damaged) {
        const QString aside = _file + u".damaged"_s;
        // QFile::rename does not overwrite, so an earlier set-aside file has to go first.
        QFile::remove(aside);
        // If the old file cannot be moved and still exists, the throw comes before anything is
        // written over it. If it has vanished meanwhile, there is nothing to keep and writing goes
        // on.
        if (!QFile::rename(_file, aside) && QFile::exists(_file))
            throw FileSystemError(u"Could not set the damaged window places aside"_s, _file);
        // Cleared only after the move, so a failed attempt is repeated at the next write and later
        // writes do not set the new file aside.
        _damaged = false;
    }
    Json object = Json::object();
    for (const auto &[key, item] : _values)
        appendJsonMember(object, toStd(key), jsonFromChannel(item));
    writeFileAtomically(_file, dumpJson(object, 2));
}

}  // namespace quorl
