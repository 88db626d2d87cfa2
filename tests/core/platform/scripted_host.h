/*
 * Answers one channel's calls by method name and keeps them for the test to inspect. The
 * constructor installs a handler on the embedding's host messenger, and the handler records each
 * call before it looks up the answer. Answers and calls sit in state shared with the handler, so
 * an answer set later applies from the next call on. The destructor takes the handler off the
 * channel.
 */
#pragma once

// A stand-in for the native host on the host's end of the process-wide embedding: it records every
// call of one channel and answers each method as the test scripted it (not-implemented otherwise).

#include "core/platform/desktop_embedding.h"
#include "core/platform/method_channel.h"
#include "core/platform/platform_services.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quorl::test {

class ScriptedHost {
public:
    using Answer = std::function<MethodResponse(const MethodCall &call)>;

    explicit ScriptedHost(QString channel = windowSupportChannelName)
        : _channel(std::move(channel), &DesktopEmbedding::instance().hostMessenger()), _state(std::make_shared<State>())
    {
        // The handler captures the shared state and not this, so a copy of it that outlives the
        // object does not point into it.
        _channel.setMethodCallHandler([state = _state](MethodCall call) -> QCoro::Task<MethodResponse> {
            state->calls.append(call);
            const auto found = state->answers.constFind(call.method);
            if (found == state->answers.constEnd())
                co_return MethodResponse::notImplemented();
            co_return (*found)(call);
        });
    }

    ~ScriptedHost() { _channel.setMethodCallHandler({}); }

    ScriptedHost(const ScriptedHost &) = delete;
    ScriptedHost &operator=(const ScriptedHost &) = delete;

    void answer(const QString &method, MethodResponse response)
    {
        // Inserting replaces an earlier answer for the same method, so a test can change its
        // script midway.
        _state->answers.insert(method, [response](const MethodCall &) { return response; });
    }
    void answer(const QString &method, Answer answer) { _state->answers.insert(method, std::move(answer)); }
    void answerValue(const QString &method, ChannelValue value) { answer(method, MethodResponse::success(std::move(value))); }

    const QList<MethodCall> &calls() const { return _state->calls; }
    QStringList methods() const
    {
        QStringList names;
        for (const auto &call : _state->calls)
            names << call.method;
        return names;
    }

private:
    struct State {
        QList<MethodCall> calls;
        QHash<QString, Answer> answers;
    };
    MethodChannel _channel;
    std::shared_ptr<State> _state;
};

}  // namespace quorl::test
