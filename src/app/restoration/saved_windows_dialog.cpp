/*
 * Shows the saved windows in a dialog and returns the id of the one to reopen. The state lives in
 * the dialog's feature: typing and forgetting publish a changed copy of it, and each new state
 * goes through show(), which rebuilds the rows. Forgetting is a coroutine that asks first, marks
 * the state busy, waits for the caller's function and then publishes the shorter list or the
 * error. The chosen id is kept outside that state, on the content widget, and is read once the
 * dialog has finished.
 */
#include "app/restoration/saved_windows_dialog.h"
#include "shared/kit/custom_tooltip.h"

#include "core/state/describe_error.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/settings_rows.h"
#include "shared/state/feature_dialog.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

// Parameters left as nullopt keep the current value, so callers name only what changes. If both a
// message and clearMessage are given, clearing wins.
SavedWindowsData SavedWindowsData::copyWith(std::optional<QList<SavedWindow>> windows, std::optional<QString> query,
                                            std::optional<bool> busy, std::optional<QString> message,
                                            bool clearMessage) const
{
    SavedWindowsData next = *this;
    if (windows)
        next.windows = std::move(*windows);
    if (query)
        next.query = std::move(*query);
    if (busy)
        next.busy = *busy;
    if (clearMessage)
        next.message.reset();
    else if (message)
        next.message = std::move(message);
    return next;
}

namespace {

using SavedWindowsBloc = FeatureBloc<SavedWindowsData>;
using SavedWindowsFrame = FeatureDialog<SavedWindowsData>;

// The content of the dialog, updated in place for every state.
class SavedWindowsContent : public QWidget {
public:
    SavedWindowsContent(SavedWindowsFrame &dialog, SavedWindowsInputs inputs)
        : QWidget(&dialog), _dialog(&dialog), _inputs(std::move(inputs))
    {
        setFixedWidth(640);
        setMinimumHeight(440);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 16);
        layout->setSpacing(12);
        _summary = new QLabel(this);
        _summary->setObjectName(u"saved-windows-summary"_s);
        _summary->setWordWrap(true);
        layout->addWidget(_summary);
        _search = new QLineEdit(this);
        _search->setObjectName(u"saved-windows-search"_s);
        _search->setPlaceholderText(u"Search by workspace, repository or path"_s);
        _search->setClearButtonEnabled(true);
        layout->addWidget(_search);
        _message = new QLabel(this);
        _message->setObjectName(u"saved-windows-message"_s);
        _message->setWordWrap(true);
        layout->addWidget(_message);

        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        _rows = new QWidget(scroll);
        _rowsLayout = new QVBoxLayout(_rows);
        _rowsLayout->setContentsMargins(0, 0, 0, 0);
        _rowsLayout->setSpacing(2);
        // This stretch stays the last item and pushes the rows to the top. show() relies on it:
        // rows go in before it, and clearing stops when it alone is left.
        _rowsLayout->addStretch(1);
        scroll->setWidget(_rows);
        layout->addWidget(scroll, 1);
        _empty = new QLabel(u"No saved window matches."_s, this);
        _empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(_empty, 1);

        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        _spare = new QPushButton(this);
        _spare->setObjectName(u"forget-spare-windows"_s);
        _spare->setFlat(true);
        buttons->addWidget(_spare);
        auto *close = new QPushButton(u"Close"_s, this);
        close->setObjectName(u"saved-windows-close"_s);
        buttons->addWidget(close);
        layout->addLayout(buttons);

