// Commit signing: the options an identity's signing choice gives, and a commit signed with an SSH
// key that the real git verifies. Nothing here can wait for a prompt: the key has no passphrase,
// no agent is reachable and Git runs without a terminal.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "writes_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The label matters to the refusal tests, since the blank-key sentence names it: "Enter the
// signing key for Work."
AccountProfile signer(QString signing, QString key)
{
    AccountProfile profile;
    profile.label = u"Work"_s;
    profile.authorName = u"Ada Lovelace"_s;
    profile.authorEmail = u"ada@example.com"_s;
    profile.signing = std::move(signing);
    profile.signingKey = std::move(key);
    return profile;
}

// Folds both outcomes into one string so a table can compare them: the options joined with spaces,
// or the failure's message behind "failure: ". Anything thrown other than a GitFailure passes
// through and fails the test.
QString optionsFailure(const std::optional<AccountProfile> &identity)
{
    try {
        return GitService::signingOptions(identity).join(u' ');
    } catch (const GitFailure &e) {
        return u"failure: "_s + e.message;
    }
}

// An unencrypted ed25519 key pair made by ssh-keygen in folder; the private key's path.
QString makeKey(const QString &folder)
{
    const QString path = folder + u"/id_ed25519"_s;
    QProcess process;
    // With an empty standard input, a question from ssh-keygen reads end of file instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(u"ssh-keygen"_s, {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, u""_s, u"-C"_s, u"quorl test"_s,
                                    u"-f"_s, path});
    process.waitForFinished(60'000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("ssh-keygen failed: " + process.readAllStandardError().toStdString());
    // ssh-keygen writes the public half beside this file under the same name plus ".pub", which
    // the caller relies on.
    return path;
}

}  // namespace

