/*
 * Edits one shared commit message through a summary and a description field, and offers the commit
 * button and an amend menu. Typing runs write(), which joins the fields into the
 * CommitMessageText; its changed signal runs read(), which splits the text again and sets only the
 * fields that differ. _guard is on during either direction, so a composer never answers its own
 * edit. New inputs take another path, setInputs() to rebuild(), which renews the labels, the
 * button and, in the inspector form, the file rows. blockedReason() decides both how the button
 * looks and whether a click is passed on.
 */
#include "features/workbench/presentation/commit_composer.h"
#include "shared/kit/custom_tooltip.h"

#include "features/workbench/domain/commit_message.h"
#include "features/workbench/presentation/change_list_model.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

// Zero takes the plural, so with nothing staged the button reads "Commit 0 files".
QString filesWord(qsizetype count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

}  // namespace

// The rows of the composer's file list: "Staged files (N)", the staged changes, "Unstaged
// files (N)", the unstaged ones, then the branch.
class ComposerFileModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // True when the lists differ from those shown (the rows were made again).
    bool setChanges(const QList<GitChange> &staged, const QList<GitChange> &unstaged, const QString &branch)
    {
        // _filled is part of the test so that a first call with empty lists and an empty branch
        // still makes the rows. Equal input returns before the reset, which would make the view
        // lay out its rows anew.
        if (staged == _staged && unstaged == _unstaged && branch == _branch && _filled)
            return false;
        beginResetModel();
        _staged = staged;
        _unstaged = unstaged;
        _branch = branch;
        _filled = true;
        endResetModel();
        return true;
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The 3 stands for the two headings and the branch. With 2 staged and 1 unstaged there are
        // 6 rows: heading 0, staged 1 and 2, heading 3, unstaged 4, branch 5. Both headings are
        // there even when their groups are empty. A valid parent has no rows, since the list is
        // flat.
        return parent.isValid() || !_filled ? 0 : int(_staged.size() + _unstaged.size() + 3);
    }

    // Returns null for the headings, the branch and rows out of range, which is how callers tell
    // the kinds of row apart. The pointer leads into the model's own lists, so it must not be kept
    // past the next setChanges().
    const GitChange *changeAt(int row) const
    {
        if (row >= 1 && row <= _staged.size())
            return &_staged[row - 1];
        // Both headings and the staged rows come before the unstaged ones. With 2 staged and 1
        // unstaged, row 4 gives index 0, row 3 (the heading) gives -1 and row 5 (the branch) gives
        // 1, which is past the end.
        const int unstaged = row - int(_staged.size()) - 2;
        if (unstaged >= 0 && unstaged < _unstaged.size())
            return &_unstaged[unstaged];
        return nullptr;
    }
    // The second heading follows directly after the staged rows, so its row moves with their
    // count; with none staged it is row 1.
    bool isHeading(int row) const { return row == 0 || row == _staged.size() + 1; }

    // Once the change rows and both headings are ruled out, the row left over is the branch, so
    // the order of these tests matters. Tooltips exist for change rows only, where the painted
    // path may be cut short.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        const int row = index.row();
        const GitChange *change = changeAt(row);
        if (role == Qt::ToolTipRole)
            return change ? QVariant(change->displayPath()) : QVariant();
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        if (change)
            return change->displayPath();
        if (row == 0)
            return QStringLiteral("Staged files (") + QString::number(_staged.size()) + u')';
        if (row == _staged.size() + 1)
            return QStringLiteral("Unstaged files (") + QString::number(_unstaged.size()) + u')';
        return _branch;
    }

private:
    QList<GitChange> _staged;
    QList<GitChange> _unstaged;
    QString _branch;
    // False until the first setChanges(); until then the model reports no rows, not even the
    // headings.
    bool _filled = false;
};

