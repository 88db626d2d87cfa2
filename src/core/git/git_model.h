#pragma once

// The value records through which the app sees a repository. All of them are plain values: they
// hold no services, can be built on any thread and are handed around by copy. Their derived
// members are pure functions of the fields; several of them (GitChange::id, historyKey) are
// stored keys, so their text must not change.

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorl {

// One repository as GitService::open found it.
struct GitRepository {
    QString path;       // the worktree's top folder, symbolic links resolved
    QString gitDir;     // the worktree's own Git folder, as Git printed it
    QString commonDir;  // the Git folder shared by all worktrees, symbolic links resolved

    // The last "/"-separated segment of path, backslashes read as "/"; empty when path ends in "/".
    QString name() const;

    bool operator==(const GitRepository &) const = default;
};

// Where a change stands. The names are written into change identities.
enum class ChangeScope { staged, unstaged, untracked, conflict, commit };

QString toName(ChangeScope scope);
std::optional<ChangeScope> changeScopeFromName(QStringView name);

// One changed path with the two versions it compares.
struct GitChange {
    QString path;                    // relative to the worktree; the new path of a rename or copy
    std::optional<QString> oldPath;  // the source of a rename or copy
    ChangeScope scope = ChangeScope::unstaged;
    QString status;                     // "M", "?", "UU", "R100", ...
    std::optional<QString> beforeRef;   // a commit id, "HEAD", ":" (index); none: working tree
    std::optional<QString> afterRef;    // ":" (index), a commit id; none: working tree
    std::optional<QString> beforeObject;
    std::optional<QString> afterObject;
    bool beforeAbsent = false;
    bool afterAbsent = false;

    // scope:beforeRef:afterRef:path, an absent ref written as null. The key of selections, saved
    // pages and image caches.
    QString id() const;
    // The distinct paths, the old path first.
    QStringList paths() const;
    // "U" for a conflict, else the first character of status.
    QString statusLetter() const;
    QString statusLabel() const;
    bool isDeleted() const;
    QString pathLabel(bool compact) const;
    std::optional<QString> oldPathLabel(bool compact) const;
    // "old → new" for a change with an old path.
    QString displayPath() const;
    QString beforeLabel() const;
    QString afterLabel() const;
    bool isImage() const;
    // Case-insensitive substring of any of paths(); an empty text matches every change.
    bool matchesFilter(const QString &text) const;

    // "Working tree", "Index", "HEAD", or the first 10 characters of a commit id.
    static QString refLabel(const std::optional<QString> &ref);

    bool operator==(const GitChange &) const = default;
};

// One commit as the history read reports it.
struct GitCommit {
    QString oid;
    QStringList parents;  // first parent first; empty for a root commit
    QString author;
    QString date;  // strict ISO 8601, exactly as Git printed it
    QString subject;

    bool operator==(const GitCommit &) const = default;
};

// One local or remote-tracking branch.
struct GitBranch {
    QString name;  // without refs/heads/ or refs/remotes/ (origin/main keeps its remote)
    bool isHead = false;
    bool isRemote = false;
    QString oid;
    QString fullRef;
    std::optional<QString> remote;    // the one remote whose fetch destination matches fullRef
    std::optional<QString> upstream;  // full reference of the configured upstream
    int ahead = 0;
    int behind = 0;
    bool gone = false;

    // name without the "remote/" prefix when the remote is known.
    QString displayName() const;

    bool operator==(const GitBranch &) const = default;
};

// One reference with its target (an annotated tag's target is the tagged object).
struct GitReference {
    QString name;
    QString oid;

    bool operator==(const GitReference &) const = default;
};

// One entry of Git's worktree list.
struct GitWorktree {
    QString path;
    QString branch;  // without refs/heads/, or "Detached HEAD"
    bool locked = false;
    bool prunable = false;
    std::optional<QString> branchRef;  // exactly as Git printed it
    std::optional<QString> head;
    bool isMain = false;

    std::optional<QString> fullBranchRef() const;

    bool operator==(const GitWorktree &) const = default;
};

// One consistent read of a worktree.
struct GitSnapshot {
    QString branch;  // branch label: short name, "Detached HEAD · " + 8 digits, or "No commits yet"
    std::optional<QString> head;
    QList<GitChange> changes;
    QList<GitBranch> branches;
    QList<GitCommit> history;
    QList<GitWorktree> worktrees;
    QList<GitReference> references;
    bool historyPending = false;  // history not read yet (and empty)

    // head:name:oid|name:oid..., an absent head written as null; ":pending" follows while the
    // history is pending.
    QString historyKey() const;
    bool detached() const;

    // The label of a detached HEAD at head ("Detached HEAD · " and its first 8 characters).
    static QString detachedLabel(const std::optional<QString> &head);

    bool operator==(const GitSnapshot &) const = default;
};

enum class CommitSearchField { message, author, hash, path, content };

QString toName(CommitSearchField field);
std::optional<CommitSearchField> commitSearchFieldFromName(QStringView name);
// Shown on the search box's field chooser.
QString label(CommitSearchField field);
// Shown in the empty search input.
QString hint(CommitSearchField field);

// One history search. Equal searches (same field, equal text; case matters) hash equally.
struct CommitSearch {
    CommitSearchField field = CommitSearchField::message;
    QString text;

    bool operator==(const CommitSearch &) const = default;

    // 4 to 64 hexadecimal digits of either case, the whole text.
    static const QRegularExpression &hashPattern();
};

size_t qHash(const CommitSearch &search, size_t seed = 0) noexcept;

// True when both are absent or both hold the same bytes.
bool sameBytes(const std::optional<QByteArray> &a, const std::optional<QByteArray> &b);

// What a pull starts from: the branch label as the status reader forms it, every change (untracked
// files and submodules included) and the full head commit id.
struct GitPullState {
    QString branch;
    QList<GitChange> changes;
    std::optional<QString> head;

    bool operator==(const GitPullState &) const = default;
};

}  // namespace quorl

template<>
struct std::hash<quorl::CommitSearch> {
    size_t operator()(const quorl::CommitSearch &search) const noexcept { return quorl::qHash(search); }
};
