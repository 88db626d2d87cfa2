/*
 * Turns the fields of the repository records into the keys, labels and tests that the rest of the
 * program reads. Enum names, labels and hints come from constant tables through nameIn, and
 * valueIn reads the same name tables in reverse. For a change, the status label and the deletion
 * test both start from statusLetter, and the filter runs over paths(), so a rule changed in either
 * one reaches its dependents. No method here modifies its record.
 */
#include "core/git/git_model.h"

#include "core/platform/text.h"
#include "core/state/enum_names.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path comes back;
// "src/a.cpp" gives "a.cpp".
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

// These spellings open every GitChange::id, so a renamed entry stops matching the keys already
// saved.
const Named<ChangeScope> changeScopeNames[] = {
    {ChangeScope::staged, u"staged"_s},
    {ChangeScope::unstaged, u"unstaged"_s},
    {ChangeScope::untracked, u"untracked"_s},
    {ChangeScope::conflict, u"conflict"_s},
    {ChangeScope::commit, u"commit"_s},
};

QString toName(ChangeScope scope) { return nameIn(changeScopeNames, scope); }

std::optional<ChangeScope> changeScopeFromName(QStringView name) { return valueIn(changeScopeNames, name); }

QString GitChange::id() const
{
    // An index-to-working-tree change of a.txt gives "unstaged:::null:a.txt". Status and oldPath
    // are left out, so changes that differ only there share an id.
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
    // Scope is tested before status because a conflict's status may start with another letter:
    // "DU" would otherwise read as a deletion.
    if (scope == ChangeScope::conflict)
        return u"U"_s;
    // Drops the similarity score, so "R100" becomes "R"; an empty status stays empty and ends up
    // labelled "Modified".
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
    // The short form is used only within one folder: src/a.cpp renamed to src/b.cpp shows "a.cpp",
    // while lib/a.cpp moved to src keeps its full path so the move stays visible.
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

// The absent flag must win, since a missing ref alone would read as "Working tree".
QString GitChange::beforeLabel() const { return beforeAbsent ? u"Not present"_s : refLabel(beforeRef); }

QString GitChange::afterLabel() const { return afterAbsent ? u"Not present"_s : refLabel(afterRef); }

bool GitChange::isImage() const
{
    // \z matches only at the very end, whereas $ would also accept a name with a trailing newline.
    // The pattern is compiled once, on first use.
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
    // The slash is part of the test, so remote "origin" shortens "origin/main" to "main" but
    // leaves "origin2/main" alone.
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
    // The list order is part of the key: the same references in another order give a different
    // one.
    for (const GitReference &reference : references) {
        if (!first)
            key += u'|';
        first = false;
        key += reference.name + u':' + reference.oid;
    }
    // Keeps the key of an unread history apart from that of one already read at the same
    // references.
    if (historyPending)
        key += u":pending";
    return key;
}

// A prefix test, because detachedLabel appends the commit digits. Git forbids spaces in branch
// names, so no real branch matches.
bool GitSnapshot::detached() const { return branch.startsWith(u"Detached HEAD"); }

QString GitSnapshot::detachedLabel(const std::optional<QString> &head)
{
    return u"Detached HEAD · "_s + (head ? head->left(8) : QString());
}

const Named<CommitSearchField> commitSearchFieldNames[] = {
    {CommitSearchField::message, u"message"_s},
    {CommitSearchField::author, u"author"_s},
    {CommitSearchField::hash, u"hash"_s},
    {CommitSearchField::path, u"path"_s},
    {CommitSearchField::content, u"content"_s},
};

QString toName(CommitSearchField field) { return nameIn(commitSearchFieldNames, field); }

std::optional<CommitSearchField> commitSearchFieldFromName(QStringView name)
{
    return valueIn(commitSearchFieldNames, name);
}

const Named<CommitSearchField> commitSearchFieldLabels[] = {
    {CommitSearchField::message, u"Message"_s},
    {CommitSearchField::author, u"Author"_s},
    {CommitSearchField::hash, u"Hash"_s},
    {CommitSearchField::path, u"Path"_s},
    {CommitSearchField::content, u"Content"_s},
};

QString label(CommitSearchField field) { return nameIn(commitSearchFieldLabels, field); }

const Named<CommitSearchField> commitSearchFieldHints[] = {
    {CommitSearchField::message, u"Search commit messages"_s},
    {CommitSearchField::author, u"Author name or email"_s},
    {CommitSearchField::hash, u"Commit hash"_s},
    {CommitSearchField::path, u"File or folder path in the repository"_s},
    {CommitSearchField::content, u"Text added or removed by a commit"_s},
};

QString hint(CommitSearchField field) { return nameIn(commitSearchFieldHints, field); }

const QRegularExpression &CommitSearch::hashPattern()
{
    static const QRegularExpression pattern = anchoredPattern(u"[0-9a-fA-F]{4,64}"_s);
    return pattern;
}

size_t qHash(const CommitSearch &search, size_t seed) noexcept
{
    // Covers the same two fields as operator==; hashing anything that equality ignores would let
    // equal searches land in different buckets.
    return qHashMulti(seed, static_cast<int>(search.field), search.text);
}

bool sameBytes(const std::optional<QByteArray> &a, const std::optional<QByteArray> &b)
{
    // An absent value differs from an empty one: only two absent values match here.
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

}  // namespace quorl