        // The signal comes from the user's editing only, not from text set by code. Only the query
        // changes here; the rows follow when the new state is shown.
        connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
            _dialog->feature().update(_dialog->feature().data()->copyWith(std::nullopt, text));
        });
        connect(close, &QPushButton::clicked, _dialog, &QDialog::reject);
        connect(_spare, &QPushButton::clicked, this, [this] {
            // The list is worked out again at the click, so a window opened since the last build
            // is left out. It covers the whole archive, not just the rows that match the search.
            const QList<SavedWindow> spare = spareWindows(_dialog->feature().data()->windows, _inputs.isOpen);
            detach(_forget(_dialog, spare, forgetSpareText(spare.size())));
        });
    }

    // Stays empty unless a row is tapped, so closing the dialog in another way returns no window.
    std::optional<QString> chosen;

    // Brings every widget in line with the state. It holds no memory of the previous state, so it
    // can be called again with the same data.
    void show(const SavedWindowsData &data)
    {
        const bool any = !data.windows.isEmpty();
        _summary->setText(savedWindowsSummary(data.windows));
        _search->setVisible(any);
        _message->setVisible(data.message.has_value());
        _message->setText(data.message.value_or(QString()));
        const QList<SavedWindow> spare = spareWindows(data.windows, _inputs.isOpen);
        _spare->setVisible(!spare.isEmpty());
        _spare->setText(u"Forget %1 without drafts"_s.arg(spare.size()));
        _spare->setEnabled(!data.busy);

        // Rows are made anew: the list is short and each row shows the open-now mark of this build.
        while (_rowsLayout->count() > 1) {
            QLayoutItem *item = _rowsLayout->takeAt(0);
            delete item->widget();
            delete item;
        }
        // Serves as the insert position and as the number of matches: the first match goes to 0,
        // the second to 1, which keeps the order of the saved list.
        int shown = 0;
        for (const SavedWindow &window : data.windows) {
            if (!savedWindowMatches(window, data.query, _inputs.workspaceName))
                continue;
            _rowsLayout->insertWidget(shown++, _row(window, data.busy));
        }
        // With three saved windows and a query that matches none, the label takes the place of the
        // list. With an empty archive the label stays hidden, since the summary already explains
        // the situation.
        _empty->setVisible(any && shown == 0);
        // The scroll area puts the rows widget inside its viewport, so the second parent is the
        // scroll area itself.
        _rows->parentWidget()->parentWidget()->setVisible(!(any && shown == 0));
    }

