/*
 * Asks for a workspace's name and colour in a small dialog and hands the answer to a waiting
 * coroutine. Edits in the field or on a swatch go into the bloc's data, and each published state
 * comes back through _render, which sets the confirming button and the marked swatch. Confirming
 * keeps the choice before the dialog is accepted; askWorkspaceName waits for the dialog to finish,
 * reads that choice and disposes of the dialog.
 */
#include "features/navigation/presentation/workspace_name_dialog.h"

#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int nameDialogWidth = 380;

}  // namespace

WorkspaceNameDialog::WorkspaceNameDialog(QString name, quint32 color, bool create, QWidget *parent)
    : QDialog(parent), _feature(std::make_shared<WorkspaceNameDialogBloc>(WorkspaceNameDialogData{color, name}))
{
    setObjectName(u"workspace-name-dialog"_s);
    const QString title = create ? u"New workspace"_s : u"Edit workspace"_s;
    setWindowTitle(title);
    setFixedWidth(nameDialogWidth);
    const AppThemeRef theme = appThemeOf(parent);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(0);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(u"workspace-name-title"_s);
    heading->setFont(theme->text.titleLarge);
    column->addWidget(heading);
    column->addSpacing(14);

    _name = new QLineEdit(name, this);
    _name->setObjectName(u"workspace-name"_s);
    _name->setPlaceholderText(u"Work, Personal, Open source…"_s);
    _name->setMaxLength(int(GitWorkspace::workspaceNameLimit));
    _name->setAccessibleName(u"Name"_s);
    column->addWidget(new LabeledField(u"Name"_s, _name, false, this));
    connect(_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text != data().name)
            _feature->update(data().withName(text));
    });
    column->addSpacing(12);

    auto *swatches = new QHBoxLayout;
    swatches->setContentsMargins(0, 0, 0, 0);
    swatches->setSpacing(10);
    for (std::size_t i = 0; i < workspaceColors.size(); ++i) {
        // Labels and object names count from 1, so palette index 0 becomes workspace-color-1.
        QToolButton *button = flatIconButton(u"Workspace color "_s + QString::number(i + 1), this);
        button->setObjectName(u"workspace-color-"_s + QString::number(i + 1));
        button->setIconSize(QSize(24, 24));
        const quint32 swatch = workspaceColors[i];
        connect(button, &QToolButton::clicked, this, [this, swatch] { _setColor(swatch); });
        swatches->addWidget(button);
        _colors[i] = button;
    }
    swatches->addStretch(1);
    column->addLayout(swatches);
    column->addSpacing(18);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton *cancel = dialogButton(u"Cancel"_s, u"workspace-name-cancel"_s, false, this);
    buttons->addWidget(cancel);
    _confirm = dialogButton(create ? u"Create workspace"_s : u"Save"_s, u"workspace-name-save"_s, true, this);
    // Return in the name field confirms while the button is enabled.
    _confirm->setDefault(true);
    buttons->addWidget(_confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, [this] { _answer(); });

    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    // The signal reports only later states, so the first one is drawn here.
    _render();
}

WorkspaceNameDialog::~WorkspaceNameDialog()
{
    // Cut first, so that nothing the bloc publishes while closing reaches _render on a
    // half-destroyed dialog.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<WorkspaceNameDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    // The coroutine takes the bloc by value, so its frame keeps the bloc alive until close() has
    // finished, after the dialog itself is gone.
    detach(closing(std::move(_feature)));
}

void WorkspaceNameDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    _name->setFocus(Qt::OtherFocusReason);
}

void WorkspaceNameDialog::_setColor(quint32 color)
{
    if (color != data().color)
        _feature->update(data().withColor(color));
}

void WorkspaceNameDialog::_answer()
{
    // Trimmed again from the field: a name of spaces only leaves the dialog open, and " Work " is
    // answered as "Work".
    const QString trimmed = _name->text().trimmed();
    if (trimmed.isEmpty())
        return;
    // Set before accept(), because accept() emits finished and askWorkspaceName reads the choice
    // after that signal.
    _choice = WorkspaceNameChoice{trimmed, data().color};
    accept();
}

void WorkspaceNameDialog::_render()
{
    _confirm->setEnabled(!data().name.trimmed().isEmpty());
    // Typing changes only the name, so the swatch icons are redrawn just when the colour differs
    // from the one last drawn. _shownColor starts empty, which makes the first call draw them.
    if (_shownColor == data().color)
        return;
    _shownColor = data().color;
    for (std::size_t i = 0; i < workspaceColors.size(); ++i) {
        // A colour outside the palette matches no swatch, and then none is marked.
        const bool marked = workspaceColors[i] == data().color;
        QToolButton *button = _colors[i];
        button->setIcon(appIcon(marked ? AppIcon::checkCircle : AppIcon::circle, QColor::fromRgba(workspaceColors[i])));
        button->setProperty("marked", marked);
    }
}

QCoro::Task<std::optional<WorkspaceNameChoice>> askWorkspaceName(QWidget *parent, QString name, quint32 color,
                                                                 bool create)
{
    QPointer<WorkspaceNameDialog> dialog = new WorkspaceNameDialog(std::move(name), color, create, parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await finished;
    std::optional<WorkspaceNameChoice> choice;
    // The dialog belongs to parent and may have gone during the wait; the answer is then none, as
    // after a cancel.
    if (dialog) {
        choice = dialog->choice();
        // Not deleted at once, since the coroutine may resume inside the dialog's own finished
        // signal.
        dialog->deleteLater();
    }
    co_return choice;
}

}  // namespace quorl
