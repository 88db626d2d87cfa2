/*
 * Reduces the state of a checkout to one JSON text, or to the SHA-256 of that text, so that two
 * moments can be compared for equality. Four Git listings are read first; Drafter then turns them
 * into pieces in the background, hashing the content of changed, untracked and flagged files and
 * recording just the lstat data of the other regular files. Submodule folders leave empty pieces,
 * which are filled from further Git reads once the draft is back. Order matters throughout: paths
 * are sorted and pieces stay in sequence, because the digest depends on every byte's position.
 */
#include "core/workflows/workflow_state.h"

#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/platform/time.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"
#include "core/state/failures.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

using gitbytes::NulItems;

// ---- JSON text, written straight into one buffer ----

void appendControl(QByteArray &out, unsigned value)
{
    static const char hex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', hex[(value >> 4) & 0xf], hex[value & 0xf]};
    out.append(escape, sizeof escape);
}

// The content of a JSON string from bytes known to be UTF-8.
void appendUtf8(QByteArray &out, QByteArrayView utf8)
{
    // Bytes from run up to i need no escape and are copied in one go when an escape interrupts
    // them, or at the end. The cast to unsigned keeps bytes from 0x80 on out of the control range,
    // so multi-byte characters pass through unchanged.
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8.data() + run, i - run);
        run = i + 1;
        if (c < 0x20) {
            appendControl(out, c);
        } else {
            out += '\\';
            out += char(c);
        }
    }
    out.append(utf8.data() + run, utf8.size() - run);
}

// The content of a JSON string from text; a lone surrogate (an undecodable byte of a name) is
// written as its \u escape, so the text is kept whole.
void appendText(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    qsizetype run = 0;
    auto flush = [&](qsizetype end) {
        if (end > run)
            appendUtf8(out, text.sliced(run, end - run).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        // A proper pair stays in the run and is converted as one character. Skipping its second
        // half here keeps that half from being taken for a lone surrogate on the next turn.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        flush(i);
        run = i + 1;
        const char escape[] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf]};
        out.append(escape, sizeof escape);
    }
    flush(text.size());
}

// The content of a JSON string from a name's bytes: UTF-8 as it is, else the path codec's text,
// whose escaped bytes appendText writes as \u escapes, so that no two names write the same.
void appendNameBytes(QByteArray &out, QByteArrayView bytes)
{
    // Plain ASCII is the common case and is written without decoding the path at all.
    if (gitbytes::isAscii(bytes)) {
        appendUtf8(out, bytes);
        return;
    }
    const QString text = decodePath(bytes);
    if (hasEscapedBytes(text))
        appendText(out, text);
    else
        appendUtf8(out, bytes);
}

// Takes bytes, such as a path from a Git listing, a digest or Base64 text; appendTextString is the
// counterpart for text that is already decoded.
void appendString(QByteArray &out, QByteArrayView utf8)
{
    out += '"';
    appendNameBytes(out, utf8);
    out += '"';
}

void appendTextString(QByteArray &out, QStringView text)
{
    out += '"';
    appendText(out, text);
    out += '"';
}

// "<folder>/<relative>" as one JSON string.
void appendJoined(QByteArray &out, QStringView folder, QByteArrayView relative)
{
    out += '"';
    appendText(out, folder);
    out += '/';
    appendNameBytes(out, relative);
    out += '"';
}

void appendNumber(QByteArray &out, long long value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end.ptr - digits);
}

// ---- file-system kinds, never following a link ----

enum class Kind { file, directory, link, socket, pipe, notFound, device };

// The names carry their own quotation marks and are appended to the document as they are, without
// passing through appendString.
const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::file: return "\"file\"";
    case Kind::directory: return "\"directory\"";
    case Kind::link: return "\"link\"";
    case Kind::socket: return "\"unixDomainSock\"";
    case Kind::pipe: return "\"pipe\"";
    case Kind::notFound: return "\"notFound\"";
    case Kind::device: return "\"file\"";  // a device node is written as a file, never opened
    }
    return "\"notFound\"";
}

