#pragma once

// A long-running filter program ("filter.<driver>.process") that fails makes Git say only that
// "the remote end hung up". These find which configured filter and which file it was.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

class GitService;

// Whether a failed command's error text may come from a failing filter program: a local command
// (not a transfer, whose connection may really have ended) that says the other end hung up.
bool mayBeFilterFailure(const QString &subcommand, const QString &errorText);

// The drivers named by "config -z --get-regexp" records of "filter.<driver>.process" keys.
QStringList filterProcessDrivers(QByteArrayView records);

// The sentence naming the failing filter and, when a probe finds it, the file it failed on; none
// when the repository has no filter program. Runs only reads (no file is written).
QCoro::Task<std::optional<QString>> filterFailureSentence(GitService &service, QString folder);

}  // namespace quorl
