/*
 * Asks for the three values a clone needs and hands them back without running anything itself.
 * askCloneRepository creates the dialog, opens it and suspends until finished arrives, then copies
 * the answer out. The two texts live in their line edits until "Clone" is pressed, while the
 * partial choice lives in a bloc: the checkbox asks, the bloc publishes, and the checkbox is set
 * from the published value. The answer has to be stored before the dialog is accepted, because the
 * waiting coroutine reads it afterwards.
 */
#include "features/git_workflow/presentation/clone_repository_dialog.h"

#include "core/platform/async.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int cloneWidth = 500;

}  // namespace

CloneRepositoryDialog::CloneRepositoryDialog(QWidget *parent)
    : QDialog(parent), _feature(std::make_shared<CloneDialogBloc>(false))
{
    setObjectName(u"clone-repository-dialog"_s);
    setModal(true);
    setWindowTitle(u"Clone repository"_s);
    const AppThemeRef theme = appThemeOf(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(u"clone-title"_s);
    title->setFont(theme->text.titleLarge);
    column->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    // Equal limits pin the body at 500 pixels; with widgetResizable alone it would stretch along
    // with the scroll area.
    body->setMaximumWidth(cloneWidth);
    body->setMinimumWidth(cloneWidth);
    auto *fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);
    _url = new QLineEdit(body);
    _url->setObjectName(u"clone-url"_s);
    fields->addWidget(new LabeledField(u"Remote URL or local bare repository"_s, _url, false, body));
    _destination = new QLineEdit(body);
    _destination->setObjectName(u"clone-destination"_s);
    fields->addWidget(new LabeledField(u"New destination folder"_s, _destination, false, body));
    _partial = new AppCheckbox(
        false, u"Download earlier file versions only when opened"_s,
        u"A partial clone: every commit and folder is here, but old versions of files, such as golden test images, "
        u"stay on the server until you open them. GitHub and GitLab support it; other servers send everything."_s,
        nullptr, body);
    // The request goes to the bloc, and the published connection at the end of this constructor
    // writes the value back to the box, so partial() and the box show the same choice.
    connect(_partial, &AppCheckbox::changeRequested, this, [this](bool on) { _feature->update(on); });
    _partial->setObjectName(u"clone-partial"_s);
    fields->addWidget(_partial);
    auto *note = new QLabel(u"Uses your installed Git credentials. Interactive authentication prompts must be "
                            u"completed in the terminal."_s,
                            body);
    note->setObjectName(u"clone-note"_s);
    note->setWordWrap(true);
    note->setFont(theme->text.bodySmall);
    setTextInk(note, theme->look.secondaryText);
    fields->addWidget(note);
    fields->addStretch(1);
    scroll->setWidget(body);
    // 504 pixels, a little more than the body: the horizontal bar is off, so whatever did not fit
    // could not be scrolled to.
    scroll->setMinimumWidth(cloneWidth + 4);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton *cancel = dialogButton(u"Cancel"_s, u"clone-cancel"_s, false, this);
    QPushButton *clone = dialogButton(u"Clone"_s, u"clone-confirm"_s, true, this);
    buttons->addWidget(cancel);
    buttons->addWidget(clone);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(clone, &QPushButton::clicked, this, [this] {
        // Set before accept(), which emits finished. Cancel goes through reject() and leaves the
        // answer empty, which is how a caller tells the two apart.
        _answer = CloneAnswer{_destination->text(), partial(), _url->text()};
        accept();
    });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _partial->setValue(partial()); });
}

CloneRepositoryDialog::~CloneRepositoryDialog()
{
    // The bloc outlives this object while it closes, and the connected lambda uses _partial, so
    // the connection is cut first.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<CloneDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    // The coroutine takes the pointer by value, so its frame keeps the bloc alive until close()
    // has finished, after the dialog is gone.
    detach(closing(std::move(_feature)));
}

void CloneRepositoryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Focus is asked for on the next turn of the event loop, once the show event has been handled;
    // the guarded pointer covers a field deleted by then.
    QPointer<QLineEdit> field(_url);
    QTimer::singleShot(0, this, [field] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

QCoro::Task<std::optional<CloneAnswer>> askCloneRepository(QPointer<QWidget> parent)
{
    if (!parent)
        co_return std::nullopt;
    // The parent owns the dialog and can delete it during the wait, hence the guarded pointer and
    // the second test below. In that case the result is none.
    QPointer<CloneRepositoryDialog> dialog = new CloneRepositoryDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<CloneAnswer> answer;
    if (dialog) {
        answer = dialog->answer();
        // The fields go after a closing animation could show them.
        QTimer::singleShot(400, dialog.data(), &QObject::deleteLater);
    }
    co_return answer;
}

}  // namespace quorl