struct Look {
    Kind kind = Kind::notFound;
    struct stat st {};
};

// lstat of an encoded path; nothing there (or a component that is no folder) is notFound.
Look look(const QByteArray &path)
{
    Look result;
    if (::lstat(path.constData(), &result.st) != 0) {
        // A path such as "a/b" gives ENOTDIR once "a" is a file, which counts as missing just like
        // ENOENT. Any other error is thrown, so a path that cannot be examined is not recorded as
        // absent.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw FileSystemError::fromErrno(u"Cannot read file status"_s, decodePath(path), errno);
    }
    const mode_t mode = result.st.st_mode;
    result.kind = S_ISREG(mode)    ? Kind::file
                  : S_ISDIR(mode)  ? Kind::directory
                  : S_ISLNK(mode)  ? Kind::link
                  : S_ISSOCK(mode) ? Kind::socket
                  : S_ISFIFO(mode) ? Kind::pipe
                                   : Kind::device;
    return result;
}

// The lower-case hexadecimal SHA-256 of a regular file's whole content. Only a regular file is
// opened; one that stopped being one since it was looked at fails.
QByteArray fileDigest(const QString &path)
{
    const std::optional<RegularFile> file = openRegularNoFollow(path);
    if (!file)
        throw FileSystemError::fromErrno(u"Cannot read file"_s, path, ENOENT);
    return file->sha256().toHex();
}

// ---- paths ----

// UTF-16 order of two UTF-8 texts: byte order, except that a character from U+10000 on (a
// surrogate pair) sorts before one of U+E000 to U+FFFF.
bool utf16Less(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    // Only the first differing byte decides. When one text is a prefix of the other there is none,
    // and the shorter one sorts first.
    const auto [x, y] = std::mismatch(a.data(), a.data() + n, b.data());
    if (x == a.data() + n)
        return a.size() < b.size();
    const unsigned char p = static_cast<unsigned char>(*x);
    const unsigned char q = static_cast<unsigned char>(*y);
    // A lead byte from 0xF0 on starts a four-byte character, and 0xEE or 0xEF starts one of U+E000
    // to U+FFFF. For U+1F600 (F0 9F 98 80) against U+FF01 (EF BC 81), byte order would put U+FF01
    // first, but the UTF-16 unit 0xD83D is below 0xFF01, so U+1F600 wins.
    const bool pPair = p >= 0xF0;
    const bool qPair = q >= 0xF0;
    const bool pTop = p == 0xEE || p == 0xEF;
    const bool qTop = q == 0xEE || q == 0xEF;
    if (pPair && qTop)
        return true;
    if (qPair && pTop)
        return false;
    return p < q;
}

bool sameIgnoringCase(QByteArrayView a, const char *lower)
{
    return QByteArrayView(lower).compare(a, Qt::CaseInsensitive) == 0;
}

// A leading "/", a backslash, or a component that is empty, ".", ".." or ".git" in any case.
bool unsafePath(QByteArrayView path)
{
    if (path.startsWith('/') || path.contains('\\'))
        return true;
    // Components are compared whole, so ".gitignore" and "..a" are accepted while "a/.GIT/b" is
    // refused.
    NulItems components(path, '/');
    QByteArrayView component;
    while (components.next(component))
        if (component.isEmpty() || component == "." || component == ".." || sameIgnoringCase(component, ".git"))
            return true;
    return false;
}

// Bits that can be combined. A folder record also carries untracked, and merging duplicate paths
// joins the bits of both.
enum PathFlag : quint8 {
    gitlink = 1,
    untracked = 2,
    folderRecord = 4,  // an untracked nested repository or worktree, listed as "path/"
};

// The path is a view into a listing held by DraftInput, so an entry must not outlive that input.
struct IndexedPath {
    QByteArrayView path;
    quint8 flags = 0;
};

