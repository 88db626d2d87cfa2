#include "core/storage/secure_file.h"

#include "core/platform/background.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/encoding.h"

#include <QCoroFuture>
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
// A key label file holds one short line.
constexpr qint64 keyLabelFileLimit = 4096;

static_assert(SecureFile::defaultKeyLabel.size() == SecureFile::keyLabelLength);
static_assert(SecureFile::prefix.size() == 16);

std::mutex keyMutex;
std::optional<QByteArray> sharedKey;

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

[[noreturn]] void badKeyLabel(const QString &where)
{
    throw StateError(u"The key label in "_s + where + u" must be exactly "_s
                     + QString::number(SecureFile::keyLabelLength)
                     + u" printable ASCII characters; fix it or remove it to use the default."_s);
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

QString SecureFile::keyLabel()
{
    const QByteArray fromEnvironment = qgetenv(keyLabelVariable);
    if (!fromEnvironment.isEmpty()) {
        const QString label = QString::fromLatin1(fromEnvironment);
        if (!isKeyLabel(label))
            badKeyLabel(QString::fromLatin1(keyLabelVariable));
        return label;
    }
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!configFolder.isEmpty()) {
        const QString path = configFolder + u'/' + keyLabelFileName.toString();
        if (std::optional<QByteArray> bytes = readWholeFileIfExists(path, keyLabelFileLimit)) {
            QByteArray line = *bytes;
            if (line.endsWith('\n'))
                line.chop(1);
            const QString label = QString::fromLatin1(line);
            if (!isKeyLabel(label))
                badKeyLabel(path);
            return label;
        }
    }
    return defaultKeyLabel.toString();
}

void SecureFile::forgetKey()
{
    const std::lock_guard lock(keyMutex);
    sharedKey.reset();
}

QByteArray SecureFile::key()
{
    const std::lock_guard lock(keyMutex);
    if (!sharedKey)
        sharedKey = Digest::sha256(keyLabel().toUtf8());
    return *sharedKey;
}

QByteArray SecureFile::seal(const QString &text, const QString &purposeLabel)
{
    const QByteArray nonce = secureRandomBytes(nonceBytes);
    const SealedBox box = aesGcmEncrypt(key(), nonce, text.toUtf8(), purposeLabel.toUtf8());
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
    const std::optional<QByteArray> plain = aesGcmOpen(key(), bytes.first(nonceBytes), bytes.sliced(headerBytes),
                                                       bytes.sliced(nonceBytes, tagBytes), purposeLabel.toUtf8());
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
