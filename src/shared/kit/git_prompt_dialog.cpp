/*
 * Asks the user one SSH question in a window-modal dialog and hands the answer to a coroutine.
 * gitPromptHandler wraps a window into a handler, which calls showGitPrompt for a prompt; that
 * opens the dialog, suspends until finished is emitted and then reads answer(). The buttons and
 * Enter in the field lead to _answerWith, which stores the answer before it closes the dialog,
 * while other ways of closing reach done without it and leave no answer. An empty optional
 * therefore means cancelled, whereas a rejected host is a real answer.
 */
#include "shared/kit/git_prompt_dialog.h"

#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace quorl {

namespace {

QLabel *selectableText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Prompt text is shown as it is: with QLabel's default AutoText, text that looks like markup
    // would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

}  // namespace

// The match is case-sensitive: a path such as ~/keys/pinned in the prompt does not count.
bool GitPromptDialog::isPinPrompt(const GitPrompt &prompt) { return prompt.text.contains(QStringLiteral("PIN")); }

QString GitPromptDialog::hostKeyText(const GitPrompt &prompt)
{
    QStringList paragraphs;
    paragraphs << QStringLiteral("SSH has not connected to ") + prompt.subject.value_or(QString()) +
                      QStringLiteral(" before.");
    if (prompt.fingerprint)
        paragraphs << *prompt.fingerprint;
    paragraphs << QStringLiteral("Compare the fingerprint with the one your Git provider publishes. Trusting it "
                                 "adds the host to ~/.ssh/known_hosts; a changed key is still refused.");
    return paragraphs.join(QStringLiteral("\n\n"));
}

GitPromptDialog::GitPromptDialog(GitPrompt prompt, QWidget *parent) : QDialog(parent), _prompt(std::move(prompt))
{
    setObjectName(QStringLiteral("git-prompt-dialog"));
    const AppThemeRef theme = appThemeOf(parent);
    const bool hostKey = _prompt.kind == GitPromptKind::hostKey;
    const bool pin = !hostKey && isPinPrompt(_prompt);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    const QString title = hostKey ? QStringLiteral("Trust this host?")
                          : pin   ? QStringLiteral("Security key PIN")
                                  : QStringLiteral("Unlock SSH key");
    setWindowTitle(title);
    _title = new QLabel(title, body);
    _title->setObjectName(QStringLiteral("prompt-title"));
    _title->setFont(theme->text.titleLarge);
    column->addWidget(_title);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    // This branch leaves _field null; showEvent, done and the destructor tell the two kinds of
    // dialog apart by that.
    if (hostKey) {
        _text = selectableText(hostKeyText(_prompt), body);
        _text->setFixedWidth(480);
        column->addWidget(_text);
        _secondary = new QPushButton(QStringLiteral("Reject"), body);
        _secondary->setObjectName(QStringLiteral("reject-host"));
        _primary = new QPushButton(QStringLiteral("Trust and connect"), body);
        _primary->setObjectName(QStringLiteral("trust-host"));
        // Reject answers with the text "no", so the dialog is accepted and the caller gets a
        // value; only Cancel in the secret dialog passes nullopt.
        connect(_secondary, &QPushButton::clicked, this, [this] { _answerWith(QStringLiteral("no")); });
        connect(_primary, &QPushButton::clicked, this, [this] { _answerWith(QStringLiteral("yes")); });
    } else {
        auto *content = new QWidget(body);
        content->setFixedWidth(440);
        auto *inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        // Without a subject the raw prompt text is shown, trimmed of the white space around it.
        _text = selectableText(_prompt.subject ? *_prompt.subject : _prompt.text.trimmed(), content);
        inner->addWidget(_text);
        inner->addSpacing(12);
        _field = new QLineEdit(content);
        _field->setObjectName(QStringLiteral("prompt-secret"));
        _field->setEchoMode(QLineEdit::Password);
        _field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
        connect(_field, &QLineEdit::returnPressed, this, [this] { _answerWith(_field->text()); });
        inner->addWidget(new LabeledField(pin ? QStringLiteral("PIN") : QStringLiteral("Passphrase"), _field, false,
                                          content));
        inner->addSpacing(8);
        auto *note = selectableText(QStringLiteral("Used for this connection only; quorl does not store it. Add the "
                                                   "key to your SSH agent to avoid this question."),
                                    content);
        note->setFont(theme->text.bodySmall);
        setTextInk(note, theme->look.secondaryText);
        inner->addWidget(note);
        column->addWidget(content);
        _secondary = new QPushButton(QStringLiteral("Cancel"), body);
        _secondary->setObjectName(QStringLiteral("cancel-secret"));
        _primary = new QPushButton(pin ? QStringLiteral("Continue") : QStringLiteral("Unlock"), body);
        _primary->setObjectName(QStringLiteral("submit-secret"));
        connect(_secondary, &QPushButton::clicked, this, [this] { _answerWith(std::nullopt); });
        connect(_primary, &QPushButton::clicked, this, [this] { _answerWith(_field->text()); });
    }
    _secondary->setFlat(true);
    for (QPushButton *button : {_secondary, _primary})
        button->setAutoDefault(false);
    // Filled, but not the default button: Enter in the field answers through returnPressed, and
    // Enter elsewhere never trusts a host.
    _primary->setProperty("filled", true);
    buttons->addWidget(_secondary);
    buttons->addWidget(_primary);
    column->addLayout(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EscapeCloses(body, this));
}

GitPromptDialog::~GitPromptDialog()
{
    // Covers a dialog destroyed without passing through done, for example together with its
    // parent.
    if (_field)
        _field->setText(QString());
}

void GitPromptDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (_field)
        _field->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);  // neither button takes the focus
}

void GitPromptDialog::_answerWith(std::optional<QString> answer)
{
    // Only the first answer counts: a second click or Enter that arrives after it cannot replace
    // the stored text or close the dialog twice.
    if (_answered)
        return;
    _answered = true;
    _answer = std::move(answer);
    // done drops the answer for a result other than Accepted, so a real answer, "no" included, has
    // to go through accept.
    if (_answer)
        accept();
    else
        reject();
}

void GitPromptDialog::done(int result)
{
    if (result != QDialog::Accepted)
        _answer.reset();
    // The typed secret does not outlive the dialog in its field (setText also drops the undo steps).
    if (_field)
        _field->setText(QString());
    QDialog::done(result);
}

QCoro::Task<std::optional<QString>> showGitPrompt(QWidget *parent, GitPrompt prompt)
{
    // The parent owns the dialog and may delete it during the wait, so the pointer is tested again
    // before the answer is read; if the dialog is gone by then, the result is an empty optional.
    QPointer<GitPromptDialog> dialog = new GitPromptDialog(std::move(prompt), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> answer;
    if (dialog) {
        answer = dialog->answer();
        // Deletion is deferred, since this code can be resumed from inside the dialog's own
        // finished signal, with done still on the stack.
        dialog->deleteLater();
    }
    co_return answer;
}

GitPrompts::Handler gitPromptHandler(QWidget *window)
{
    // The handler can outlive the window; once the window is gone, a question completes at once
    // with no answer.
    QPointer<QWidget> target = window;
    return [target](GitPrompt prompt) -> QCoro::Task<std::optional<QString>> {
        // target belongs to the lambda object and not to the coroutine frame, so it is read before
        // the first co_await and not after it.
        QPointer<QWidget> parent = target;
        if (!parent)
            co_return std::nullopt;
        QCoro::Task<std::optional<QString>> shown = showGitPrompt(parent, std::move(prompt));
        std::optional<QString> answer = co_await shown;
        co_return answer;
    };
}

}  // namespace quorl
