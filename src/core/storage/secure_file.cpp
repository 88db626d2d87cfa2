#include "core/storage/secure_file.h"

#include "core/platform/background.h"
#include "core/platform/desktop_secrets.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/encoding.h"
#include "core/storage/no_follow.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>
#include <functional>
#include <mutex>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr qsizetype nonceBytes = 12;
constexpr qsizetype tagBytes = 16;
constexpr qsizetype headerBytes = nonceBytes + tagBytes;
// A key label file holds one short line; so does a label kept in the secret service.
constexpr qint64 keyLabelFileLimit = 4096;

static_assert(SecureFile::defaultKeyLabel.size() == SecureFile::keyLabelLength);
static_assert(SecureFile::prefix.size() == 16);

bool isKeyLabel(QStringView label)
{
    if (label.size() != SecureFile::keyLabelLength)
        return false;
    for (QChar c : label) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// where names the place, never the label.
QString checkedKeyLabel(QByteArray bytes, const QString &where)
{
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    const QString label = QString::fromLatin1(bytes);
    if (!isKeyLabel(label))
        throw StateError(u"The key label in "_s + where + u" must be exactly "_s + QString::number(SecureFile::keyLabelLength)
                         + u" printable ASCII characters; fix it or remove it."_s);
    return label;
}

QString variableName() { return QString::fromLatin1(SecureFile::keyLabelVariable); }

// The path of name below the user's configuration folder; empty when there is none.
QString configFile(QStringView name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder.isEmpty() ? QString() : folder + u'/' + name.toString();
}

// Thirty printable characters from the secure random source, the space left out so that the
// label file's line has no blank at either end. Bytes at or above the largest multiple of 94 are
// dropped, so every character is equally likely.
QString randomKeyLabel()
{
    constexpr int alphabet = 0x7E - 0x21 + 1;
    constexpr int accepted = 256 / alphabet * alphabet;
    QString label;
    label.reserve(SecureFile::keyLabelLength);
    while (label.size() < SecureFile::keyLabelLength) {
        const QByteArray bytes = secureRandomBytes(SecureFile::keyLabelLength);
        for (char byte : bytes) {
            const int value = static_cast<unsigned char>(byte);
            if (value < accepted && label.size() < SecureFile::keyLabelLength)
                label.append(QChar(0x21 + value % alphabet));
        }
    }
    return label;
}

struct FoundKeyLabel {
    std::optional<QString> label;
    // Whether the session bus offers a secret service to keep a new label in.
    bool serviceFound = false;
};

void writeMarker(const QString &marker)
{
    makeOwnFolderPrivate(parentFolderOf(marker));
    writeFileAtomically(marker, "The key label of quorl's encrypted files is kept in the desktop's secret service.\n");
}

// The label as kept now: the environment, then the secret service, then the label file.
FoundKeyLabel findKeyLabel()
{
    const QByteArray fromEnvironment = qgetenv(SecureFile::keyLabelVariable);
    if (!fromEnvironment.isEmpty())
        return {checkedKeyLabel(fromEnvironment, variableName()), false};
    const QString marker = configFile(SecureFile::keyLabelMarkerFileName);
    // The app's configuration folder is private whenever the label is looked for in it, also
    // when some other program made it with the default mode.
    if (!marker.isEmpty())
        narrowToOwner(parentFolderOf(marker));
    const DesktopSecretLookup stored = lookUpDesktopSecret(SecureFile::keyLabelSecretName.toString());
    if (stored.secret) {
        const QString label = checkedKeyLabel(*stored.secret, u"the desktop's secret service"_s);
        if (!marker.isEmpty() && !QFileInfo::exists(marker))
            writeMarker(marker);
        return {label, true};
    }
    const QString file = configFile(SecureFile::keyLabelFileName);
    if (!file.isEmpty()) {
        if (std::optional<QByteArray> bytes = readWholeFileIfExists(file, keyLabelFileLimit)) {
            // A label file that others could read is made private.
            narrowToOwner(file);
            return {checkedKeyLabel(*bytes, file), stored.serviceFound};
        }
    }
    if (!marker.isEmpty() && QFileInfo::exists(marker)) {
        if (!stored.serviceFound)
            throw StateError(u"The key label of the encrypted files is kept in the desktop's secret service, which this "
                             "session cannot reach; start quorl in the desktop session or set "_s
                             + variableName() + u"."_s);
        throw StateError(u"The key label of the encrypted files is missing from the desktop's secret service; unlock the "
                         "keyring, or remove "_s
                         + marker + u" to start with a new label (files sealed with the old one then stay unreadable)."_s);
    }
    return {std::nullopt, stored.serviceFound};
}

// Keeps a new label in the secret service when found offers one and it takes it (a locked keyring
// does not), else in the label file, and gives the label kept there afterwards: when another
// process made the label file a moment earlier, its label wins.
QString makeKeyLabel(const FoundKeyLabel &found)
{
    const QString label = randomKeyLabel();
    if (found.serviceFound) {
        bool stored = true;
        try {
            storeDesktopSecret(SecureFile::keyLabelSecretName.toString(), u"quorl key label of the encrypted files"_s,
                               label.toLatin1());
        } catch (const StateError &) {
            stored = false;
        }
        if (stored) {
            writeMarker(configFile(SecureFile::keyLabelMarkerFileName));
            return label;
        }
    }
    const QString file = configFile(SecureFile::keyLabelFileName);
    if (file.isEmpty())
        throw StateError(u"There is no configuration folder to keep the key label in; set XDG_CONFIG_HOME or "_s
                         + variableName() + u"."_s);
    makeOwnFolderPrivate(parentFolderOf(file));
    const QString temporary = file + u".tmp-"_s + QString::fromLatin1(secureRandomBytes(8).toHex());
    writeNewFileFlushed(temporary, label.toLatin1() + '\n', 0600);
    try {
        renameWithoutReplacing(temporary, file);
    } catch (const FileSystemError &) {
        removeFileIfExists(temporary);
        if (!QFileInfo::exists(file))
            throw;
    }
    narrowToOwner(file);
    return checkedKeyLabel(readWholeFile(file, keyLabelFileLimit), file);
}

// The key of the process. Finding it may wait for the secret service, so it is found once, under
// the lock, by whichever thread first needs it.
struct SharedKey {
    bool found = false;
    // None while the installation has no label: files then open under the default only.
    std::optional<QByteArray> installation;
};

std::mutex keyMutex;
SharedKey sharedKey;

QByteArray keyOf(const QString &label) { return Digest::sha256(label.toUtf8()); }

const QByteArray &defaultKey()
{
    static const QByteArray key = keyOf(SecureFile::defaultKeyLabel.toString());
    return key;
}

// The installation's key; makeWhenNone makes and keeps a label when it has none.
std::optional<QByteArray> installationKey(bool makeWhenNone)
{
    const std::lock_guard lock(keyMutex);
    if (!sharedKey.found || (!sharedKey.installation && makeWhenNone)) {
        // Looked up again before making one: another process may have made it meanwhile.
        const FoundKeyLabel found = findKeyLabel();
        std::optional<QString> label = found.label;
        if (!label && makeWhenNone)
            label = makeKeyLabel(found);
        sharedKey.found = true;
        sharedKey.installation = label ? std::optional(keyOf(*label)) : std::nullopt;
    }
    return sharedKey.installation;
}

// Runs blocking file work on the background pool; the caller's coroutine waits without blocking.
QCoro::Task<std::optional<QString>> offThread(std::function<std::optional<QString>()> work)
{
    // The future is made outside the co_await expression: GCC 12 mishandles temporaries with
    // captures there.
    QFuture<BackgroundOutcome<std::optional<QString>>> future =
        startInBackground([](std::function<std::optional<QString>()> job) { return job(); }, std::move(work));
    BackgroundOutcome<std::optional<QString>> outcome = co_await future;
    co_return outcome.take();
}

}  // namespace

