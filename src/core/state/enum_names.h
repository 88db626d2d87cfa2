#pragma once

// Enumerations stored by name: each type has one table of its values with their names, read both
// ways. The same form holds a type's other per-value texts (labels, hints).

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace quorl {

template<typename Enum>
struct Named {
    Enum value;
    QString name;
};

// The name of value in table, or fallback for a value the table does not list.
template<typename Enum, std::size_t N>
QString nameIn(const Named<Enum> (&table)[N], Enum value, const QString &fallback = {})
{
    for (const Named<Enum> &entry : table)
        if (entry.value == value)
            return entry.name;
    return fallback;
}

// The value that table names exactly name, or none.
template<typename Enum, std::size_t N>
std::optional<Enum> valueIn(const Named<Enum> (&table)[N], QStringView name)
{
    for (const Named<Enum> &entry : table)
        if (entry.name == name)
            return entry.value;
    return std::nullopt;
}

}  // namespace quorl
