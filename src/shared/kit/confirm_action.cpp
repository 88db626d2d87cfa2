/*
 * Asks a yes-or-no question in a window-modal dialog and hands the answer to a coroutine as a
 * bool. The dialog's buttons end it through accept() or reject(), finished() resumes the waiting
 * coroutine, and the dialog is deleted afterwards. A separate wrapper widget catches Escape while
 * the focus is inside it and passes the request to the window around it.
 */
#include "shared/kit/confirm_action.h"

#include "shared/theme/app_theme_builder.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace quorl {

// Also makes the button the default one, so a caller that wants Enter to go elsewhere has to undo
// that afterwards.
void applyDestructiveButtonStyle(QPushButton *button)
{
    const AppThemeRef theme = appThemeOf(button);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, theme->color(SchemeRole::error));
    palette.setColor(QPalette::ButtonText, theme->color(SchemeRole::onError));
    button->setPalette(palette);
    button->setProperty("destructive", true);
    button->setDefault(true);
}

ConfirmActionDialog::ConfirmActionDialog(const QString &title, const QString &confirmLabel, const QString &message,
                                         QWidget *content, bool destructive, const QString &confirmKey, QWidget *parent)
    : QDialog(parent), _destructive(destructive)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("confirm-action-dialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("confirm-title"));
    heading->setFont(appThemeOf(parent)->text.titleLarge);
    heading->setWordWrap(true);
    layout->addWidget(heading);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(460);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of whichever widget it gets; with content given, message is
    // not shown at all.
    if (content) {
        scroll->setWidget(content);
    } else {
        auto *text = new QLabel(message);
        text->setObjectName(QStringLiteral("confirm-message"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        scroll->setWidget(text);
    }
    scroll->widget()->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setMaximumHeight(360);
    // Short content sets its own minimum: a hint of 120 gives 120, while a hint of 500 gives 360
    // and the rest scrolls.
    scroll->setMinimumHeight(qMin(360, scroll->widget()->sizeHint().height()));
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    _buttons = buttons;
    buttons->setSpacing(8);
    buttons->addStretch();
    _cancel = new QPushButton(tr("Cancel"), this);
    _cancel->setObjectName(QStringLiteral("confirm-cancel"));
    _cancel->setFlat(true);
    _cancel->setAutoDefault(false);
    _confirm = new QPushButton(confirmLabel, this);
    _confirm->setObjectName(confirmKey.isEmpty() ? QStringLiteral("confirm-accept") : confirmKey);
    _confirm->setAutoDefault(false);
    if (destructive) {
        applyDestructiveButtonStyle(_confirm);
        // Has to follow the styling call, which has just made this button the default.
        _confirm->setDefault(false);
        // Enter and Space answer Cancel.
        _cancel->setDefault(true);
    } else {
        _confirm->setDefault(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    layout->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

void ConfirmActionDialog::addLeadingButton(QPushButton *button)
{
    button->setParent(this);
    button->setAutoDefault(false);
    // Index 0 lies before the stretch, which keeps this button at the far end from the other two.
    _buttons->insertWidget(0, button);
}

void ConfirmActionDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Destructive: Cancel holds the focus so that Enter or Space cancels; otherwise no button does.
    if (_destructive)
        _cancel->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

QCoro::Task<bool> confirmAction(QWidget *parent, QString title, QString confirmLabel, bool destructive,
                                ConfirmOptions options)
{
    // The pointer turns null if the parent destroys the dialog during the wait, which the check
    // before deleteLater() relies on.
    QPointer<ConfirmActionDialog> dialog = new ConfirmActionDialog(
        title, confirmLabel, options.message, options.content, destructive, options.confirmKey, parent);
    if (options.leadingButton)
        dialog->addLeadingButton(options.leadingButton);
    dialog->setWindowModality(Qt::WindowModal);
    // open() does not block: the coroutine suspends at co_await and its caller goes on running.
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const auto result = co_await finished;
    // Deleted only now: the answer reaches this coroutine through the dialog's own event queue.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

EscapeCloses::EscapeCloses(QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setFocusPolicy(Qt::StrongFocus);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut fires only while the focus is on this wrapper or a descendant, which is why
    // showEvent() brings the focus inside.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &EscapeCloses::closeRoute);
}

void EscapeCloses::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_shown)
        return;
    _shown = true;
    // A descendant that has already asked for the focus keeps it; later shows leave the focus
    // alone.
    if (!focusWidget() || !isAncestorOf(focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

// A dialog gets reject(), which is virtual, so a subclass can still refuse. Another window is
// closed only if it has a parent widget and is not this wrapper itself.
void EscapeCloses::closeRoute()
{
    QWidget *route = window();
    if (auto *dialog = qobject_cast<QDialog *>(route))
        dialog->reject();
    else if (route != this && route->parentWidget())
        route->close();
}

}  // namespace quorl
