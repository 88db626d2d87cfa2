/*
 * Checks the exact text describeError gives for a range of failures. Each table row holds a
 * function that builds an exception pointer, and one loop makes it, describes it and compares the
 * result, spaces included. Rows with a usable message are set beside rows with a blank one, so
 * both the carried text and the fixed sentence that replaces it are covered.
 */
#include "core/state/describe_error.h"
#include "core/state/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

struct Row {
    const char *name;
    // A function rather than a ready pointer, so the exception is built only when the loop reaches
    // its row.
    std::function<std::exception_ptr()> make;
    QString expected;
};

// E is taken by value as the class named at the call, so the pointer holds that class. Going
// through a base type would slice the object and lose its kind.
template<typename E>
std::exception_ptr ptr(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// Has two spaces at each end of its text. Its row expects them to survive, while the StateError
// sentence loses its own, so trimming depends on the kind of failure.
class OwnFailure : public Failure {
public:
    OwnFailure() : Failure(u"  Finish or abort the current Git operation before pulling.  "_s) {}
};

}  // namespace

TEST(DescribeError, WordsEveryKind)
{
    // Declared before the rows because two of them capture it by reference. Its message is
    // expected in parentheses; the number 13 does not appear.
    const OsError denied{u"Permission denied"_s, 13};
    const std::vector<Row> rows = {
        {"state, blank", [] { return ptr(StateError(u"  \n "_s)); }, u"The operation failed."_s},
        {"state, sentence", [] { return ptr(StateError(u"  Try again later.  "_s)); }, u"Try again later."_s},
        {"format, sentence", [] { return ptr(FormatError(u"Encrypted storage authentication failed"_s)); },
         u"Encrypted storage authentication failed"_s},
        {"format, blank", [] { return ptr(FormatError(u""_s)); }, u"The data has an unexpected format."_s},
        {"file system, empty", [] { return ptr(FileSystemError(u""_s)); }, u"File operation failed"_s},
        {"file system, full", [&] { return ptr(FileSystemError(u"Cannot open file"_s, u"/a/b"_s, denied)); },
         u"Cannot open file: /a/b (Permission denied)"_s},
        {"file system, empty path",
         [&] { return ptr(FileSystemError(u"Cannot open file"_s, u""_s, denied)); },
         u"Cannot open file (Permission denied)"_s},
        {"file system, empty os message",
         [] { return ptr(FileSystemError(u"Cannot open file"_s, u" /x "_s, OsError{u""_s, 2})); },
         u"Cannot open file:  /x "_s},
        {"process start, empty", [] { return ptr(ProcessStartError(u"git"_s, {u"status"_s}, u" "_s)); },
         u"Could not run git."_s},
        {"process start, message",
         [] { return ptr(ProcessStartError(u"git"_s, {}, u"No such file or directory"_s)); },
         u"No such file or directory"_s},
        {"socket, empty", [] { return ptr(SocketError(u""_s, OsError{u""_s, 111})); }, u"Network connection failed."_s},
        {"socket, os message",
         [] { return ptr(SocketError(u"Connection refused"_s, OsError{u"Connection refused"_s, 111})); },
         u"Connection refused (Connection refused)"_s},
        {"time-out, empty", [] { return ptr(TimeoutError()); }, u"The operation timed out."_s},
        {"argument, number", [] { return ptr(ArgumentError::ofNumber(42)); }, u"42"_s},
        {"argument, absent", [] { return ptr(ArgumentError()); }, u"Invalid value."_s},
        {"unsupported, empty", [] { return ptr(UnsupportedError()); }, u"This is not supported."_s},
        {"plain error", [] { return ptr(PlainError(u"Something broke"_s)); }, u"Something broke"_s},
        {"own failure, untrimmed", [] { return ptr(OwnFailure()); },
         u"  Finish or abort the current Git operation before pulling.  "_s},
        {"standard exception, contains the prefix later",
         [] { return ptr(std::runtime_error(" Error Exception: x ")); }, u" Error Exception: x "_s},
        {"foreign value", [] { return std::make_exception_ptr(42); }, u"An unexpected error occurred."_s},
    };
    for (const Row &row : rows)
        EXPECT_EQ(describeError(row.make()), row.expected) << row.name;
}
