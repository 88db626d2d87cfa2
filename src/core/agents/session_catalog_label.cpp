/*
 * Converts a session's alias and pin to JSON and back, refusing a bad alias but reading a bad pin
 * as false.
 */
#include "core/agents/session_catalog_label.h"

#include "core/platform/text.h"
#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

Json SessionCatalogLabel::toJson() const
{
    Json object = Json::object();
    // No alias is written as null, which fromJson reads back as none; an empty alias stays set.
    object["alias"] = alias ? Json(toStd(*alias)) : Json(nullptr);
    object["pinned"] = pinned;
    return object;
}

SessionCatalogLabel SessionCatalogLabel::fromJson(const Json &object)
{
    SessionCatalogLabel label;
    if (const Json *alias = jsonMember(object, "alias"); alias && !alias->is_null()) {
        if (!alias->is_string())
            throw FormatError(u"Session aliases are limited to 240 characters."_s);
        QString text = fromStd(alias->get_ref<const std::string &>());
        // Exactly 240 code points pass. Counting QString units instead would refuse 121 emoji that
        // take two units each, 242 in all.
        if (codePointCount(text) > aliasLimit)
            throw FormatError(u"Session aliases are limited to 240 characters."_s);
        label.alias = std::move(text);
    }
    const Json *pinned = jsonMember(object, "pinned");
    label.pinned = pinned && pinned->is_boolean() && pinned->get<bool>();
    return label;
}

}  // namespace quorl