namespace {

// Paints the rows of the composer's file list: the headings and the branch as text, a change as
// its status badge, its path and its status dot.
class ComposerFileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cast is unchecked: this delegate may only serve a view set directly on a
        // ComposerFileModel, without a proxy model in between.
        const auto *model = static_cast<const ComposerFileModel *>(index.model());
        const AppThemeRef theme = appThemeOf(option.widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // One pixel off the top and the bottom keeps neighbouring badges from touching.
        const QRectF r = QRectF(option.rect).adjusted(0, 1, 0, -1);
        if (const GitChange *change = model->changeAt(index.row())) {
            paintChangeStatusBadge(*painter, QRectF(r.left(), r.top(), 18, r.height()), *change, *theme);
            // The path starts 24 in, after the 18 wide badge and a gap of 6, and stops 17 before
            // the end. The dot, of radius 4.5 and centred 8 from the end, reaches 12.5 in, so 4.5
            // stay free between the two.
            paintChangePathLabel(*painter, QRectF(r.left() + 24, r.top(), r.width() - 24 - 17, r.height()), *change,
                                 false, *theme);
            painter->setPen(Qt::NoPen);
            painter->setBrush(changeStatusColor(*theme, *change));
            painter->drawEllipse(QPointF(r.right() - 8, r.center().y()), 4.5, 4.5);
        } else {
            const bool heading = model->isHeading(index.row());
            painter->setFont(appTextFont(12, heading ? QFont::DemiBold : QFont::Normal));
            painter->setPen(heading ? theme->color(SchemeRole::onSurface) : theme->look.secondaryText);
            const QString text = index.data(Qt::DisplayRole).toString();
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(text, Qt::ElideRight, int(r.width())));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const auto *model = static_cast<const ComposerFileModel *>(index.model());
        // A change with an old path gets the taller row. This must follow the same changeAt()
        // split as paint(), or rows would be drawn at the height of another kind.
        if (const GitChange *change = model->changeAt(index.row()))
            return {0, change->oldPath ? 42 : 30};
        // Only the second heading gets 30, which sets the unstaged group apart from the rows
        // above; the first heading and the branch get 22.
        return {0, model->isHeading(index.row()) && index.row() > 0 ? 30 : 22};
    }
};

QLabel *composerLabel(QWidget *parent, QFont font)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Emits only on a real change, and after the text is stored, so a slot that reads text() gets the
// new value. Setting the same text again is silent, which also ends any echo between several
// composers on one message.
void CommitMessageText::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT changed();
}

// Splits at the first line feed and drops at most one blank line after it. "Fix\n\nBody" and
// "Fix\nBody" both give "Fix" and "Body", while "Fix\n\n\nBody" keeps a leading line feed in the
// description. Without a line feed the whole message is the summary.
CommitMessageParts CommitMessageParts::of(const QString &message)
{
    const qsizetype feed = message.indexOf(u'\n');
    if (feed < 0)
        return {message, QString()};
    QString description = message.mid(feed + 1);
    if (description.startsWith(u'\n'))
        description.remove(0, 1);
    return {message.left(feed), description};
}

// Puts exactly one blank line between the parts, so "Fix\nBody" comes back from a split as
// "Fix\n\nBody". Without a description no line feeds are added, and a message of a summary alone
// stays as typed.
QString CommitMessageParts::message() const
{
    return description.isEmpty() ? summary : summary + QStringLiteral("\n\n") + description;
}

