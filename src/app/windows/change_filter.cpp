#include "app/windows/change_filter.h"

#include <array>

namespace quorl {

namespace {

constexpr std::array<QStringView, 3> groupNames{u"all", u"unstaged", u"staged"};
constexpr std::array<QStringView, 6> kindNames{u"added", u"modified", u"deleted",
                                               u"renamed", u"untracked", u"conflicted"};

template<typename E, std::size_t N>
std::optional<E> fromNames(const std::array<QStringView, N> &names, QStringView name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name)
            return E(i);
    }
    return std::nullopt;
}

}  // namespace

QString toName(ChangeGroup group) { return groupNames[std::size_t(group)].toString(); }
std::optional<ChangeGroup> changeGroupFromName(QStringView name) { return fromNames<ChangeGroup>(groupNames, name); }
QString toName(ChangeKind kind) { return kindNames[std::size_t(kind)].toString(); }
std::optional<ChangeKind> changeKindFromName(QStringView name) { return fromNames<ChangeKind>(kindNames, name); }

}  // namespace quorl