// ---- the document, drafted on the background pool ----

struct DraftInput {
    // The paths in the listings are relative to this folder.
    QString worktree;
    QString gitDir;
    // The raw output of the four Git listings, with records ended by NUL. They go into the
    // document whole as Base64 and are also parsed to find the paths to look at.
    QByteArray status;
    QByteArray index;
    QByteArray flags;
    QByteArray untracked;
};

// Marks where a submodule's entry belongs: piece is an index into Draft::pieces, path is the name
// as listed, and folder is the absolute location in which Git is run.
struct GitlinkSlot {
    qsizetype piece = 0;
    QByteArray path;
    QString folder;
};

// The document in pieces; a gitlink's piece stays empty until its two Git reads are done.
struct Draft {
    QList<QByteArray> pieces;
    QList<GitlinkSlot> gitlinks;
};

// Writes entries into one part of the document; each thread of a pass has its own.
class EntryWriter {
public:
    explicit EntryWriter(const QString &worktree)
        : _worktreeText(worktree), _worktree(encodePath(worktree) + '/'), _base(_worktree.size())
    {
    }

    QByteArray &out() { return _out; }

    // The written part, its gitlink pieces left empty.
    Draft take()
    {
        // The text after the last gitlink becomes the final piece, even when it is empty. The
        // writer is spent afterwards.
        _draft.pieces.append(std::move(_out));
        return std::move(_draft);
    }

private:
    QByteArray &absolute(QByteArrayView relative)
    {
        // One buffer serves every path: it is cut back to the worktree prefix with its slash, then
        // extended. The returned reference therefore holds its value only until the next call.
        _path.resize(_base);
        _path.append(relative);
        return _path;
    }

    void beginEntry(QByteArrayView path)
    {
        // Each entry brings its own leading comma. That works because the document's head always
        // comes first, and it lets parts be joined without knowing which one is first.
        _out += ",[";
        appendString(_out, path);
    }

    void kindEntry(QByteArrayView path, Kind kind)
    {
        beginEntry(path);
        _out += ',';
        _out += kindName(kind);
        _out += ']';
    }

    // Records where the link points as text and never reads what is behind it, so retargeting a
    // link changes the entry but editing its target does not.
    void linkEntry(QByteArrayView path, const QByteArray &fullPath)
    {
        beginEntry(path);
        _out += ",\"link\",";
        appendTextString(_out, decodePath(readLinkTarget(decodePath(fullPath))));
        _out += ']';
    }

    // The target is filled in only for a link and stays empty for other kinds.
    struct Ancestor {
        Kind kind = Kind::notFound;
        QByteArray target;
    };

    // The first ancestor of path that is not a folder, looked up once per run.
    std::optional<std::pair<QByteArrayView, Ancestor>> brokenAncestor(QByteArrayView path)
    {
        // Walks the prefixes from the top down: for "a/b/c" it looks at "a" and then "a/b", and
        // leaves the last component to the caller. It stops at the first broken one, as anything
        // below it is not reached through real folders.
        for (qsizetype slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1)) {
            const QByteArrayView prefix = path.first(slash);
            // The lookup key borrows the bytes of the path to avoid a copy for each prefix. Only
            // the insertion below makes an owned key, because the cache must not depend on the
            // view.
            const QByteArray key = QByteArray::fromRawData(prefix.data(), prefix.size());
            auto found = _ancestors.find(key);
            if (found == _ancestors.end()) {
                Ancestor ancestor;
                const QByteArray &full = absolute(prefix);
                ancestor.kind = look(full).kind;
                if (ancestor.kind == Kind::link)
                    ancestor.target = readLinkTarget(decodePath(full));
                found = _ancestors.insert(prefix.toByteArray(), std::move(ancestor));
            }
            if (found->kind != Kind::directory)
                return std::make_pair(prefix, *found);
        }
        return std::nullopt;
    }

