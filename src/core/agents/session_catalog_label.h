#pragma once

// A user's own label of one session of the session catalog: an alias and a pin.

#include "core/storage/json.h"

#include <QString>

#include <optional>

namespace quorl {

struct SessionCatalogLabel {
    static constexpr qsizetype aliasLimit = 240;  // code points

    std::optional<QString> alias{};
    bool pinned = false;

    // {"alias": alias or null, "pinned": bool}
    Json toJson() const;
    // An alias that is not absent, null or a text of at most 240 code points throws FormatError
    // "Session aliases are limited to 240 characters."; "pinned" is true only for JSON true.
    static SessionCatalogLabel fromJson(const Json &object);

    bool operator==(const SessionCatalogLabel &) const = default;
};

}  // namespace quorl
