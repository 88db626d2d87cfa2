/*
 * Builds the text form of each error kind once, in its constructor, from the fields just stored.
 * setText() keeps that text both as QString and as UTF-8, for toString() and what(). Changing a
 * public field later does not alter either. The fromErrno() functions turn a system error code
 * into a message, and for files also into a variant.
 */
#include "core/state/errors.h"

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace quorl {

OsError OsError::fromErrno(int code)
{
    // strerror() may reuse its buffer on the next call, so the text is copied at once, decoded
    // from the local encoding.
    return OsError{QString::fromLocal8Bit(std::strerror(code)), code};
}

void Error::setText(QString text)
{
    _text = std::move(text);
    // Held as a member because what() returns a pointer into it, which must outlive the call.
    _utf8 = _text.toStdString();
}

// The text reads the field message, since the parameter m has already been moved from.
StateError::StateError(QString m) : message(std::move(m)) { setText(u"Bad state: "_s + message); }

FormatError::FormatError(QString m) : message(std::move(m)) { setText(u"FormatException: "_s + message); }

FileSystemError::FileSystemError(QString m, std::optional<QString> p, std::optional<OsError> os, Variant v)
    : message(std::move(m)), path(std::move(p)), osError(std::move(os)), variant(v)
{
    QString text = u"FileSystemException: "_s + message;
    if (path && !path->isEmpty())
        text += u", path = '"_s + *path + u'\'';
    if (osError)
        text += u" (OS Error: "_s + osError->message + u", errno = "_s + QString::number(osError->code) + u')';
    setText(text);
}

FileSystemError::Variant FileSystemError::variantOf(int code)
{
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return Variant::notFound;
    case EEXIST:
    case ENOTEMPTY:
        return Variant::exists;
    case EACCES:
    case EPERM:
        return Variant::accessDenied;
    default:
        return Variant::generic;
    }
}

// Pass errno as saved right after the failed call, because later calls may overwrite it. The one
// code sets both the system message and the variant.
FileSystemError FileSystemError::fromErrno(QString message, QString path, int code)
{
    return FileSystemError(std::move(message), std::move(path), OsError::fromErrno(code), variantOf(code));
}

ProcessStartError::ProcessStartError(QString exe, QStringList args, QString m, int code)
    : executable(std::move(exe)), arguments(std::move(args)), message(std::move(m)), errorCode(code)
{
    // Arguments are joined by spaces without quoting, so one argument "a b" looks like two.
    setText(u"ProcessException: "_s + message + u"\n  Command: "_s + executable
            + (arguments.isEmpty() ? QString() : u' ' + arguments.join(u' ')));
}

SocketError::SocketError(QString m, std::optional<OsError> os) : message(std::move(m)), osError(std::move(os))
{
    QString text = u"SocketException: "_s + message;
    if (osError)
        text += u" (OS Error: "_s + osError->message + u", errno = "_s + QString::number(osError->code) + u')';
    setText(text);
}

TimeoutError::TimeoutError(std::optional<QString> m) : message(std::move(m))
{
    setText(u"TimeoutException"_s + (message ? u": "_s + *message : QString()));
}

ArgumentError::ArgumentError(std::optional<QString> m, QString n, std::optional<QString> value)
    : message(std::move(m)), name(std::move(n)), invalidValue(std::move(value))
{
    // Name "index", message "Out of range" and value "7" give "Invalid argument(s) (index): Out of
    // range: 7".
    QString text = u"Invalid argument(s)"_s;
    if (!name.isEmpty())
        text += u" ("_s + name + u')';
    if (message)
        text += u": "_s + *message;
    if (invalidValue)
        text += u": "_s + *invalidValue;
    setText(text);
}

// The number becomes the message, not invalidValue, so 5 reads "Invalid argument(s): 5".
ArgumentError ArgumentError::ofNumber(qint64 number) { return ArgumentError(QString::number(number)); }

UnsupportedError::UnsupportedError(std::optional<QString> m) : message(std::move(m))
{
    setText(u"Unsupported operation"_s + (message ? u": "_s + *message : QString()));
}

PlainError::PlainError(QString m) : message(std::move(m)) { setText(u"Exception: "_s + message); }

Failure::Failure(QString m) : message(std::move(m)) { setText(message); }

// For subclasses whose text form differs from message; toString() and what() return text.
Failure::Failure(QString m, QString text) : message(std::move(m)) { setText(std::move(text)); }

}  // namespace quorl
