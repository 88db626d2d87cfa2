#pragma once

// The credential-prompt bridge of a GitService. Git runs without a terminal, so the questions that
// SSH and Git ask during a network command (a key's passphrase, a security key's PIN, whether to
// trust a new host key) reach the user through an askpass script in a private folder: the script
// writes its question into a request file and waits on a named pipe; while a command that may ask
// runs, the folder is polled, the question is handed to a window's handler and the answer (or a
// refusal) goes into the pipe. User names, passwords and anything unrecognised are always refused.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorl {

enum class GitPromptKind {
    credential,  // a user name or password
    hostKey,     // trust of a host key that SSH has not seen before
    secret,      // a key passphrase or a security-key PIN
    other,
};

QString toName(GitPromptKind kind);
std::optional<GitPromptKind> gitPromptKindFromName(QStringView name);
// "GitPromptKind." followed by the name.
QString toString(GitPromptKind kind);

// One question of SSH or Git.
struct GitPrompt {
    QString text;  // exactly as the asking program passed it
    GitPromptKind kind = GitPromptKind::other;
    std::optional<QString> subject;      // the host of a host key; the key file or device of a secret
    std::optional<QString> fingerprint;  // the host key's fingerprint line, without its final "."

    static GitPrompt parse(const QString &text);

    bool operator==(const GitPrompt &) const = default;
};

class GitPrompts : public QObject {
    Q_OBJECT

public:
    // Shows the prompt and completes with what the asking program should receive ("yes" or "no"
    // for a host key, the passphrase or PIN as typed), or none to cancel. A handler that throws
    // counts as a cancel.
    using Handler = std::function<QCoro::Task<std::optional<QString>>(GitPrompt prompt)>;

    static constexpr std::chrono::milliseconds pollInterval{100};
    // The prompt script, byte for byte.
    static const QByteArray &script();

    explicit GitPrompts(QObject *parent = nullptr);
    // Removes the folder, like dispose().
    ~GitPrompts() override;

    // Stores handler under owner (an earlier handler of the same owner is replaced and keeps its
    // place) and returns it. An owner that is destroyed detaches itself.
    Handler attach(QObject *owner, Handler handler);
    // Makes owner the active one when it is attached.
    void touch(QObject *owner);
    void detach(QObject *owner);
    // At least one handler is attached.
    bool interactive() const;

    // SSH_ASKPASS, SSH_ASKPASS_REQUIRE, DISPLAY and QUORL_PROMPT_DIR for a command that may ask;
    // empty while no window can answer or after dispose(). The first call that finds a handler
    // makes the private folder and its script; a failure throws and is tried again next time.
    QCoro::Task<QMap<QString, QString>> environment();

    // Keeps the folder polled until the returned function is called (only its first call counts).
    std::function<void()> lease();
    // The same, for the runner's take/release seam: releaseLease() gives back one taken lease.
    void takeLease();
    void releaseLease();

    // Stops polling and removes the folder with everything in it; environment() is empty after.
    void dispose();

    // For tests and diagnostics.
    std::optional<QString> folder() const { return _folder; }
    int leases() const { return _leases; }
    bool polling() const { return _timer != nullptr; }
    bool disposed() const { return _disposed; }

private:
    struct Attached {
        QPointer<QObject> owner;
        const QObject *key = nullptr;
        Handler handler;
    };

    QString _createFolder();
    void _pollPass();
    Handler _handlerFor(GitPromptKind kind) const;
    static QCoro::Task<> _answer(QPointer<GitPrompts> self, QString folder, QString id, GitPrompt prompt,
                                 Handler handler);
    static QCoro::Task<> _deliver(QPointer<GitPrompts> self, QString pipe, qint64 pid, QByteArray answer);

    std::vector<Attached> _handlers;
    const QObject *_active = nullptr;
    std::optional<QString> _folder;
    QTimer *_timer = nullptr;
    int _leases = 0;
    bool _scanning = false;
    bool _disposed = false;
    std::vector<std::function<void()>> _heldLeases;
};

}  // namespace quorl
