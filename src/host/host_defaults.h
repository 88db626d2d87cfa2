#pragma once

// The host's user defaults: a small JSON object file, written whole and atomically on each change.
// Values are channel values (lists of numbers for window frames), read back with their kinds.

#include "core/platform/channel_value.h"

#include <QString>

#include <optional>
#include <vector>

namespace quorl {

class HostDefaults {
public:
    // The file "host-defaults.json" in $XDG_CONFIG_HOME/quorl (default ~/.config/quorl).
    static QString defaultFile();

    // Reads the file; a missing file is empty defaults. A file that cannot be read as a JSON
    // object is moved aside to "<file>.damaged" on the first write, so nothing of it is lost, and
    // problem() says so.
    explicit HostDefaults(QString file);

    const QString &file() const { return _file; }
    // The sentence about a file that could not be read, empty when none.
    const QString &problem() const { return _problem; }

    // The stored value, or none.
    std::optional<ChannelValue> value(const QString &key) const;
    // Stores value and writes the file; throws FileSystemError when it cannot be written.
    void setValue(const QString &key, ChannelValue value);

private:
    void _write();

    QString _file;
    QString _problem;
    bool _damaged = false;
    std::vector<std::pair<QString, ChannelValue>> _values;
};

}  // namespace quorl