public:
    // Writes the thorough form of an entry, used for submodules, untracked paths, changes and
    // flagged paths: a regular file is recorded by its content digest rather than by its times.
    void examine(const IndexedPath &entry)
    {
        const QByteArrayView path = entry.path;
        const QByteArrayView walked = (entry.flags & folderRecord) ? path.chopped(1) : path;
        // With the worktree at /w and "a/b" a link to "x", the path "a/b/c" gives
        // ["a/b/c","parent","/w/a/b","link","x"]. Returning here keeps the lstat below from
        // following that link to a file elsewhere.
        if (const auto broken = brokenAncestor(walked)) {
            beginEntry(path);
            _out += ",\"parent\",";
            appendJoined(_out, _worktreeText, broken->first);
            _out += ',';
            _out += kindName(broken->second.kind);
            if (broken->second.kind == Kind::link) {
                _out += ',';
                appendTextString(_out, decodePath(broken->second.target));
            }
            _out += ']';
            return;
        }
        // This must come after the ancestor check, which uses the same path buffer.
        const QByteArray &full = absolute(walked);
        const Look looked = look(full);
        switch (looked.kind) {
        case Kind::file: {
            const QString name = decodePath(full);
            // The path is opened anew after the lstat, so it may have been replaced in between. If
            // it is no longer a regular file, the draft fails instead of recording a mixture of
            // two states.
            const std::optional<RegularFile> file = openRegularNoFollow(name);
            if (!file)
                throw FileSystemError::fromErrno(u"Cannot read file"_s, name, ENOENT);
            beginEntry(path);
            _out += ",\"file\",";
            // Only the execute bits count, written in decimal: mode 0755 gives 73 and mode 0644
            // gives 0. Other permission changes leave this entry as it is.
            appendNumber(_out, file->mode() & 0111);
            _out += ',';
            appendString(_out, file->sha256().toHex());
            _out += ']';
            return;
        }
        case Kind::link:
            linkEntry(path, full);
            return;
        case Kind::directory:
            if (entry.flags & gitlink) {
                // Ends the current piece and reserves an empty one for the submodule. For the
                // first gitlink of a writer the text becomes piece 0, the slot records 1 and the
                // empty piece takes index 1; later entries go on in a new buffer.
                _draft.pieces.append(std::move(_out));
                _out = QByteArray();
                _out.reserve(1 << 16);
                _draft.gitlinks.append({_draft.pieces.size(), path.toByteArray(), decodePath(full)});
                _draft.pieces.append(QByteArray());
                return;
            }
            // An untracked nested repository is noted only as a folder; its content does not enter
            // the entry.
            if (entry.flags & folderRecord) {
                kindEntry(path, Kind::directory);
                return;
            }
            // A folder now stands where a file was listed. Its modification time changes when a
            // direct child is added, removed or renamed, but not when a child's content is edited.
            beginEntry(path);
            _out += ",\"directory\",";
            appendNumber(_out, epochMicros(looked.st.st_mtim));
            _out += ']';
            return;
        default:
            // Missing paths, sockets, pipes and devices are recorded by kind alone, without being
            // opened.
            kindEntry(path, looked.kind);
        }
    }

    // Writes the cheap form for paths that no listing singles out: a file's content is not read,
    // and an edit shows through its size, mode, modification time or change time. Touching a file
    // without editing it therefore alters the document too.
    void plainEntry(QByteArrayView path)
    {
        const QByteArray &full = absolute(path);
        const Look looked = look(full);
        if (looked.kind == Kind::file) {
            beginEntry(path);
            _out += ",\"file\",";
            appendNumber(_out, looked.st.st_size);
            _out += ',';
            appendNumber(_out, looked.st.st_mode);
            _out += ',';
            appendNumber(_out, epochMicros(looked.st.st_mtim));
            _out += ',';
            appendNumber(_out, epochMicros(looked.st.st_ctim));
            _out += ']';
        } else if (looked.kind == Kind::link) {
            linkEntry(path, full);
        } else {
            kindEntry(path, looked.kind);
        }
    }

    // The operation markers in the worktree's Git folder, in their fixed order.
    void markers(const QString &gitDir)
    {
        static const char *const names[] = {"MERGE_HEAD",   "CHERRY_PICK_HEAD", "REVERT_HEAD",
                                            "rebase-apply", "rebase-merge",     "sequencer"};
        for (const char *name : names) {
            const QString marker = gitDir + u'/' + QLatin1StringView(name);
            const Look looked = look(encodePath(marker));
            // The kind entry is already closed here, so digests follow it as elements of the outer
            // array: ["MERGE_HEAD","file"],"<digest>". A missing marker is still written, as
            // "notFound", so its later appearance changes the document.
            kindEntry(name, looked.kind);
            if (looked.kind == Kind::file) {
                _out += ',';
                appendString(_out, fileDigest(marker));
            } else if (looked.kind == Kind::directory) {
                QStringList files;
                for (const QString &child : listFolderNoFollow(marker))
                    files.append(marker + u'/' + child);
                // Sorting makes the text independent of the order in which the folder is listed.
                std::sort(files.begin(), files.end());
                for (const QString &file : files) {
                    // Only regular files directly in the marker folder are hashed; subfolders and
                    // links in it are passed over.
                    if (look(encodePath(file)).kind != Kind::file)
                        continue;
                    _out += ",[";
                    appendTextString(_out, file);
                    _out += ',';
                    appendString(_out, fileDigest(file));
                    _out += ']';
                }
            }
        }
    }

