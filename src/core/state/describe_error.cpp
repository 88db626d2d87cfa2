/*
 * Turns any caught exception into the one sentence shown to the user. describeError() guards the
 * entry and describe() rethrows the error so that its type selects a catch block. Errors with
 * their own message use it, or a fixed sentence when it is blank; file and socket errors also gain
 * system details through osWording().
 */
#include "core/state/describe_error.h"

#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QString orDefault(const std::optional<QString> &message, const QString &fallback)
{
    // A message of only spaces counts as missing, and a kept one loses its outer spaces.
    const QString trimmed = message ? message->trimmed() : QString();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Base sentence, then ": path" when there is one, then " (system message)" when there is one.
QString osWording(const QString &base, const std::optional<QString> &path, const std::optional<OsError> &os)
{
    // "Cannot open", "/a/b" and "Access denied" give "Cannot open: /a/b (Access denied)".
    QString text = base;
    if (path && !path->isEmpty())
        text += u": "_s + *path;
    if (os && !os->message.isEmpty())
        text += u" ("_s + os->message + u')';
    return text;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StateError &e) {
        return orDefault(e.message, u"The operation failed."_s);
    } catch (const FormatError &e) {
        return orDefault(e.message, u"The data has an unexpected format."_s);
    } catch (const FileSystemError &e) {
        return osWording(orDefault(e.message, u"File operation failed"_s), e.path, e.osError);
    } catch (const ProcessStartError &e) {
        return orDefault(e.message, u"Could not run "_s + e.executable + u'.');
    } catch (const SocketError &e) {
        return osWording(orDefault(e.message, u"Network connection failed."_s), std::nullopt, e.osError);
    } catch (const TimeoutError &e) {
        return orDefault(e.message, u"The operation timed out."_s);
    } catch (const ArgumentError &e) {
        return orDefault(e.message, u"Invalid value."_s);
    } catch (const UnsupportedError &e) {
        // The specific types must stay above Error, and Error above std::exception, since the
        // first matching block wins.
        return orDefault(e.message, u"This is not supported."_s);
    } catch (const Error &e) {
        QString text = e.toString();
        // The prefix is 11 characters long, so "Exception: Disk full" becomes "Disk full".
        if (text.startsWith(u"Exception: "_s))
            text.remove(0, 11);
        return text;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"An unexpected error occurred."_s;
    }
}

}  // namespace

QString describeError(std::exception_ptr error) noexcept
{
    // Building the text can itself throw, which would end the program in a noexcept function.
    try {
        // Rethrowing a null pointer is undefined, so it is answered here.
        if (!error)
            return u"An unexpected error occurred."_s;
        return describe(error);
    } catch (...) {
        return u"An unexpected error occurred."_s;
    }
}

}  // namespace quorl
