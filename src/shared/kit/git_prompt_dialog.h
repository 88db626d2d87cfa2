#pragma once

// The question SSH asks during a Git command (trust a new host key, a key's passphrase, a
// security key's PIN), shown in a window and answered as text. Nothing typed is kept: the field
// is cleared when the dialog goes.

#include "core/git/git_prompts.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorl {

class GitPromptDialog : public QDialog {
    Q_OBJECT

public:
    explicit GitPromptDialog(GitPrompt prompt, QWidget *parent = nullptr);
    ~GitPromptDialog() override;

    // A secret prompt asks for a PIN when its text holds "PIN" (upper case).
    static bool isPinPrompt(const GitPrompt &prompt);
    // The host-key text: the unknown-host sentence, the fingerprint line when there is one, the advice.
    static QString hostKeyText(const GitPrompt &prompt);

    const GitPrompt &prompt() const { return _prompt; }
    // "yes" or "no" for a host key, the typed text for a secret; none when cancelled or closed.
    std::optional<QString> answer() const { return _answer; }

    QLabel *titleLabel() const { return _title; }
    QLabel *textLabel() const { return _text; }
    QLineEdit *secretField() const { return _field; }
    QPushButton *primaryButton() const { return _primary; }
    QPushButton *secondaryButton() const { return _secondary; }

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void _answerWith(std::optional<QString> answer);

    GitPrompt _prompt;
    std::optional<QString> _answer;
    bool _answered = false;
    QLabel *_title = nullptr;
    QLabel *_text = nullptr;
    QLineEdit *_field = nullptr;
    QPushButton *_primary = nullptr;
    QPushButton *_secondary = nullptr;
};

// Opens the dialog over parent's window and completes with its answer.
QCoro::Task<std::optional<QString>> showGitPrompt(QWidget *parent, GitPrompt prompt);

// The prompt handler of a window, for GitPrompts::attach: each question opens the dialog there.
GitPrompts::Handler gitPromptHandler(QWidget *window);

}  // namespace quorl
