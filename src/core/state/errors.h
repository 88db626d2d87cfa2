#pragma once

// The error kinds of the whole code base. Everything that fails throws one of these;
// describeError (core/state/describe_error.h) words any of them for the user.

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

namespace quorl {

// An operating-system error: only ever carried inside FileSystemError and SocketError.
struct OsError {
    QString message;
    int code = 0;

    static OsError fromErrno(int code);
    bool operator==(const OsError &) const = default;
};

// Base of every error thrown here. The text form is fixed when the error is made.
class Error : public std::exception {
public:
    const char *what() const noexcept override { return _utf8.c_str(); }
    // The error's text form (what a log or a developer would read).
    const QString &toString() const noexcept { return _text; }

protected:
    Error() = default;
    void setText(QString text);

private:
    QString _text;
    std::string _utf8;
};

// An operation not allowed in the current state; also raised with the system's own sentences.
class StateError : public Error {
public:
    explicit StateError(QString message);
    QString message;
};

// Malformed data.
class FormatError : public Error {
public:
    explicit FormatError(QString message);
    QString message;
};

// A file-system failure, with the variants for a missing path, an existing path and denied access.
class FileSystemError : public Error {
public:
    enum class Variant { generic, notFound, exists, accessDenied };

    explicit FileSystemError(QString message, std::optional<QString> path = std::nullopt,
                             std::optional<OsError> osError = std::nullopt,
                             Variant variant = Variant::generic);
    // The variant that an errno value names.
    static Variant variantOf(int code);
    // From errno after a failed call on path.
    static FileSystemError fromErrno(QString message, QString path, int code);

    QString message;
    std::optional<QString> path;
    std::optional<OsError> osError;
    Variant variant;
};

// A child process that could not be started.
class ProcessStartError : public Error {
public:
    ProcessStartError(QString executable, QStringList arguments, QString message, int errorCode = 0);
    QString executable;
    QStringList arguments;
    QString message;
    int errorCode;
};

// A network socket failure.
class SocketError : public Error {
public:
    explicit SocketError(QString message, std::optional<OsError> osError = std::nullopt);
    QString message;
    std::optional<OsError> osError;
};

// A time limit that passed.
class TimeoutError : public Error {
public:
    explicit TimeoutError(std::optional<QString> message = std::nullopt);
    std::optional<QString> message;
};

// A value that was not acceptable (with its range and index variants).
class ArgumentError : public Error {
public:
    explicit ArgumentError(std::optional<QString> message = std::nullopt, QString name = {},
                           std::optional<QString> invalidValue = std::nullopt);
    // An argument error whose message is a number.
    static ArgumentError ofNumber(qint64 number);
    std::optional<QString> message;
    QString name;
    std::optional<QString> invalidValue;
};

// An operation that is not supported or not implemented.
class UnsupportedError : public Error {
public:
    explicit UnsupportedError(std::optional<QString> message = std::nullopt);
    std::optional<QString> message;
};

// A plain error made from a message; its text form is "Exception: " and the message.
class PlainError : public Error {
public:
    explicit PlainError(QString message);
    QString message;
};

// Base of the system's own failures (GitFailure, CiFailure, ...): each carries the user's sentence,
// which is also its text form unless the subclass sets another.
class Failure : public Error {
public:
    explicit Failure(QString message);
    QString message;

protected:
    Failure(QString message, QString text);
};

}  // namespace quorl