// Builds one of two forms, chosen here for good by the inspector flag. A null message is allowed:
// the fields then have no shared text to follow. The closing read() and rebuild() need all the
// widgets, so they must stay last.
CommitComposer::CommitComposer(CommitMessageText *message, CommitComposerInputs inputs, QWidget *parent)
    : QWidget(parent), _message(message), _inputs(std::move(inputs))
{
    const bool inspector = _inputs.inspector;
    setObjectName(inspector ? QStringLiteral("commit-composer-inspector") : QStringLiteral("commit-composer"));
    auto *column = new QVBoxLayout(this);
    const int margin = inspector ? 16 : 10;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(6);
    _branch = composerLabel(this, appTextFont(inspector ? 15 : 13, QFont::DemiBold));
    column->addWidget(_branch);
    _author = composerLabel(this, appTextFont(12));
    _author->setWordWrap(true);
    _counts = composerLabel(this, appTextFont(12, inspector ? QFont::DemiBold : QFont::Normal));
    if (!inspector)
        column->addWidget(_author);
    else
        column->addWidget(_counts);

    if (inspector) {
        column->addWidget(composerLabel(this, appTextFont(12, QFont::DemiBold)));
        // composerLabel() makes an empty label, so its text is set by fetching the item just added
        // back from the end of the layout; nothing may be added to the column in between.
        static_cast<QLabel *>(column->itemAt(column->count() - 1)->widget())->setText(QStringLiteral("Commit message"));
        _summaryBlock = new QPlainTextEdit(this);
        _summaryBlock->setPlaceholderText(QStringLiteral("Summary"));
        _summaryBlock->setFixedHeight(QFontMetrics(_summaryBlock->font()).lineSpacing() * 4 + 16);
        // Exactly one of _summaryLine and _summaryBlock is set; _summaryField points to the same
        // widget, for code that does not care which form it is.
        _summaryField = _summaryBlock;
    } else {
        _summaryLine = new QLineEdit(this);
        _summaryLine->setPlaceholderText(QStringLiteral("Summary"));
        _summaryField = _summaryLine;
    }
    _summaryField->setObjectName(QStringLiteral("commit-message"));
    column->addWidget(_summaryField);
    if (inspector) {
        auto *caption = composerLabel(this, appTextFont(12, QFont::DemiBold));
        caption->setText(QStringLiteral("Description (optional)"));
        column->addWidget(caption);
    }
    _description = new QPlainTextEdit(this);
    _description->setObjectName(QStringLiteral("commit-description"));
    _description->setPlaceholderText(QStringLiteral("Description (optional)"));
    const int line = QFontMetrics(_description->font()).lineSpacing();
    _description->setFixedHeight(line * (inspector ? 6 : 3) + 16);
    column->addWidget(_description);
    if (!inspector)
        column->addWidget(_counts);

    auto *commitRow = new QHBoxLayout;
    commitRow->setSpacing(4);
    _commit = new QPushButton(this);
    _commit->setObjectName(QStringLiteral("commit-staged"));
    _commit->setDefault(true);
    commitRow->addWidget(_commit, 1);
    _actions = new AppMenuButton<QString>([this] { return actionEntries(); },
                                          [this](const QString &value) {
                                              // Tested again when the entry is chosen, because the
                                              // inputs can change after the menu's entries were
                                              // made.
                                              if (value == u"amend" && !_inputs.busy && _inputs.hasHead)
                                                  Q_EMIT amendRequested();
                                          },
                                          this, AppMenuAlign::end);
    _actions->setObjectName(QStringLiteral("commit-actions"));
    setAppTooltip(_actions, QStringLiteral("Commit actions"));
    _actions->setAutoRaise(true);
    _actions->setFixedSize(32, 32);
    commitRow->addWidget(_actions);
    column->addLayout(commitRow);
    connect(_commit, &QPushButton::clicked, this, [this] {
        // Asks for the reason afresh at the click instead of relying on the button's enabled
        // state.
        if (!blockedReason())
            Q_EMIT commitRequested();
    });

    if (inspector) {
        // One painted row per file from a model, scrolled by the list itself, whatever the count.
        _fileModel = new ComposerFileModel(this);
        _files = new QListView(this);
        _files->setObjectName(QStringLiteral("commit-files"));
        _files->setModel(_fileModel);
        _files->setItemDelegate(new ComposerFileDelegate(_files));
        _files->setFrameShape(QFrame::NoFrame);
        _files->setSelectionMode(QAbstractItemView::NoSelection);
        _files->setFocusPolicy(Qt::NoFocus);
        // Rows are 22, 30 or 42 high, so the view has to ask the delegate for each one instead of
        // reusing the first size.
        _files->setUniformItemSizes(false);
        _files->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        _files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _files->setMinimumHeight(160);
        _files->viewport()->setAutoFillBackground(false);
        // The file list takes the spare height here; the compact form has no list and gets a
        // stretch at its end instead, which keeps its fields together at the top.
        column->addWidget(_files, 1);
        column->addWidget(_author);
    } else {
        column->addStretch(1);
    }

    // Each field that exists reports edits to write(), whether they come from typing or from a
    // setter; only _guard tells read()'s own changes apart.
    if (_summaryLine)
        connect(_summaryLine, &QLineEdit::textChanged, this, [this] { write(); });
    if (_summaryBlock)
        connect(_summaryBlock, &QPlainTextEdit::textChanged, this, [this] { write(); });
    connect(_description, &QPlainTextEdit::textChanged, this, [this] { write(); });
    if (_message)
        connect(_message, &CommitMessageText::changed, this, [this] {
            // While read() fills the fields their edits return early from write() and never reach
            // its updateButton(), so the button has to be updated here.
            read();
            updateButton();
        });
    read();
    rebuild();
}

// The message outlives the composer, so the link is cut before the members go and a late change
// cannot reach a half destroyed composer. The QPointer is null if the message went first.
CommitComposer::~CommitComposer()
{
    if (_message)
        disconnect(_message, nullptr, this, nullptr);
}

QString CommitComposer::summaryText() const { return _summaryLine ? _summaryLine->text() : _summaryBlock->toPlainText(); }
QString CommitComposer::descriptionText() const { return _description->toPlainText(); }

// Counts as an edit: unless read() is the caller, the field's change signal runs write() and the
// shared message follows.
void CommitComposer::setSummaryText(const QString &text)
{
    if (_summaryLine)
        _summaryLine->setText(text);
    else
        _summaryBlock->setPlainText(text);
}