SecureFile::SecureFile(QString file, QString purposeLabel) : _file(std::move(file)), _purposeLabel(std::move(purposeLabel))
{
}

QString SecureFile::keyLabel() { return findKeyLabel().label.value_or(defaultKeyLabel.toString()); }

void SecureFile::forgetKey()
{
    const std::lock_guard lock(keyMutex);
    sharedKey = {};
}

QByteArray SecureFile::seal(const QString &text, const QString &purposeLabel)
{
    const QByteArray key = *installationKey(true);
    const QByteArray nonce = secureRandomBytes(nonceBytes);
    const SealedBox box = aesGcmEncrypt(key, nonce, text.toUtf8(), purposeLabel.toUtf8());
    return prefix.toLatin1() + (nonce + box.tag + box.ciphertext).toBase64();
}

QString SecureFile::open(QByteArrayView stored, const QString &purposeLabel)
{
    const QString line = decodeUtf8Strict(stored);
    if (!line.startsWith(prefix))
        throw FormatError(u"Unrecognized encrypted storage format"_s);
    // The prefix is ASCII, so it is as many bytes as characters.
    const QByteArray body = decodeBase64Strict(stored.sliced(prefix.size()));
    if (body.size() < headerBytes)
        throw FormatError(u"Encrypted storage is truncated"_s);
    const QByteArrayView bytes(body);
    const QByteArray associated = purposeLabel.toUtf8();
    const auto openWith = [&](const QByteArray &key) {
        return aesGcmOpen(key, bytes.first(nonceBytes), bytes.sliced(headerBytes), bytes.sliced(nonceBytes, tagBytes), associated);
    };
    const std::optional<QByteArray> key = installationKey(false);
    std::optional<QByteArray> plain = key ? openWith(*key) : std::nullopt;
    // A file from before the installation had its label; its next write seals it under the label.
    if (!plain && key != defaultKey())
        plain = openWith(defaultKey());
    if (!plain)
        throw FormatError(u"Encrypted storage authentication failed"_s);
    return decodeUtf8Strict(*plain);
}

