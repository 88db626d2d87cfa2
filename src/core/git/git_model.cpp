#include "core/git/git_model.h"

#include "core/platform/text.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QString lastSegment(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// Up to and including the last "/", empty when there is none.
QStringView folderOf(const QString &path) { return QStringView(path).left(path.lastIndexOf(u'/') + 1); }

QString refText(const std::optional<QString> &ref) { return ref ? *ref : u"null"_s; }

}  // namespace

QString GitRepository::name() const
{
    QString normal = path;
    normal.replace(u'\\', u'/');
    return lastSegment(normal);
}

QString toName(ChangeScope scope)
{
    switch (scope) {
    case ChangeScope::staged:
        return u"staged"_s;
    case ChangeScope::unstaged:
        return u"unstaged"_s;
    case ChangeScope::untracked:
        return u"untracked"_s;
    case ChangeScope::conflict:
        return u"conflict"_s;
    case ChangeScope::commit:
        return u"commit"_s;
    }
    return {};
}

std::optional<ChangeScope> changeScopeFromName(QStringView name)
{
    for (ChangeScope scope : {ChangeScope::staged, ChangeScope::unstaged, ChangeScope::untracked,
                              ChangeScope::conflict, ChangeScope::commit})
        if (toName(scope) == name)
            return scope;
    return std::nullopt;
}

QString GitChange::id() const
{
    return toName(scope) + u':' + refText(beforeRef) + u':' + refText(afterRef) + u':' + path;
}

QStringList GitChange::paths() const
{
    if (oldPath && *oldPath != path)
        return {*oldPath, path};
    return {path};
}

QString GitChange::statusLetter() const
{
    if (scope == ChangeScope::conflict)
        return u"U"_s;
    return status.left(1);
}

QString GitChange::statusLabel() const
{
    const QString letter = statusLetter();
    if (letter == u"A")
        return u"Added"_s;
    if (letter == u"?")
        return u"Untracked"_s;
    if (letter == u"D")
        return u"Deleted"_s;
    if (letter == u"R")
        return u"Renamed"_s;
    if (letter == u"C")
        return u"Copied"_s;
    if (letter == u"U")
        return u"Conflict"_s;
    if (letter == u"T")
        return u"Type changed"_s;
    return u"Modified"_s;
}

bool GitChange::isDeleted() const { return statusLetter() == u"D"; }

QString GitChange::pathLabel(bool compact) const { return compact ? lastSegment(path) : path; }

std::optional<QString> GitChange::oldPathLabel(bool compact) const
{
    if (!oldPath)
        return std::nullopt;
    if (compact && folderOf(*oldPath) == folderOf(path))
        return lastSegment(*oldPath);
    return *oldPath;
}

QString GitChange::displayPath() const { return oldPath ? *oldPath + u" → "_s + path : path; }

QString GitChange::refLabel(const std::optional<QString> &ref)
{
    if (!ref)
        return u"Working tree"_s;
    if (*ref == u":")
        return u"Index"_s;
    if (*ref == u"HEAD")
        return u"HEAD"_s;
    return ref->left(10);
}

QString GitChange::beforeLabel() const { return beforeAbsent ? u"Not present"_s : refLabel(beforeRef); }

QString GitChange::afterLabel() const { return afterAbsent ? u"Not present"_s : refLabel(afterRef); }

bool GitChange::isImage() const
{
    static const QRegularExpression image(u"\\.(png|jpe?g|webp|svg)\\z"_s, QRegularExpression::CaseInsensitiveOption);
    return image.match(path).hasMatch() || (oldPath && image.match(*oldPath).hasMatch());
}

bool GitChange::matchesFilter(const QString &text) const
{
    if (text.isEmpty())
        return true;
    const QString needle = text.toLower();
    for (const QString &candidate : paths())
        if (candidate.toLower().contains(needle))
            return true;
    return false;
}

QString GitBranch::displayName() const
{
    if (isRemote && remote && name.startsWith(*remote + u'/'))
        return name.mid(remote->size() + 1);
    return name;
}

std::optional<QString> GitWorktree::fullBranchRef() const
{
    if (branchRef)
        return branchRef;
    if (branch == u"Detached HEAD")
        return std::nullopt;
    return u"refs/heads/"_s + branch;
}

QString GitSnapshot::historyKey() const
{
    QString key = refText(head);
    key += u':';
    bool first = true;
    for (const GitReference &reference : references) {
        if (!first)
            key += u'|';
        first = false;
        key += reference.name + u':' + reference.oid;
    }
    return key;
}

bool GitSnapshot::detached() const { return branch.startsWith(u"Detached HEAD"); }

QString GitSnapshot::detachedLabel(const std::optional<QString> &head)
{
    return u"Detached HEAD · "_s + (head ? head->left(8) : QString());
}

QString toName(CommitSearchField field)
{
    switch (field) {
    case CommitSearchField::message:
        return u"message"_s;
    case CommitSearchField::author:
        return u"author"_s;
    case CommitSearchField::hash:
        return u"hash"_s;
    case CommitSearchField::path:
        return u"path"_s;
    case CommitSearchField::content:
        return u"content"_s;
    }
    return {};
}

std::optional<CommitSearchField> commitSearchFieldFromName(QStringView name)
{
    for (CommitSearchField field : {CommitSearchField::message, CommitSearchField::author, CommitSearchField::hash,
                                    CommitSearchField::path, CommitSearchField::content})
        if (toName(field) == name)
            return field;
    return std::nullopt;
}

QString label(CommitSearchField field)
{
    switch (field) {
    case CommitSearchField::message:
        return u"Message"_s;
    case CommitSearchField::author:
        return u"Author"_s;
    case CommitSearchField::hash:
        return u"Hash"_s;
    case CommitSearchField::path:
        return u"Path"_s;
    case CommitSearchField::content:
        return u"Content"_s;
    }
    return {};
}

QString hint(CommitSearchField field)
{
    switch (field) {
    case CommitSearchField::message:
        return u"Search commit messages"_s;
    case CommitSearchField::author:
        return u"Author name or email"_s;
    case CommitSearchField::hash:
        return u"Commit hash"_s;
    case CommitSearchField::path:
        return u"File or folder path in the repository"_s;
    case CommitSearchField::content:
        return u"Text added or removed by a commit"_s;
    }
    return {};
}

const QRegularExpression &CommitSearch::hashPattern()
{
    static const QRegularExpression pattern = anchoredPattern(u"[0-9a-fA-F]{4,64}"_s);
    return pattern;
}

size_t qHash(const CommitSearch &search, size_t seed) noexcept
{
    return qHashMulti(seed, static_cast<int>(search.field), search.text);
}

bool sameBytes(const std::optional<QByteArray> &a, const std::optional<QByteArray> &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

}  // namespace quorl
