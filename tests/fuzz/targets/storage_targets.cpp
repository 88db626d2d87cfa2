// Targets of the stored files: the encrypted file reader and the settings file reader.

#include "targets/fuzz_targets.h"

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"
#include "core/storage/encoding.h"
#include "core/storage/json.h"
#include "core/storage/secure_file.h"
#include "core/storage/settings_json.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

const QString purpose = u"fuzz"_s;

// The fuzzers run outside the tests' private home: a fixed label keeps sealing from making and
// keeping one for the user.
const bool keyLabelFixed = [] {
    if (qEnvironmentVariableIsEmpty(SecureFile::keyLabelVariable))
        qputenv(SecureFile::keyLabelVariable, "label of the fuzz targets, 30.");
    return true;
}();

// The key of SecureFile, made the same way, to seal bytes that are not text.
QByteArray secureKey() { return Digest::sha256(SecureFile::keyLabel().toUtf8()); }

QByteArray sealBytes(QByteArrayView plain, QByteArrayView nonce)
{
    const SealedBox box = aesGcmEncrypt(secureKey(), nonce, plain, purpose.toUtf8());
    return SecureFile::prefix.toLatin1() + (nonce.toByteArray() + box.tag + box.ciphertext).toBase64();
}

std::optional<QString> openOrNone(QByteArrayView stored)
{
    try {
        return SecureFile::open(stored, purpose);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "quorl-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

const QString &scratchFolder()
{
    static QTemporaryDir folder;
    static const QString path = folder.path();
    return path;
}

void writeSealed(const QString &path, const QString &text)
{
    QFile file(path);
    const QByteArray line = SecureFile::seal(text, GitWorkspace::purpose.toString());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size())
        throw std::runtime_error("cannot write the scratch settings file");
}

struct Loaded {
    bool readable = false;
    Json preferences;
    std::optional<QString> notice;
};

Loaded loadSettings(const QString &text)
{
    const QString file = scratchFolder() + u"/settings.secure"_s;
    writeSealed(file, text);
    CoreServices core;
    GitService &service = core.git();
    GitWorkspace workspace(&service, &core.backups(), file);
    QCoro::waitFor(workspace.load());
    Loaded loaded;
    loaded.readable = !workspace.readOnly();
    loaded.notice = workspace.notice();
    if (loaded.readable)
        loaded.preferences = workspace.preferencesDocument();
    return loaded;
}

// How deep arrays and objects nest in JSON text (brackets inside strings not counted).
std::size_t nestingDepth(QByteArrayView text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// The first byte picks a mode. 0: the rest is a stored line, which is refused with a FormatError
// (or, never in practice, opened). 1: the rest is a plain text sealed with the key, which opens to
// its strict UTF-8 reading, or is refused exactly when that reading is. 2: the rest is a text; its
// sealed line opens to it, and the line with any one byte changed is refused.
void fuzzSecureFile(QByteArrayView input)
{
    if (input.isEmpty())
        return;
    const QByteArrayView rest = input.sliced(1);
    switch (quint8(input[0]) % 3) {
    case 0:
        (void)openOrNone(rest);
        return;
    case 1: {
        std::optional<QString> strict;
        try {
            strict = decodeUtf8Strict(rest);
        } catch (const FormatError &) {
        }
        const QByteArray stored = sealBytes(rest, QByteArray(12, '\x5a'));
        QUORL_FUZZ_CHECK(openOrNone(stored) == strict, quoted(rest));
        return;
    }
    default: {
        if (rest.size() < 2)
            return;
        const quint16 at = quint16(quint8(rest[0]) | quint8(rest[1]) << 8);
        const QString text = QString::fromUtf8(rest.sliced(2));
        const QByteArray stored = SecureFile::seal(text, purpose);
        QUORL_FUZZ_CHECK(openOrNone(stored) == text, quoted(rest));
        QByteArray changed = stored;
        const qsizetype position = at % changed.size();
        changed[position] = char(changed[position] ^ (at >> 8 ? at >> 8 : 1));
        QUORL_FUZZ_CHECK(!openOrNone(changed), "byte " + std::to_string(position) + " of " + quoted(stored));
        return;
    }
    }
}

// The input is the decrypted settings document. Its parse keeps member order and the last value of
// a repeated member, as the JSON library's own parser does, and refuses only what that parser
// refuses or what nests too deeply. A document that reads writes back a document that reads again to
// the same state; a document that does not read leaves the store read-only with a notice.
void fuzzSettings(QByteArrayView input)
{
    std::optional<Json> document;
    try {
        document = settings_json::parseDocument(input);
    } catch (const FormatError &) {
    }
    std::optional<Json> reference;
    try {
        reference = Json::parse(input.begin(), input.end());
    } catch (const Json::exception &) {
    }
    const bool tooDeep = nestingDepth(input) > settings_json::maxDepth;
    QUORL_FUZZ_CHECK(document.has_value() == (reference.has_value() && !tooDeep), quoted(input.first(std::min<qsizetype>(input.size(), 200))));
    // (Comparing is recursive: only documents of bounded depth get here.)
    if (document)
        QUORL_FUZZ_CHECK(*document == *reference, quoted(input));
    if (!document || !document->is_object())
        return;
    QString text;
    try {
        text = decodeUtf8Strict(input);
    } catch (const FormatError &) {
        return;
    }

    application();
    const Loaded first = loadSettings(text);
    QUORL_FUZZ_CHECK(first.readable != first.notice.has_value(), quoted(input));
    if (!first.readable)
        return;
    const QByteArray written = dumpJson(first.preferences);
    const Loaded second = loadSettings(QString::fromUtf8(written));
    QUORL_FUZZ_CHECK(second.readable, quoted(input) + " wrote " + quoted(written) + ": "
                                          + second.notice.value_or(QString()).toStdString());
    QUORL_FUZZ_CHECK(second.preferences == first.preferences, quoted(input) + " wrote " + quoted(written)
                                                                  + " read back as "
                                                                  + quoted(dumpJson(second.preferences)));
}

}  // namespace quorl::fuzz