std::optional<QString> SecureFile::readNow() const
{
    const std::optional<QByteArray> stored = readWholeFileIfExists(_file);
    if (!stored)
        return std::nullopt;
    return open(*stored, _purposeLabel);
}

void SecureFile::writeNow(const QString &text) const
{
    // Encrypt before anything touches the disk.
    const QByteArray line = seal(text, _purposeLabel);
    makePrivateFolder(parentFolderOf(_file));
    const QString temporary = temporaryFile();
    try {
        writeNewFileFlushed(temporary, line, 0600);
        const std::optional<QString> readBack = SecureFile(temporary, _purposeLabel).readNow();
        if (readBack != text)
            throw FormatError(u"Encrypted storage verification failed"_s);
        renameFile(temporary, _file);
    } catch (...) {
        try {
            removeFileIfExists(temporary);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

void SecureFile::removeNow() const { removeFileIfExists(_file); }

QCoro::Task<std::optional<QString>> SecureFile::read() const
{
    std::function<std::optional<QString>()> work = [self = *this] { return self.readNow(); };
    auto task = offThread(std::move(work));
    co_return co_await task;
}

QCoro::Task<> SecureFile::write(QString text) const
{
    std::function<std::optional<QString>()> work = [self = *this, text = std::move(text)]() -> std::optional<QString> {
        self.writeNow(text);
        return std::nullopt;
    };
    auto task = offThread(std::move(work));
    co_await task;
}

QCoro::Task<> SecureFile::remove() const
{
    std::function<std::optional<QString>()> work = [self = *this]() -> std::optional<QString> {
        self.removeNow();
        return std::nullopt;
    };
    auto task = offThread(std::move(work));
    co_await task;
}

}  // namespace quorl
