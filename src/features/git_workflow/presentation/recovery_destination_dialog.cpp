/*
 * Builds a modal prompt with one path field and lets a coroutine await its outcome. Each edit
 * publishes a fresh state, and that signal makes the dialog recompute whether its restore button
 * is enabled. Accepting stores the typed text; askRecoveryDestination() waits for the dialog to
 * finish, reads that text and then schedules the dialog's deletion.
 */
#include "features/git_workflow/presentation/recovery_destination_dialog.h"

#include "core/platform/async.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

RecoveryDestinationDialog::RecoveryDestinationDialog(QWidget *parent)
    : QDialog(parent), _feature(std::make_shared<RecoveryDestinationBloc>(RecoveryDestinationData{}))
{
    setObjectName(u"recovery-destination-dialog"_s);
    setModal(true);
    setWindowTitle(u"Restore to a new folder"_s);
    setFixedWidth(480);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    auto *title = new QLabel(u"Restore to a new folder"_s, this);
    title->setFont(appTextFont(17, QFont::DemiBold));
    column->addWidget(title);
    auto *text = new QLabel(u"Choose a new folder outside the original repository. The original files remain in "
                            "place. Staged and unstaged changes will be restored separately."_s,
                            this);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);

    _field = new QLineEdit(this);
    _field->setObjectName(u"recovery-destination"_s);
    column->addWidget(new LabeledField(u"Absolute path to new folder"_s, _field, false, this));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = dialogButton(u"Cancel"_s, u"recovery-destination-cancel"_s, false, this);
    buttons->addWidget(cancel);
    _restore = dialogButton(u"Restore copy"_s, u"recovery-destination-restore"_s, true, this);
    buttons->addWidget(_restore);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Trimming serves the emptiness test alone: "   " leaves the dialog open, while " /tmp/a " is
    // stored with its spaces.
    connect(_restore, &QPushButton::clicked, this, [this] {
        if (_field->text().trimmed().isEmpty())
            return;
        _chosen = _field->text();
        accept();
    });
    connect(_field, &QLineEdit::textChanged, this, [this] { _feature->update(RecoveryDestinationData{}); });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    // The field starts empty, so this first call disables the restore button before any edit has
    // published.
    _render();
}

RecoveryDestinationDialog::~RecoveryDestinationDialog()
{
    // The bloc outlives the dialog until close() completes, so the connection goes first;
    // otherwise a late publish could render into a widget being destroyed.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    // The bloc is a parameter, not a capture: the coroutine frame then owns it, whereas the lambda
    // object is gone once this destructor returns.
    auto closing = [](std::shared_ptr<RecoveryDestinationBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

void RecoveryDestinationDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    _field->setFocus(Qt::OtherFocusReason);
}

void RecoveryDestinationDialog::_render() { _restore->setEnabled(!_field->text().trimmed().isEmpty()); }

QCoro::Task<std::optional<QString>> askRecoveryDestination(QPointer<QWidget> parent)
{
    // The parent may delete the dialog during the wait, hence the QPointer and the second check
    // before reading the answer.
    QPointer<RecoveryDestinationDialog> dialog = new RecoveryDestinationDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // finished is emitted for accept and reject alike; a cancelled dialog never set its path, so
    // the result stays empty.
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> chosen;
    if (dialog) {
        chosen = dialog->chosen();
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace quorl