void CommitComposer::setDescriptionText(const QString &text) { _description->setPlainText(text); }

void CommitComposer::read()
{
    if (_guard || !_message)
        return;
    // Without the guard, setting the summary would run write() while the description field still
    // held its old text, and the message's new description would be overwritten before it was
    // read.
    _guard = true;
    const CommitMessageParts parts = CommitMessageParts::of(_message->text());
    // A field that already matches is left alone, since setting its text again would move the
    // cursor and, in a plain text edit, clear the undo history.
    if (summaryText() != parts.summary)
        setSummaryText(parts.summary);
    if (descriptionText() != parts.description)
        setDescriptionText(parts.description);
    _guard = false;
}

void CommitComposer::write()
{
    if (_guard || !_message)
        return;
    // setText() emits changed before it returns, and that calls read() on this composer too. The
    // guard turns it away, so the field being typed in is not reset; other composers on the same
    // message do take the new text.
    _guard = true;
    _message->setText(CommitMessageParts{summaryText(), descriptionText()}.message());
    _guard = false;
    // Typing changes only what the button says; the rest follows the inputs.
    updateButton();
}

void CommitComposer::setInputs(CommitComposerInputs inputs)
{
    // Kept before the move overwrites it: a different flag from the caller is ignored, as the
    // widgets of the other form were never made.
    const bool inspector = _inputs.inspector;
    _inputs = std::move(inputs);
    _inputs.inspector = inspector;  // the form is fixed when the composer is made
    rebuild();
}

// The first reason that applies wins, so with nothing staged and no summary the text asks for
// staged files first. The summary is judged from the fields as they stand, joined in the same way
// write() joins them.
std::optional<QString> CommitComposer::blockedReason() const
{
    if (_inputs.busy)
        return QStringLiteral("Repository operation in progress");
    if (_inputs.staged.isEmpty())
        return QStringLiteral("Stage files to commit");
    if (!commitMessageReady(CommitMessageParts{summaryText(), descriptionText()}.message()))
        return QStringLiteral("Enter a commit summary");
    return std::nullopt;
}

QString CommitComposer::buttonText() const
{
    return QStringLiteral("Commit ") + QString::number(_inputs.staged.size()) + u' ' + filesWord(_inputs.staged.size());
}

std::vector<AppMenuEntry<QString>> CommitComposer::actionEntries() const
{
    AppMenuItem<QString> amend;
    // Has to match the string tested in the menu's handler in the constructor, or choosing the
    // entry would do nothing.
    amend.value = QStringLiteral("amend");
    amend.label = QStringLiteral("Amend latest commit…");
    amend.enabled = _inputs.hasHead && !_inputs.busy;
    amend.key = QStringLiteral("commit-amend");
    return {amend};
}

// Renews everything that depends on the inputs and on the theme's colours. The message fields are
// not touched, so new inputs arriving while someone types leave the text and the cursor as they
// are.
void CommitComposer::rebuild()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    _branch->setText(QStringLiteral("Commit to ") + _inputs.branch);
    _author->setText(_inputs.author);
    setAppTooltip(_author, _inputs.author);
    setTextInk(_author, secondary);
    if (_inputs.inspector)
        _counts->setText(QStringLiteral("● ") + QString::number(_inputs.staged.size()) + u' '
                         + filesWord(_inputs.staged.size()) + QStringLiteral(" staged\n   ")
                         + QString::number(_inputs.unstaged.size()) + QStringLiteral(" unstaged ")
                         + filesWord(_inputs.unstaged.size()));
    else
        _counts->setText(QString::number(_inputs.staged.size()) + QStringLiteral(" staged · ")
                         + QString::number(_inputs.unstaged.size()) + QStringLiteral(" not staged"));
    setTextInk(_counts, secondary);
    _actions->setIcon(appIcon(AppIcon::moreVert, secondary));
    updateButton();
    // The model exists in the inspector form only. _fileBuilds rises only when the rows were
    // really made again, not on each call.
    if (_fileModel && _fileModel->setChanges(_inputs.staged, _inputs.unstaged, _inputs.branch))
        ++_fileBuilds;
}

// Runs after typing, after a change of the shared message and after new inputs, the three things
// blockedReason() depends on. The tooltip carries the reason while there is one.
void CommitComposer::updateButton()
{
    const std::optional<QString> reason = blockedReason();
    _commit->setText(buttonText());
    _commit->setEnabled(!reason);
    setAppTooltip(_commit, reason.value_or(QStringLiteral("Commit staged content only")));
}

}  // namespace quorl
