// The readers of sign-in replies and of stored sign-in values.

#include "targets/fuzz_targets.h"

#include "core/ci/ci_credentials.h"
#include "core/ci/ci_failure.h"
#include "core/ci/device_sign_in.h"
#include "core/state/errors.h"

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 startMs = 1'000'000;

// Answers every POST with the input; a wait only moves the clock on.
OAuthFlowHooks replyingWith(const QString &body, int status)
{
    auto now = std::make_shared<qint64>(startMs);
    OAuthFlowHooks hooks;
    hooks.post = [body, status](QUrl, OAuthForm) -> QCoro::Task<OAuthReply> {
        const OAuthReply reply{body, status};
        co_return reply;
    };
    hooks.wait = [now](std::chrono::milliseconds duration) -> QCoro::Task<> {
        *now += duration.count();
        co_return;
    };
    hooks.clock = [now] { return *now; };
    return hooks;
}

template<typename T>
struct Ending {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Ending<T>> ending)
{
    try {
        T value = co_await task;
        ending->value.emplace(std::move(value));
    } catch (...) {
        ending->error = std::current_exception();
    }
    ending->done = true;
}

// Runs the task, which waits for nothing here; a sign-in failure or a format fault is an expected
// end, anything else escapes.
template<typename T>
std::optional<T> outcome(QCoro::Task<T> task, QByteArrayView input)
{
    auto ending = std::make_shared<Ending<T>>();
    QCoro::Task<> driving = drive(std::move(task), ending);
    QUORL_FUZZ_CHECK(ending->done, quoted(input));
    if (ending->error) {
        try {
            std::rethrow_exception(ending->error);
        } catch (const CiFailure &) {
        } catch (const FormatError &) {
        }
    }
    return ending->value;
}

class OneValueVault : public CiTokenVault {
public:
    explicit OneValueVault(QString value) : _value(std::move(value)) {}
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        const std::optional<QString> value = _value;
        co_return value;
    }
    QCoro::Task<> write(QString, QString value) override
    {
        _value = std::move(value);
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        _value.reset();
        co_return;
    }

private:
    std::optional<QString> _value;
};

}  // namespace

void fuzzOAuthReply(QByteArrayView input)
{
    const QString body = QString::fromUtf8(input);
    for (const CiProvider provider : {CiProvider::github, CiProvider::gitlab}) {
        const QString host = provider == CiProvider::github ? u"github.example"_s : u"gitlab.example"_s;
        OAuthDeviceFlow flow(provider, host, u"app"_s, replyingWith(body, 200));
        if (const std::optional<DeviceCode> code = outcome(flow.start(), input)) {
            // Only https pages on the sign-in host are ever offered.
            for (const QUrl &page : {code->verificationUri, code->page()}) {
                QUORL_FUZZ_CHECK(page.scheme() == u"https", quoted(input));
                QUORL_FUZZ_CHECK(page.host().compare(host, Qt::CaseInsensitive) == 0, quoted(input));
                QUORL_FUZZ_CHECK(page.userInfo().isEmpty(), quoted(input));
            }
            QUORL_FUZZ_CHECK(code->interval.count() >= 1 && code->interval.count() <= 60, quoted(input));
            QUORL_FUZZ_CHECK(code->expiresAtMs >= startMs, quoted(input));
        }
        DeviceCode code;
        code.expiresAtMs = startMs + 60'000;
        // A pending answer comes back again and again: the code runs out of time.
        if (const std::optional<OAuthTokens> tokens = outcome(flow.poll(code), input))
            QUORL_FUZZ_CHECK(!tokens->accessToken.isEmpty(), quoted(input));
        if (const std::optional<OAuthTokens> tokens =
                outcome(OAuthDeviceFlow::refresh(provider, u"app"_s, host, u"r"_s, replyingWith(body, 400)), input))
            QUORL_FUZZ_CHECK(!tokens->accessToken.isEmpty(), quoted(input));
    }

    // The same bytes as a stored value: a plain token comes back as it is.
    auto vault = std::make_shared<OneValueVault>(body);
    CiCredentials credentials(vault, nullptr, [](CiProvider, QString, QString, QString) -> QCoro::Task<OAuthTokens> {
        const OAuthTokens tokens{u"renewed"_s, std::nullopt, std::nullopt};
        co_return tokens;
    });
    const std::optional<std::optional<QString>> token = outcome(credentials.accessToken(u"a"_s), input);
    if (!body.startsWith(u'{'))
        QUORL_FUZZ_CHECK(token && *token == body, quoted(input));
}

}  // namespace quorl::fuzz