TEST(GitSigning, OptionsFollowTheIdentitysSigningChoice)
{
    const QString home = qEnvironmentVariable("HOME");
    // The folder has to lie under HOME, or the "~/" spellings below could not name the key. Qt
    // replaces the X's with a unique suffix and deletes the folder with the object.
    QTemporaryDir keys(home + u"/keys-XXXXXX"_s);
    ASSERT_TRUE(keys.isValid());
    QFile key(keys.path() + u"/id"_s);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    // The file stays empty: the ssh cases need a file that exists, not one that holds a real key.
    key.close();
    // For a folder keys-abc this gives "~/keys-abc/id", which has to expand back to the absolute
    // path in key.fileName().
    const QString underHome = u"~/"_s + QDir(home).relativeFilePath(key.fileName());
    const QString gpgOptions = u"-c commit.gpgsign=true -c gpg.format=openpgp -c user.signingkey="_s;

    struct Case {
        const char *name;
        std::optional<AccountProfile> identity;
        QString expected;
    };
    // Keys are trimmed before they are judged: "  ABCDEF12 \n" passes as "ABCDEF12", while "  --x"
    // becomes "--x" and is refused like an option. A line feed or NUL inside the key survives
    // trimming and is refused. For ssh, a "key::" value is passed on literally, but a path must
    // name an existing file, so a folder counts as not found.
    const std::vector<Case> cases = {
        {"no identity", std::nullopt, u""_s},
        {"git decides", signer(u""_s, u"ignored"_s), u""_s},
        {"not signed", signer(u"none"_s, u""_s), u"-c commit.gpgsign=false"_s},
        {"openpgp, trimmed", signer(u"openpgp"_s, u"  ABCDEF12 \n"_s), gpgOptions + u"ABCDEF12"_s},
        {"openpgp under home", signer(u"openpgp"_s, u"~/gpg-key"_s), gpgOptions + home + u"/gpg-key"_s},
        {"x509", signer(u"x509"_s, u"0x1234"_s),
         u"-c commit.gpgsign=true -c gpg.format=x509 -c user.signingkey=0x1234"_s},
        {"ssh literal key", signer(u"ssh"_s, u"key::ssh-ed25519 AAAAC3Nza test"_s),
         u"-c commit.gpgsign=true -c gpg.format=ssh -c user.signingkey=key::ssh-ed25519 AAAAC3Nza test"_s},
        {"ssh file", signer(u"ssh"_s, key.fileName()),
         u"-c commit.gpgsign=true -c gpg.format=ssh -c user.signingkey="_s + key.fileName()},
        {"ssh file under home", signer(u"ssh"_s, underHome),
         u"-c commit.gpgsign=true -c gpg.format=ssh -c user.signingkey="_s + key.fileName()},
        {"ssh file missing", signer(u"ssh"_s, u"/no/such/key"_s), u"failure: SSH signing key not found: /no/such/key"_s},
        {"ssh missing under home", signer(u"ssh"_s, u"~/missing"_s),
         u"failure: SSH signing key not found: "_s + home + u"/missing"_s},
        {"ssh folder", signer(u"ssh"_s, keys.path()), u"failure: SSH signing key not found: "_s + keys.path()},
        {"blank key", signer(u"ssh"_s, u" \t "_s), u"failure: Enter the signing key for Work."_s},
        {"option-like key", signer(u"openpgp"_s, u"-oops"_s), u"failure: Enter the signing key for Work."_s},
        {"option-like after trim", signer(u"x509"_s, u"  --x"_s), u"failure: Enter the signing key for Work."_s},
        {"line feed", signer(u"openpgp"_s, u"AB\nCD"_s), u"failure: Enter the signing key for Work."_s},
        {"nul", signer(u"openpgp"_s, u"AB\0CD"_s), u"failure: Enter the signing key for Work."_s},
        {"unknown format", signer(u"gpg"_s, u"ABCD"_s), u"failure: Unsupported signing format: gpg"_s},
        {"format case matters", signer(u"SSH"_s, u"key::x"_s), u"failure: Unsupported signing format: SSH"_s},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(optionsFailure(c.identity), c.expected) << c.name;
}

TEST(GitSigning, ASignedCommitWithAnSshKeyVerifies)
{
    if (QStandardPaths::findExecutable(u"ssh-keygen"_s).isEmpty())
        GTEST_SKIP() << "ssh-keygen is not installed";
    // No agent: the key file itself signs.
    qunsetenv("SSH_AUTH_SOCK");
    const QString home = qEnvironmentVariable("HOME");
    QTemporaryDir keys(home + u"/keys-XXXXXX"_s);
    ASSERT_TRUE(keys.isValid());
    const QString keyPath = makeKey(keys.path());
    QFile publicKey(keyPath + u".pub"_s);
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    const QString allowed = keys.path() + u"/allowed_signers"_s;
    QFile signers(allowed);
    ASSERT_TRUE(signers.open(QIODevice::WriteOnly));
    // An allowed-signers line is a principal followed by the public key. Git finds the key here
    // and reports this address, which the check on the verification text looks for.
    signers.write("ada@example.com " + publicKey.readAll());
    // Closing flushes the line to disk before Git reads the file.
    signers.close();

    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n", u"first"_s);
    // Git cannot verify an SSH signature without knowing which keys belong to whom, so the setting
    // goes into this repository's own configuration.
    repo.git({u"config"_s, u"gpg.ssh.allowedSignersFile"_s, allowed});
    repo.write(u"a.txt"_s, "two\n");
    repo.git({u"add"_s, u"a.txt"_s});

    RecordingSpawner spawner;
    // The services keep using the spawner, so it is declared first and outlives them.
    CoreServices core(&spawner);
    GitService &service = core.git();
    core.backups().backupsEnabled = false;
    const GitRepository repository = runTask(service.open(repo.path()));
    // The key named the way a user types it, under the home folder.
    const AccountProfile identity = signer(u"ssh"_s, u"~/"_s + QDir(home).relativeFilePath(keyPath));
    runTask(service.commit(repository, u"signed\n"_s, identity));

    const RecordingSpawner::Call *call = spawner.last(u"commit"_s);
    ASSERT_NE(call, nullptr);
    // Git gets the absolute path: the "~/" form was expanded before the argument was built.
    EXPECT_TRUE(call->arguments.contains(u"user.signingkey="_s + keyPath));
    // verify-commit writes its verdict to standard error, hence the check on err rather than on
    // the output.
    const GitRun verified = repo.tryGit({u"verify-commit"_s, u"HEAD"_s});
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    EXPECT_TRUE(verified.err.contains("Good \"git\" signature for ada@example.com")) << verified.err.toStdString();

    // An unsigned commit does not verify: the check above is not vacuous.
    repo.commitFile(u"b.txt"_s, "b\n", u"unsigned"_s);
    EXPECT_NE(repo.tryGit({u"verify-commit"_s, u"HEAD"_s}).exitCode, 0);
}