private:
    // Builds one row. An open window can still be chosen but not forgotten; while a forget is
    // running, neither is possible.
    QWidget *_row(const SavedWindow &window, bool busy)
    {
        const bool open = _inputs.isOpen(window.id);
        const QString title = savedWindowTitle(window, _inputs.workspaceName);
        auto *forget = new QToolButton;
        forget->setObjectName(u"forget-window-"_s + window.id);
        forget->setAutoRaise(true);
        forget->setIconSize(QSize(18, 18));
        const AppThemeRef theme = appThemeOf(_dialog);
        const QColor ink = theme ? theme->look.secondaryText : palette().color(QPalette::WindowText);
        forget->setIcon(appIcon(AppIcon::deleteItem, ink));
        setAppTooltip(forget, open ? u"Close this window before forgetting it"_s : u"Forget saved window"_s);
        forget->setAccessibleName(u"Forget saved window"_s);
        forget->setEnabled(!open && !busy);
        // The handlers need their own copies, because the reference points into a state that may
        // be replaced before the click.
        const SavedWindow target = window;
        connect(forget, &QToolButton::clicked, this, [this, target, title] {
            detach(_forget(_dialog, {target}, forgetOneText(target, title)));
        });
        const QString id = window.id;
        QPointer<SavedWindowsFrame> dialog(_dialog);
        auto *row = new AppListItem({.title = title,
                                     .subtitle = savedWindowSubtitle(window, open).join(u'\n'),
                                     .leading = open ? AppIcon::openInNew : AppIcon::history,
                                     .trailing = forget,
                                     .enabled = !busy,
                                     .tappable = true,
                                     .focusable = true});
        connect(row, &AppListItem::tapped, this, [this, dialog, id] {
            if (!dialog)
                return;
            // Must be set before accept(), since finishing the dialog resumes the coroutine that
            // reads it.
            chosen = id;
            dialog->accept();
        });
        row->setObjectName(u"saved-window-"_s + window.id);
        return row;
    }

    // The arguments are taken by value because the coroutine outlives the click handler that
    // starts it. The content is created as a child of the dialog, so after each wait the dialog
    // pointer is tested before any member is used.
    QCoro::Task<> _forget(QPointer<SavedWindowsFrame> dialog, QList<SavedWindow> windows, QString text)
    {
        // A call that finds a forget already running, or has nothing to forget, ends without
        // asking.
        if (!dialog || dialog->feature().data()->busy || windows.isEmpty())
            co_return;
        ConfirmOptions options;
        options.message = text;
        options.confirmKey = u"confirm-forget-window"_s;
        const QString heading = windows.size() == 1 ? u"Forget saved window?"_s : u"Forget saved windows?"_s;
        QCoro::Task<bool> asking = confirmAction(dialog, heading, u"Forget"_s, true, options);
        const bool confirmed = co_await asking;
        // The dialog may have been destroyed while the question was open, so a yes alone is not
        // enough to go on.
        if (!confirmed || !dialog)
            co_return;
        // Titles are collected now, while the windows are at hand, for the message shown after
        // success.
        QStringList ids;
        QStringList titles;
        for (const SavedWindow &window : windows) {
            ids.append(window.id);
            titles.append(savedWindowTitle(window, _inputs.workspaceName));
        }
        // Marks the state busy, which disables the rows and the buttons that forget, and removes
        // the message of an earlier attempt.
        dialog->feature().update(dialog->feature().data()->copyWith(std::nullopt, std::nullopt, true, std::nullopt, true));
        // The error is kept rather than handled in the catch block, so that success and failure
        // both pass the test for a closed dialog first.
        std::exception_ptr failure;
        try {
            QCoro::Task<> forgetting = _inputs.forget(ids);
            co_await forgetting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!dialog)
            co_return;
        // Read afresh after the wait: the search field stays usable meanwhile, and building on the
        // earlier state would undo what was typed.
        const SavedWindowsData &data = *dialog->feature().data();
        if (failure) {
            // The list is left whole, and ending the busy state lets the user try again.
            dialog->feature().update(data.copyWith(std::nullopt, std::nullopt, false, describeError(failure)));
            co_return;
        }
        // Removes the forgotten ids from the current list instead of loading it again, so the
        // order of the others stays the same.
        QList<SavedWindow> kept;
        for (const SavedWindow &window : data.windows) {
            if (!ids.contains(window.id))
                kept.append(window);
        }
        dialog->feature().update(data.copyWith(kept, std::nullopt, false, forgotText(titles)));
    }

    QPointer<SavedWindowsFrame> _dialog;
    // The windows in here remain those the dialog was opened with; after a forget, only the
    // feature's state has the current list.
    SavedWindowsInputs _inputs;
    QLabel *_summary;
    QLineEdit *_search;
    QLabel *_message;
    QWidget *_rows;
    QVBoxLayout *_rowsLayout;
    QLabel *_empty;
    QPushButton *_spare;
};

}  // namespace

QCoro::Task<std::optional<QString>> showSavedWindowsDialog(QWidget *parent, SavedWindowsInputs inputs)
{
    SavedWindowsData initial;
    initial.windows = inputs.windows;
    // Shared by the builder below and this coroutine, so both reach the same widget. The inner
    // pointer becomes null if the widget is destroyed.
    auto content = std::make_shared<QPointer<SavedWindowsContent>>();
    QPointer<SavedWindowsFrame> dialog = new SavedWindowsFrame(
        std::move(initial),
        [content, inputs](SavedWindowsFrame &frame, SavedWindowsBloc &, const SavedWindowsFrame::DataPtr &data) -> QWidget * {
            // The content is created for the first state only. Later states reuse it, which keeps
            // the search field with its focus and cursor.
            if (!*content)
                *content = new SavedWindowsContent(frame, inputs);
            (*content)->show(*data);
            return content->data();
        },
        parent);
    dialog->setObjectName(u"saved-windows-dialog"_s);
    dialog->setWindowTitle(u"Saved windows"_s);
    // Closing must not delete the dialog, as the chosen id is still to be read from its content.
    // Deletion is requested below instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> chosen;
    // If the dialog was destroyed from outside, for example with its parent, the result is none.
    if (dialog && *content)
        chosen = (*content)->chosen;
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

}  // namespace quorl
