#pragma once

// What the history reads need of a partial clone: whether the repository has a promisor remote,
// which versions a range touches, downloading objects, and running a command with rename
// detection that may need content not yet downloaded. The Git service holds one; by default it
// is the service's PartialClone.

#include "core/git/git_model.h"
#include "core/git/git_service.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

class PartialContent {
public:
    // Builds a command's argument list for a rename option such as "-M".
    using ArgumentBuilder = std::function<QStringList(QString renameOption)>;

    virtual ~PartialContent() = default;

    // The promisor remote's name, or none for a full clone.
    virtual QCoro::Task<std::optional<QString>> promisorRemote(GitRepository repository) = 0;
    // The object ids of both sides of every file that differs between the commits, limited to
    // paths when some are given.
    virtual QCoro::Task<QStringList> pathVersions(GitRepository repository, QString from, QString to,
                                                  QStringList paths) = 0;
    // Downloads those of ids that the repository lacks.
    virtual QCoro::Task<> ensureObjects(GitRepository repository, QStringList ids) = 0;
    // Runs build(rename option) in the worktree, downloading what rename detection needs.
    virtual QCoro::Task<QByteArray> runWithRenames(GitRepository repository, ArgumentBuilder build, QString from,
                                                   QString to, GitRunOptions options) = 0;
};

// The service's PartialClone, downloading with the service's content transport.
class PartialCloneContent : public PartialContent {
public:
    explicit PartialCloneContent(GitService &service) : _service(service) {}

    QCoro::Task<std::optional<QString>> promisorRemote(GitRepository repository) override;
    QCoro::Task<QStringList> pathVersions(GitRepository repository, QString from, QString to,
                                          QStringList paths) override;
    QCoro::Task<> ensureObjects(GitRepository repository, QStringList ids) override;
    QCoro::Task<QByteArray> runWithRenames(GitRepository repository, ArgumentBuilder build, QString from, QString to,
                                           GitRunOptions options) override;

private:
    GitService &_service;
};

// Every repository a full clone: builds the command with "-M" and runs it.
class FullCloneContent : public PartialContent {
public:
    explicit FullCloneContent(GitService &service) : _service(service) {}

    QCoro::Task<std::optional<QString>> promisorRemote(GitRepository repository) override;
    QCoro::Task<QStringList> pathVersions(GitRepository repository, QString from, QString to,
                                          QStringList paths) override;
    QCoro::Task<> ensureObjects(GitRepository repository, QStringList ids) override;
    QCoro::Task<QByteArray> runWithRenames(GitRepository repository, ArgumentBuilder build, QString from, QString to,
                                           GitRunOptions options) override;

private:
    GitService &_service;
};

}  // namespace quorl
