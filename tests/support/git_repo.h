#pragma once

#include "support/temp_dir.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace quorl::test {

struct GitRun {
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// The environment every test Git command runs with: a fixed author, committer and date, no system
// or global configuration.
QProcessEnvironment fixedGitEnvironment(int commitIndex = 0);

// Runs the real git in folder; a non-zero exit throws with its error output.
QByteArray git(const QString &folder, const QStringList &arguments, const QByteArray &input = {});
// Runs the real git in folder and returns whatever happened.
GitRun tryGit(const QString &folder, const QStringList &arguments, const QByteArray &input = {});

// A temporary repository made with the real git (branch "main"). Each commit() advances the fixed
// date by one minute, so history order is stable.
class TestRepo {
public:
    explicit TestRepo(const QStringList &initArguments = {});
    // A copy of source's folder, Git folder included, that goes on with source's commit dates; its
    // index is refreshed for the copied files.
    struct CopyOf {
        const TestRepo &source;
    };
    explicit TestRepo(CopyOf from);

    const QString &path() const { return _dir->path(); }
    TempDir &dir() { return *_dir; }

    QByteArray git(const QStringList &arguments, const QByteArray &input = {});
    GitRun tryGit(const QStringList &arguments, const QByteArray &input = {});
    // Trimmed standard output.
    QString gitText(const QStringList &arguments);

    QString write(const QString &relative, const QByteArray &bytes) { return _dir->write(relative, bytes); }
    QByteArray read(const QString &relative) const { return _dir->read(relative); }
    // git add -A, then a commit; returns the new HEAD.
    QString commitAll(const QString &message);
    // Writes one file and commits it; returns the new HEAD.
    QString commitFile(const QString &relative, const QByteArray &bytes, const QString &message);
    QString head();
    // Counts commits made other than by commitAll() (by fast-import, say), so that later ones keep
    // later dates.
    void countCommits(int commits) { _commits += commits; }

private:
    std::unique_ptr<TempDir> _dir;
    int _commits = 0;
};

}  // namespace quorl::test
