/*
 * Builds the clone form, hands it to confirmAction() and suspends until the user answers. The
 * fields are read after the wait, through guarded pointers, and the form is then scheduled for
 * deletion. Cancelling gives an empty result, as does any field that was destroyed in the
 * meantime.
 */
#include "features/repository/presentation/clone_prompt.h"

#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<std::optional<CloneAnswer>> askCloneRepository(QWidget *parent)
{
    auto *content = new QWidget;
    content->setObjectName(u"clone-prompt"_s);
    content->setMaximumWidth(500);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *url = new QLineEdit(content);
    url->setObjectName(u"clone-url"_s);
    url->setMinimumWidth(452);
    column->addWidget(new LabeledField(u"Remote URL or local bare repository"_s, url, false, content));
    auto *destination = new QLineEdit(content);
    destination->setObjectName(u"clone-destination"_s);
    column->addWidget(new LabeledField(u"New destination folder"_s, destination, false, content));
    // The box asks for each new value; the prompt takes it, and the answer reads it on "Clone".
    auto chosen = std::make_shared<QPointer<AppCheckbox>>();
    // The callback is an argument of the checkbox's own constructor, so it can't capture the
    // finished pointer. It shares a holder that is filled right after construction; until then the
    // holder is null and the callback does nothing.
    auto *partial = new AppCheckbox(
        false,
        [chosen](bool on) {
            if (*chosen)
                (*chosen)->setValue(on);
        },
        u"Download earlier file versions only when opened"_s,
        u"A partial clone: every commit and folder is here, but old versions of files, such as golden test images, "
        u"stay on the server until you open them. GitHub and GitLab support it; other servers send everything."_s,
        nullptr, content);
    partial->setObjectName(u"clone-partial"_s);
    *chosen = partial;
    QPointer<AppCheckbox> box(partial);
    column->addWidget(partial);
    auto *note =
        new QLabel(u"Uses your installed Git credentials. Interactive authentication prompts must be completed "
                   u"in the terminal."_s,
                   content);
    note->setWordWrap(true);
    column->addWidget(note);
    // These guards turn null if their widgets are destroyed while the coroutine is suspended; the
    // raw pointers above would dangle, so code after the wait must not use them.
    QPointer<QLineEdit> urlField(url);
    QPointer<QLineEdit> destinationField(destination);
    QPointer<QWidget> holder(content);
    // Runs from the event loop, so focus is set after confirmAction() below has been entered. With
    // the field as context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, url, [urlField] {
        if (urlField)
            urlField->setFocus(Qt::OtherFocusReason);
    });

    ConfirmOptions options{QString(), content, u"clone-confirm"_s};
    QCoro::Task<bool> asking = confirmAction(parent, u"Clone repository"_s, u"Clone"_s, false, options);
    const bool confirmed = co_await asking;
    std::optional<CloneAnswer> answer;
    // The values are copied out before the form is deleted. Neither text is trimmed or checked
    // here, so an empty field still yields an answer.
    if (confirmed && urlField && destinationField && box)
        answer = CloneAnswer{destinationField->text(), box->value(), urlField->text()};
    // Skipped when the form has already been destroyed together with the prompt.
    if (holder)
        holder->deleteLater();
    co_return answer;
}

}  // namespace quorl