private:
    QString _worktreeText;
    // The order of these fields matters, since members are initialised as declared: _base is taken
    // from the finished _worktree, and _path starts as a copy of it.
    QByteArray _worktree;
    qsizetype _base;
    QByteArray _path{_worktree};
    QByteArray _out;
    QHash<QByteArray, Ancestor> _ancestors;
    Draft _draft;
};

// Slot indexes count from the start of their own part, so they are shifted by the pieces already
// present: after a head of one piece, slot 1 becomes slot 2. The offset has to be taken before the
// new pieces are added.
void appendDraft(Draft &into, Draft part)
{
    const qsizetype offset = into.pieces.size();
    for (GitlinkSlot &slot : part.gitlinks) {
        slot.piece += offset;
        into.gitlinks.append(std::move(slot));
    }
    into.pieces.append(std::move(part.pieces));
}

// Writes the entries of paths in order, in up to four threads for a long list (each takes one
// contiguous share); the first failure in path order is thrown.
template<typename Write>
Draft writeEntries(const QString &worktree, const QList<const IndexedPath *> &paths, Write write)
{
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
    // thread.
    const qsizetype threads =
        paths.size() < 4096 ? 1 : std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<Draft> parts(threads);
    std::vector<std::exception_ptr> failures(threads);
    auto share = [&](qsizetype t) {
        // An exception that left a helper thread would end the process, so each share stores its
        // own failure for the calling thread to rethrow after the joins.
        try {
            EntryWriter writer(worktree);
            writer.out().reserve((paths.size() / threads + 1) * 96);
            // Neighbouring shares meet without gap or overlap: 10 paths in 4 shares give 0-2, 2-5,
            // 5-7 and 7-10, with the upper end excluded.
            const qsizetype from = paths.size() * t / threads;
            const qsizetype to = paths.size() * (t + 1) / threads;
            for (qsizetype i = from; i < to; ++i)
                write(writer, *paths[i]);
            parts[t] = writer.take();
        } catch (...) {
            failures[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (qsizetype t = 1; t < threads; ++t)
        helpers.emplace_back(share, t);
    // The calling thread writes the first share itself, so only the others need a helper.
    share(0);
    for (std::thread &helper : helpers)
        helper.join();
    Draft all;
    // Parts are joined by share number, not by finishing time, so the number of threads does not
    // affect the document.
    for (qsizetype t = 0; t < threads; ++t) {
        if (failures[t])
            std::rethrow_exception(failures[t]);
        appendDraft(all, std::move(parts[t]));
    }
    return all;
}

// Holds the input by reference, and the paths it collects point into it, so the input has to stay
// alive and unchanged until run returns.
class Drafter {
public:
    explicit Drafter(const DraftInput &input) : _input(input) {}

    Draft run()
    {
        const QList<IndexedPath> paths = indexedPaths();
        const QSet<QByteArray> special = examinedSet();
        // All paths are checked before the first one is looked up on disk, so a single refused
        // path stops the draft before any file is touched. A folder record is checked without its
        // trailing slash.
        for (const IndexedPath &entry : paths)
            if (unsafePath((entry.flags & folderRecord) ? entry.path.chopped(1) : entry.path))
                throw GitFailure(u"Unsupported checkout path."_s);

        QByteArray head;
        // Base64 turns 3 bytes into 4 characters, so 300 bytes of listings reserve 400 plus 64 for
        // quotes, commas and padding.
        head.reserve(qsizetype(_input.status.size() + _input.index.size() + _input.flags.size()
                               + _input.untracked.size()) * 4 / 3 + 64);
        head += '[';
        appendString(head, _input.status.toBase64());
        for (const QByteArray *listing : {&_input.index, &_input.flags, &_input.untracked}) {
            head += ',';
            appendString(head, listing->toBase64());
        }

        // Both lists keep the sorted order, and the examined entries are written ahead of the
        // plain ones. The pointers refer to elements of paths, which is not changed after this
        // point.
        QList<const IndexedPath *> examined;
        QList<const IndexedPath *> plain;
        plain.reserve(paths.size());
        for (const IndexedPath &entry : paths) {
            if ((entry.flags & (gitlink | untracked))
                || special.contains(QByteArray::fromRawData(entry.path.data(), entry.path.size())))
                examined.append(&entry);
            else
                plain.append(&entry);
        }
        Draft draft;
        draft.pieces.append(std::move(head));
        appendDraft(draft, writeEntries(_input.worktree, examined,
                                        [](EntryWriter &writer, const IndexedPath &entry) { writer.examine(entry); }));
        appendDraft(draft, writeEntries(_input.worktree, plain, [](EntryWriter &writer, const IndexedPath &entry) {
                        writer.plainEntry(entry.path);
                    }));
        // The last writer closes the array that the head opened, so its part has to be appended
        // last.
        EntryWriter tail(_input.worktree);
        tail.markers(_input.gitDir);
        tail.out() += ']';
        appendDraft(draft, tail.take());
        return draft;
    }

private:
    // The index and untracked paths, once each, in UTF-16 order.
    QList<IndexedPath> indexedPaths()
    {
        QList<IndexedPath> paths;
        paths.reserve(_input.index.count('\0') + _input.untracked.count('\0') + 2);
        NulItems records(_input.index);
        QByteArrayView record;
        while (records.next(record)) {
            if (record.isEmpty())
                continue;
            const qsizetype tab = record.indexOf('\t');
            if (tab < 0)
                throw GitFailure(u"Invalid index entry."_s);
            // A stage record reads "<mode> <id> <stage>", a tab and the path. Cutting at the first
            // tab keeps a path that contains tabs whole, and mode 160000 marks a submodule.
            paths.append({record.sliced(tab + 1), quint8(record.startsWith("160000 ") ? gitlink : 0)});
        }
        NulItems others(_input.untracked);
        while (others.next(record))
            if (!record.isEmpty())
                paths.append({record, quint8(untracked | (record.endsWith('/') ? folderRecord : 0))});
        std::sort(paths.begin(), paths.end(),
                  [](const IndexedPath &a, const IndexedPath &b) { return utf16Less(a.path, b.path); });
        // Unmerged entries list a path up to three times.
        qsizetype kept = 0;
        // Sorting has put equal paths side by side, so comparing with the last kept one is enough.
        // For a, a, a, b the first slot takes a and the flags of all three, the second takes b,
        // and the list shrinks to two.
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (kept > 0 && paths[kept - 1].path == paths[i].path)
                paths[kept - 1].flags |= paths[i].flags;
            else
                paths[kept++] = paths[i];
        }
        paths.resize(kept);
        return paths;
    }

    // Beside the gitlinks and untracked paths: every path of a change and every flagged path.
    QSet<QByteArray> examinedSet()
    {
        QSet<QByteArray> set;
        const ParsedStatus status = parseStatus(_input.status);
        for (const GitChange &change : status.changes) {
            // The parsed paths are text and are encoded back to bytes, because the set is matched
            // against the raw bytes of the listings. A rename adds both its old and its new name.
            set.insert(encodePath(change.path));
            if (change.oldPath)
                set.insert(encodePath(*change.oldPath));
        }
        NulItems records(_input.flags);
        QByteArrayView record;
        while (records.next(record)) {
            // Each record is a tag letter, a space and the path. H and M mark ordinary cached and
            // unmerged files; other tags include skip-worktree and assume-unchanged, where git
            // status may not report an edit, so those files are hashed instead.
            if (record.size() < 3 || record.startsWith("H ") || record.startsWith("M "))
                continue;
            set.insert(record.sliced(2).toByteArray());
        }
        return set;
    }

    const DraftInput &_input;
};

// Takes the input by value, so it lives in this call for as long as the Drafter refers to it.
Draft draftDocument(DraftInput input) { return Drafter(input).run(); }

QByteArray joinPieces(QList<QByteArray> pieces)
{
    // The sizes are added up first so that the document is allocated once.
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray document;
    document.reserve(size);
    for (const QByteArray &piece : pieces)
        document += piece;
    return document;
}

QString digestHex(QList<QByteArray> pieces)
{
    Digest digest(Digest::Algorithm::sha256);
    for (const QByteArray &piece : pieces)
        digest.add(piece);
    return QString::fromLatin1(digest.finishHex());
}

// The submodule's HEAD and status, both empty when Git refuses.
QCoro::Task<QByteArray> gitlinkEntry(QPointer<GitService> self, GitlinkSlot slot)
{
    const QStringList headArguments{u"rev-parse"_s, u"--verify"_s, u"HEAD"_s};
    const QStringList statusArguments{u"-c"_s,      u"core.fsmonitor=false"_s,   u"status"_s,
                                      u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s,
                                      u"--ignore-submodules=none"_s};
    GitService::RunOptions optional;
    optional.optional = true;
    requireOwner(self);
    // Both reads are started before either is awaited, and both are awaited even if the first
    // fails, so neither is left running when the failure is rethrown.
    QCoro::Task<QString> headRead = self->text(slot.folder, headArguments, true);
    QCoro::Task<QByteArray> statusRead = self->run(slot.folder, statusArguments, optional);
    FirstFailure failures;
    QString head;
    QByteArray status;
    try {
        head = co_await keepActionContext(std::move(headRead));
    } catch (...) {
        failures.keep();
    }
    try {
        status = co_await keepActionContext(std::move(statusRead));
    } catch (...) {
        failures.keep();
    }
    failures.rethrow();
    // The entry has the same shape as those of EntryWriter, leading comma included, so it fits
    // into the empty piece without further joining.
    QByteArray entry = ",[";
    appendString(entry, slot.path);
    entry += ",\"gitlink\",";
    appendTextString(entry, head);
    entry += ',';
    appendString(entry, status.toBase64());
    entry += ']';
    co_return entry;
}

// The document in pieces, in order.
QCoro::Task<QList<QByteArray>> documentPieces(GitService &service, GitRepository repository)
{
    QPointer<GitService> self(&service);
    // Options given with -c override the user's configuration, so status compares full stat data,
    // change time included, and does not rely on a file-system monitor.
    const QStringList statusArguments{u"-c"_s,
                                      u"core.fsmonitor=false"_s,
                                      u"-c"_s,
                                      u"core.trustctime=true"_s,
                                      u"-c"_s,
                                      u"core.checkStat=default"_s,
                                      u"status"_s,
                                      u"--porcelain=v2"_s,
                                      u"--branch"_s,
                                      u"-z"_s,
                                      u"--untracked-files=all"_s,
                                      u"--ignore-submodules=none"_s};
    const QStringList indexArguments{u"ls-files"_s, u"--stage"_s, u"-z"_s};
    const QStringList flagArguments{u"ls-files"_s, u"-v"_s, u"-z"_s};
    const QStringList untrackedArguments{u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s};

    // The four listings run at once; all of them are awaited before anything fails.
    QCoro::Task<QByteArray> statusRead = service.run(repository.path, statusArguments);
    // Unlike the status listing, this one names every tracked path, changed or not, and so
    // supplies most of the paths to look up.
    QCoro::Task<QByteArray> indexRead = service.run(repository.path, indexArguments);
    QCoro::Task<QByteArray> flagRead = service.run(repository.path, flagArguments);
    QCoro::Task<QByteArray> untrackedRead = service.run(repository.path, untrackedArguments);
    DraftInput input;
    input.worktree = repository.path;
    input.gitDir = repository.gitDir;
    FirstFailure failures;
    QCoro::Task<QByteArray> *reads[] = {&statusRead, &indexRead, &flagRead, &untrackedRead};
    QByteArray *outputs[] = {&input.status, &input.index, &input.flags, &input.untracked};
    for (int i = 0; i < 4; ++i) {
        try {
            *outputs[i] = co_await keepActionContext(std::move(*reads[i]));
        } catch (...) {
            failures.keep();
        }
    }
    failures.rethrow();

    QCoro::Task<Draft> drafting = inBackground(&draftDocument, std::move(input));
    Draft draft = co_await keepActionContext(std::move(drafting));
    // Submodules are read one after another, each result going into the slot noted while drafting.
    // This must be finished before the pieces are joined or hashed, since an unfilled slot would
    // simply add nothing.
    for (const GitlinkSlot &slot : draft.gitlinks) {
        QCoro::Task<QByteArray> reading = gitlinkEntry(self, slot);
        draft.pieces[slot.piece] = co_await keepActionContext(std::move(reading));
    }
    co_return std::move(draft.pieces);
}

}  // namespace

// Builds the full text from the same pieces that workflowFingerprint hashes, so the SHA-256 of
// this result equals the fingerprint when the checkout has not changed between the calls.
QCoro::Task<QByteArray> WorkflowState::workflowDocument(GitService &service, GitRepository repository)
{
    QCoro::Task<QList<QByteArray>> drafting = documentPieces(service, std::move(repository));
    QList<QByteArray> pieces = co_await keepActionContext(std::move(drafting));
    QCoro::Task<QByteArray> joining = inBackground(&joinPieces, std::move(pieces));
    co_return co_await keepActionContext(std::move(joining));
}

QCoro::Task<QString> WorkflowState::workflowFingerprint(GitService &service, GitRepository repository)
{
    // The digest of the pieces in order is the digest of the document.
    QCoro::Task<QList<QByteArray>> drafting = documentPieces(service, std::move(repository));
    QList<QByteArray> pieces = co_await keepActionContext(std::move(drafting));
    // Hashing piece by piece avoids building the joined document, which would hold a second copy
    // of all the text in memory.
    QCoro::Task<QString> digesting = inBackground(&digestHex, std::move(pieces));
    co_return co_await keepActionContext(std::move(digesting));
}

}  // namespace quorl
