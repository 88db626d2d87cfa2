/*
 * Lets the user settle one conflicted path by picking a side, editing the merged text or handing
 * the versions to an external merge tool. conflictResolution wraps the run in the model's operate,
 * resolveConflictInDialog reads the versions and looks for a tool, and showConflictDialog opens
 * the window and waits. Inside, _resolve and _openTool publish a new ConflictDialogData and
 * _render redraws from it, while edits of the text go to _renderBlocks. Both coroutines hold the
 * dialog by QPointer and test it after waiting, since the window can go meanwhile.
 */
#include "features/git_workflow/presentation/conflict_dialog.h"

#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/state/describe_error.h"
#include "core/state/failures.h"
#include "core/workflows/merge_tool_session.h"
#include "features/images/presentation/remote_preview.h"
#include "features/workbench/presentation/text_diff.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <QCoroSignal>

#include <utility>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int dialogWidth = 1180;
constexpr int dialogHeight = 780;
constexpr int windowInset = 12;
constexpr int blockListHeight = 132;
// The text document takes a bare carriage return for a line break, and it would be read back as a
// line feed. This visible symbol stands in for it in the editor.
constexpr char16_t shownCarriageReturn = u'\u240D';

// Buttons in rows that wrap, 8 pixels apart.
class WrapRow : public QLayout {
public:
    explicit WrapRow(QWidget *parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~WrapRow() override
    {
        // A layout owns its items, so they are deleted here. takeAt gives null once the list is
        // empty, which ends the loop.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // The same walk as setGeometry but without moving anything, so the height asked for and the
    // height used cannot differ.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // The widest and the tallest item, not their sum: the row may shrink until each button has a
    // line of its own, and heightForWidth then gives the real height.
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem *item : _items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // Places items from left to right and returns the height used. With a width of 200 and items
    // of 120, 70 and 50 by 30, the first goes to x 0 and the second to 128, ending at 198. The
    // third would end at 256, so it starts a new line at y 38, and the result is 68.
    int place(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem *item : _items) {
            // A hidden button counts as empty and takes neither room nor a gap, so the others
            // close up when the tool's result button is not shown.
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            // QRect::right() is one less than the true edge, hence the + 1. The first test keeps
            // an item wider than the whole row on the line it starts, instead of leaving an empty
            // line above it.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += line + 8;
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + 8;
            line = std::max(line, hint.height());
        }
        return y + line - rect.y();
    }

    QList<QLayoutItem *> _items;
};

QLabel *textLine(const QString &text, QWidget *parent, const QString &key = {})
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Paths, branch names and error texts are shown literally; by default a label would render
    // text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

QString sidePrefix(bool ours, const ConflictSides &sides)
{
    return ours ? u"ours · "_s + sides.ours : u"theirs · "_s + sides.theirs;
}

// The two versions the binary view compares, already in memory.
QCoro::Task<RemotePreviewBytes> heldVersions(RemotePreviewBytes bytes) { co_return bytes; }

}  // namespace

// Decides once how text travels between file and editor; shown() and read() must use the same two
// flags, or the trip back would change characters. The mark is looked for in all four versions,
// because text from each of them can reach the editor. Absent versions are skipped.
ConflictEditorText ConflictEditorText::forReference(const QString &reference, const ConflictVersions &versions)
{
    ConflictEditorText editor;
    // The pairs come back on saving exactly when keepLineEndings will put them back.
    editor.pairsRestoredOnSave = keepLineEndings(u"\n"_s, reference) != u"\n"_s;
    // A file that holds the mark itself keeps it as it is; its lone carriage returns cannot be shown.
    for (const std::optional<QByteArray> *version :
         {&versions.base, &versions.ours, &versions.theirs, &versions.working})
        if (*version && QString::fromUtf8(**version).contains(QChar(shownCarriageReturn)))
            editor.marksCarriageReturns = false;
    return editor;
}

// Pairs are collapsed before lone carriage returns are marked; the other order would mark those
// inside pairs too. With both flags set, "a\r\nb\rc" becomes "a\nb␍c". When saving does not
// restore pairs, "a\r\n" is shown as "a␍\n", so the carriage return survives the trip through the
// editor.
QString ConflictEditorText::shown(const QString &text) const
{
    QString out = text;
    if (pairsRestoredOnSave)
        out.replace(u"\r\n"_s, u"\n"_s);
    if (marksCarriageReturns)
        out.replace(u'\r', QChar(shownCarriageReturn));
    return out;
}

// Undoes the marking and turns the document's paragraph separators into line feeds. Each
// replacement swaps one character for one, so an offset in the returned text is also a position in
// the document. chooseBlock depends on that.
QString ConflictEditorText::read(const QString &raw) const
{
    QString out = raw;
    out.replace(QChar::ParagraphSeparator, u'\n');
    if (marksCarriageReturns)
        out.replace(QChar(shownCarriageReturn), u'\r');
    return out;
}

// The derived members are computed from _versions and not from the parameter, which has been moved
// from. Members are initialised in the order they are declared, so _versions has to come before
// the ones that read it, and _reference before _editorText.
ConflictDialog::ConflictDialog(WorkflowGit git, ConflictVersions versions, std::optional<MergeToolStatus> tool,
                               QWidget *parent)
    : BusyDialog(parent), _git(std::move(git)), _versions(std::move(versions)), _tool(std::move(tool)),
      _sides(conflictSides(_versions.operation)), _reference(conflictReference(_versions)),
      _binary(conflictBinary(_versions)), _allText(conflictAllText(_versions)),
      _editorText(ConflictEditorText::forReference(_reference, _versions)),
      _feature(std::make_shared<FeatureBloc<ConflictDialogData>>(ConflictDialogData{}))
{
    setObjectName(u"conflict-dialog"_s);
    setModal(true);
    setWindowTitle(u"Resolve · "_s + _versions.path);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = textLine(u"Resolve · "_s + _versions.path, this, u"conflict-title"_s);
    title->setFont(appTextFont(17, QFont::DemiBold));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(title);
    auto *summary = textLine(conflictSummary(_versions.operation), this, u"conflict-summary"_s);
    summary->setFont(appTextFont(12));
    titles->addWidget(summary);
    header->addLayout(titles, 1);
    _close = new QPushButton(this);
    _close->setObjectName(u"conflict-close"_s);
    _close->setFlat(true);
    _close->setAutoDefault(false);
    _close->setAccessibleName(u"Close"_s);
    setAppTooltip(_close, u"Close"_s);
    header->addWidget(_close, 0, Qt::AlignTop);
    column->addLayout(header);

    _progress = new QProgressBar(this);
    _progress->setObjectName(u"conflict-progress"_s);
    // An empty range makes the bar show activity without a percentage, as the length of the work
    // is unknown.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);

    _toolRow = new QWidget(this);
    auto *toolLine = new QHBoxLayout(_toolRow);
    toolLine->setContentsMargins(0, 0, 0, 0);
    toolLine->setSpacing(8);
    _toolWaiting = textLine(QString(), _toolRow, u"merge-tool-waiting"_s);
    toolLine->addWidget(_toolWaiting, 1);
    _cancelTool = dialogButton(u"Cancel merge"_s, u"cancel-merge-tool"_s, false, _toolRow);
    toolLine->addWidget(_cancelTool);
    column->addWidget(_toolRow);

    _toolMessage = textLine(QString(), this, u"merge-tool-message"_s);
    _toolMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_toolMessage);
    _error = textLine(QString(), this, u"conflict-error"_s);
    column->addWidget(_error);

    column->addWidget(_buildBody(), 1);
    // Both builders must run before _render, which uses the two side buttons without a null test.
    // The other optional widgets are tested there.
    _buildButtons(column);

    QPointer<ConflictDialog> self(this);
    connect(_close, &QPushButton::clicked, this, [this] { reject(); });
    connect(_cancelTool, &QPushButton::clicked, this, [this] {
        // The local copy keeps the session alive during the call even if _session is reset. The
        // state is not touched here: _openTool is still waiting for the outcome and clears
        // toolRunning when it arrives.
        if (std::shared_ptr<MergeToolSession> session = _session)
            detach(session->cancel());
    });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    _render();
}

ConflictDialog::~ConflictDialog()
{
    // Cut first, because the bloc lives on during its close and a publish would call _render on a
    // dialog being destroyed.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    // A tool still running when the dialog goes is cancelled. _openTool has its own pointer to the
    // session and stops once it finds the dialog gone.
    if (std::shared_ptr<MergeToolSession> session = std::exchange(_session, nullptr); session && !session->finished())
        detach(session->cancel());
    auto closing = [](std::shared_ptr<FeatureBloc<ConflictDialogData>> bloc) -> QCoro::Task<> {
        co_await bloc->close();
    };
    detach(closing(std::move(_feature)));
}

// The submodule test comes first, as such a conflict is about commit ids and not file contents.
// Only the text body creates _editor and _tabs; for the other two they stay null, which the editor
// methods test for.
QWidget *ConflictDialog::_buildBody()
{
    if (_versions.submodule())
        return _buildSubmodule();
    if (_binary)
        return _buildBinary();
    return _buildText();
}

// SubmoduleConflict.
QWidget *ConflictDialog::_buildSubmodule()
{
    auto *box = new QWidget(this);
    box->setObjectName(u"submodule-conflict"_s);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(textLine(u"Both sides moved this submodule. Choose the commit to record. quorl changes only the "
                               "recorded commit; update the submodule checkout afterwards, for example with git "
                               "submodule update."_s,
                               box));
    const QString names[] = {u"Base"_s, u"Ours · "_s + _sides.ours, u"Theirs · "_s + _sides.theirs};
    // Git's index numbers the sides of a conflict 1 for base, 2 for ours and 3 for theirs, so
    // names[stage - 1] is the matching label. A stage missing from objectIds has no commit on that
    // side.
    for (int stage = 1; stage <= 3; ++stage) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        auto *name = textLine(names[stage - 1], box);
        name->setFont(appTextFont(13, QFont::DemiBold));
        name->setFixedWidth(220);
        row->addWidget(name);
        const bool present = _versions.objectIds.contains(stage);
        auto *id = textLine(present ? _versions.objectIds.value(stage) : u"Not present on this side"_s, box,
                            u"submodule-stage-"_s + QString::number(stage));
        if (present) {
            id->setFont(appMonoFont(12));
            id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        row->addWidget(id, 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    return box;
}

// BinaryConflict.
QWidget *ConflictDialog::_buildBinary()
{
    if (!conflictPreviewable(_versions.path)) {
        auto *note = textLine(_allText ? u"Binary conflict. Choose the exact ours or theirs version below, or use a "
                                         "merge tool. A missing side resolves by deleting the file."_s
                                       : u"This file is not UTF-8 text, so editing it here could change its bytes. "
                                         "Choose the exact ours or theirs version below, or use a merge tool."_s,
                              this, u"binary-conflict-note"_s);
        note->setAlignment(Qt::AlignCenter);
        return note;
    }
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(u"binary-conflict"_s);
    const QString oursLabel = u"Ours · "_s + _sides.ours;
    const QString theirsLabel = u"Theirs · "_s + _sides.theirs;
    auto preview = [this, tabs](QString beforeLabel, QString afterLabel, std::optional<QByteArray> before,
                                std::optional<QByteArray> after) {
        RemotePreviewInputs inputs;
        inputs.path = _versions.path;
        inputs.beforeLabel = std::move(beforeLabel);
        inputs.afterLabel = std::move(afterLabel);
        // The bytes are captured by value, so the preview does not depend on _versions and can
        // load again. heldVersions takes its own copy, which stays in the coroutine's frame.
        inputs.load = [bytes = RemotePreviewBytes{std::move(before), std::move(after)}] { return heldVersions(bytes); };
        return new RemotePreview(std::move(inputs), tabs);
    };
    auto *first = preview(oursLabel, theirsLabel, _versions.ours, _versions.theirs);
    first->setObjectName(u"binary-ours-theirs"_s);
    auto *second = preview(u"Base"_s, oursLabel, _versions.base, _versions.ours);
    second->setObjectName(u"binary-base-ours"_s);
    tabs->addTab(first, u"Ours / theirs"_s);
    tabs->addTab(second, u"Base / ours"_s);
    tabs->setCurrentIndex(0);
    return tabs;
}

QWidget *ConflictDialog::_buildText()
{
    _tabs = new QTabWidget(this);
    _tabs->setObjectName(u"conflict-tabs"_s);
    const struct {
        QString label;
        const std::optional<QByteArray> &bytes;
        QString key;
    } versions[] = {{u"Base"_s, _versions.base, u"conflict-base"_s},
                    {u"Ours · "_s + _sides.ours, _versions.ours, u"conflict-ours"_s},
                    {u"Theirs · "_s + _sides.theirs, _versions.theirs, u"conflict-theirs"_s}};
    for (const auto &version : versions) {
        QWidget *page = nullptr;
        // An absent version still gets a tab, so the order is fixed and Result is at index 3, the
        // one selected below.
        if (version.bytes) {
            auto *diff = new TextDiff(QString::fromUtf8(*version.bytes), _tabs);
            page = diff;
        } else {
            auto *absent = textLine(u"File absent"_s, _tabs);
            absent->setAlignment(Qt::AlignCenter);
            page = absent;
        }
        page->setObjectName(version.key);
        _tabs->addTab(page, version.label);
    }
    _tabs->addTab(_buildResult(), u"Result"_s);
    _tabs->setCurrentIndex(3);
    return _tabs;
}

// ConflictResult: the block list above the editor.
QWidget *ConflictDialog::_buildResult()
{
    auto *tab = new QWidget(this);
    tab->setObjectName(u"conflict-result-tab"_s);
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    _blocksTitle = textLine(QString(), tab);
    layout->addWidget(_blocksTitle);
    auto *scroll = new QScrollArea(tab);
    scroll->setObjectName(u"conflict-block-list"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _blockRows = new QWidget(scroll);
    _blockLayout = new QVBoxLayout(_blockRows);
    _blockLayout->setContentsMargins(0, 0, 0, 0);
    _blockLayout->setSpacing(2);
    scroll->setWidget(_blockRows);
    _blockScroll = scroll;
    layout->addWidget(scroll);

    _editor = new QPlainTextEdit(tab);
    _editor->setObjectName(u"conflict-result"_s);
    _editor->setFont(appMonoFont(12));
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    _editor->setAccessibleName(u"Resolved contents"_s);
    // Filled before textChanged is connected, so this does not start a block scan. The
    // constructor's _render does the first one, when all widgets exist.
    _editor->setPlainText(_editorText.shown(_reference));
    layout->addWidget(new LabeledField(u"Resolved contents"_s, _editor, true, tab), 1);
    connect(_editor, &QPlainTextEdit::textChanged, this, [this] { _renderBlocks(); });
    return tab;
}

void ConflictDialog::_buildButtons(QVBoxLayout *column)
{
    auto *row = new QWidget(this);
    auto *wrap = new WrapRow(row);
    row->setLayout(wrap);
    const bool submodule = _versions.submodule();
    QPointer<ConflictDialog> self(this);
    // The two tool buttons are made together or not at all, so _render tests only the first. A
    // submodule has no file contents to merge and gets neither.
    if (_tool && !submodule) {
        _openToolButton = dialogButton(u"Open in "_s + _tool->tool.name + u"…"_s, u"open-merge-tool"_s, false, row);
        wrap->addWidget(_openToolButton);
        // The coroutine gets the guarded pointer instead of this, so it can tell after a wait that
        // the dialog has gone.
        connect(_openToolButton, &QPushButton::clicked, this, [self] { detach(_openTool(self)); });
        _useToolResult = dialogButton(u"Use "_s + _tool->tool.name + u" result and mark resolved"_s,
                                      u"use-merge-tool-result"_s, true, row);
        wrap->addWidget(_useToolResult);
        connect(_useToolResult, &QPushButton::clicked, this, [self] {
            if (self && self->data().toolResult)
                detach(_resolve(self, self->data().toolResult, std::nullopt));
        });
    }
    for (const int stage : {2, 3}) {
        const bool ours = stage == 2;
        const QString prefix = sidePrefix(ours, _sides);
        // A side without a mode has no file there, so choosing it means deleting the file, and the
        // label says so.
        const bool present = _versions.modes.contains(stage);
        QString label;
        if (submodule && present)
            label = u"Use the "_s + prefix + u" commit and mark resolved"_s;
        else if (present)
            label = u"Use "_s + prefix + u" and mark resolved"_s;
        else
            label = u"Delete the file ("_s + prefix + u" removed it) and mark resolved"_s;
        QPushButton *button = dialogButton(label, u"use-stage-"_s + QString::number(stage), false, row);
        wrap->addWidget(button);
        (ours ? _useOurs : _useTheirs) = button;
        // These are the stored bytes of the side, not the editor's text, so edits and line-ending
        // handling do not affect them. They stay empty for a submodule and for an absent side; the
        // stage number tells _resolve's callee which side was meant.
        std::optional<QByteArray> bytes;
        if (!submodule)
            bytes = ours ? _versions.ours : _versions.theirs;
        connect(button, &QPushButton::clicked, this, [self, bytes, stage] { detach(_resolve(self, bytes, stage)); });
    }
    // Saving typed text is offered for the text body alone. There is no stage here, since the
    // result belongs to neither side.
    if (!_binary && !submodule) {
        _save = dialogButton(u"Save result and mark resolved"_s, u"save-conflict-result"_s, true, row);
        wrap->addWidget(_save);
        connect(_save, &QPushButton::clicked, this, [self] {
            if (!self)
                return;
            detach(_resolve(self, conflictSavedBytes(self->editorText(), self->_reference), std::nullopt));
        });
    }
    column->addWidget(row);
}

QString ConflictDialog::editorText() const
{
    // The raw text keeps non-breaking spaces, which toPlainText would turn into ordinary ones and
    // so change the file on saving.
    return _editor ? _editorText.read(_editor->document()->toRawText()) : QString();
}

void ConflictDialog::setEditorText(const QString &text)
{
    // Replacing the whole text clears the editor's undo history, unlike chooseBlock, whose change
    // can be undone.
    if (_editor)
        _editor->setPlainText(_editorText.shown(text));
}

void ConflictDialog::chooseBlock(int index, ConflictChoice choice)
{
    if (!_editor || data().busy || index < 0 || index >= _blocks.size())
        return;
    // A copy, not a reference: insertText below fires textChanged, and _renderBlocks then replaces
    // _blocks while this method still needs the block for the caret.
    const ConflictBlock block = _blocks[index];
    const QString text = editorText();
    const QString resolved = resolveBlock(text, block, choice);
    // One edit in the editor's history: the block's range replaced by the chosen text.
    QTextCursor cursor(_editor->document());
    // The block's offsets were counted in editorText(), whose characters match the document's
    // positions one for one, so they can be used directly.
    cursor.setPosition(int(block.startOffset));
    cursor.setPosition(int(block.endOffset), QTextCursor::KeepAnchor);
    cursor.insertText(_editorText.shown(block.text(choice)));
    cursor.setPosition(int(caretAfterResolve(resolved, block, choice)));
    _editor->setTextCursor(cursor);
    _editor->setFocus(Qt::OtherFocusReason);
}

// A successful _resolve accepts the dialog while busy is still true. _resolved lifts the refusal
// for that case and so has to be set before accept().
bool ConflictDialog::refusesClose() const { return !_resolved && (data().busy || data().toolRunning); }

void ConflictDialog::showEvent(QShowEvent *event)
{
    _fitToWindow();
    QDialog::showEvent(event);
}

void ConflictDialog::_fitToWindow()
{
    // An owner of 1000 by 700 gives 976 by 676, 12 pixels in from each edge. An owner of 400 by
    // 300 would give 376 by 276 and is raised to 480 by 360, even though that is larger than the
    // owner.
    QSize room(dialogWidth, dialogHeight);
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
        room = room.boundedTo(owner->size() - QSize(2 * windowInset, 2 * windowInset));
    resize(room.expandedTo(QSize(480, 360)));
}

// Draws everything from the current state instead of tracking what changed, so it may run at any
// time after the widgets are built. The constructor calls it once and each publish calls it again.
void ConflictDialog::_render()
{
    const ConflictDialogData &d = data();
    const AppThemeRef theme = appThemeOf(this);
    const bool working = d.busy || d.toolRunning;
    _close->setIcon(appIcon(AppIcon::close, toQColor(theme->tokens().secondaryTextColor())));
    _close->setEnabled(!working);
    _progress->setVisible(working);
    _toolRow->setVisible(d.toolRunning);
    if (_tool)
        _toolWaiting->setText(u"Waiting for "_s + _tool->tool.name
                              + u". Save and close the merge there to continue."_s);
    _toolMessage->setVisible(d.toolMessage.has_value());
    _toolMessage->setText(d.toolMessage.value_or(QString()));
    _error->setVisible(d.error.has_value());
    _error->setText(d.error.value_or(QString()));
    setTextInk(_error, theme->color(SchemeRole::error));
    if (_openToolButton) {
        _openToolButton->setIcon(appIcon(AppIcon::openInNew, toQColor(theme->tokens().secondaryTextColor())));
        _openToolButton->setEnabled(!working);
        _useToolResult->setVisible(d.toolResult.has_value());
        _useToolResult->setEnabled(!working);
    }
    _useOurs->setEnabled(!working);
    _useTheirs->setEnabled(!working);
    if (_save)
        _save->setEnabled(!working);
    // Only resolving locks the editor; it stays usable while the external tool runs. chooseBlock
    // likewise tests busy alone.
    if (_editor)
        _editor->setEnabled(!d.busy);
    _renderBlocks();
}

// Runs on each edit and each state change, so it rebuilds the rows only when the blocks differ
// from those last drawn. Otherwise it just brings the buttons' enabled state up to date.
void ConflictDialog::_renderBlocks()
{
    if (!_editor)
        return;
    QList<ConflictBlock> blocks = conflictBlocks(editorText());
    const bool busy = data().busy;
    // An empty _blocks also equals the result for a text without conflicts. The flag makes the
    // first pass go on regardless, so that the title gets its text.
    if (_blocksRendered && blocks == _blocks) {
        for (QPushButton *button : std::as_const(_blockButtons))
            button->setEnabled(!busy);
        return;
    }
    _blocks = std::move(blocks);
    _blocksRendered = true;
    if (_blocks.isEmpty()) {
        _blocksTitle->setObjectName(u"conflict-blocks-done"_s);
        _blocksTitle->setText(u"No conflict blocks left. Review the result, then save it."_s);
    } else {
        _blocksTitle->setObjectName(u"conflict-blocks-left"_s);
        _blocksTitle->setText(QString::number(_blocks.size()) + u" conflict "_s
                              + (_blocks.size() == 1 ? u"block"_s : u"blocks"_s)
                              + u" left. Choose a side for each, or edit the text."_s);
    }
    // The old rows go once control is back in the event loop; their names go at once.
    for (QPushButton *button : std::as_const(_blockButtons))
        button->setObjectName(QString());
    // A click on one of these buttons leads through chooseBlock and textChanged back to here.
    // Deleting the rows at once would destroy the button while its own signal is still being
    // handled.
    clearLayoutLater(_blockLayout);
    _blockButtons.clear();
    _blockScroll->setVisible(!_blocks.isEmpty());
    for (qsizetype index = 0; index < _blocks.size(); ++index) {
        const ConflictBlock &block = _blocks[index];
        auto *row = new QWidget(_blockRows);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        auto *where = textLine(u"Line "_s + QString::number(block.lineNumber), row);
        where->setFixedWidth(90);
        line->addWidget(where);
        const struct {
            ConflictChoice choice;
            QString label;
        } choices[] = {{ConflictChoice::ours, u"Ours"_s},
                       {ConflictChoice::theirs, u"Theirs"_s},
                       {ConflictChoice::both, u"Both"_s},
                       {ConflictChoice::base, u"Base"_s}};
        for (const auto &choice : choices) {
            // A block that carries no base text gets three buttons instead of four.
            if (choice.choice == ConflictChoice::base && !block.base)
                continue;
            auto *button = new QPushButton(choice.label, row);
            button->setObjectName(u"block-"_s + QString::number(index) + u'-' + toName(choice.choice));
            button->setFlat(true);
            button->setAutoDefault(false);
            button->setEnabled(!busy);
            const int at = int(index);
            const ConflictChoice chosen = choice.choice;
            connect(button, &QPushButton::clicked, this, [this, at, chosen] { chooseBlock(at, chosen); });
            line->addWidget(button);
            _blockButtons.append(button);
        }
        line->addStretch(1);
        _blockLayout->addWidget(row);
    }
    // As tall as its rows, up to the list's limit; it scrolls beyond.
    // (The new rows show only once the event loop turns, so the layout does not count them yet.)
    int rowsHeight = 0;
    // The gap is added for each row but the first. With a spacing of 2, three rows 24 high give
    // 76; six would give 154 and are held to 132. Without blocks the sum is 0, and the area is
    // hidden anyway.
    for (int i = 0; i < _blockLayout->count(); ++i)
        rowsHeight += _blockLayout->itemAt(i)->widget()->sizeHint().height() + (i ? _blockLayout->spacing() : 0);
    _blockScroll->setFixedHeight(std::min(blockListHeight, rowsHeight));
}

// Applies one result and closes the dialog on success. The bytes are the contents to record, and
// the stage is set when a whole side was chosen. Bytes without a stage come from the editor or the
// merge tool.
QCoro::Task<> ConflictDialog::_resolve(QPointer<ConflictDialog> self, std::optional<QByteArray> bytes,
                                       std::optional<int> stage)
{
    if (!self || self->data().busy || self->data().toolRunning || !self->_git.available())
        co_return;
    // Published before the first wait, so a second click finds busy set and returns at the test
    // above.
    self->feature().update(self->data().withBusy(true).withError(std::nullopt));
    // Copies in the coroutine's frame, because the dialog and its members may be destroyed while
    // Git works. The lambda refers to these locals. It moves the bytes out, so it can run only
    // once.
    const WorkflowGit git = self->_git;
    const ConflictVersions versions = self->_versions;
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        QCoro::Task<> resolving = git.resolveConflict(versions, std::move(bytes), stage);
        co_await resolving;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    if (!self)
        co_return;
    if (!failure) {
        self->_resolved = true;
        self->accept();
        co_return;
    }
    // On failure the dialog stays open with the message and becomes usable again; the editor's
    // text is untouched, so the user can retry.
    self->feature().update(self->data().withError(*failure).withBusy(false));
}

// Runs the merge tool and turns its outcome into state. Outcomes are gathered in locals and
// published together at the end, after checking that the dialog still exists. Nothing is recorded
// in the repository here: the user still has to save the text or accept the tool's result.
QCoro::Task<> ConflictDialog::_openTool(QPointer<ConflictDialog> self)
{
    if (!self || !self->_tool || !self->_git.available() || self->data().busy || self->data().toolRunning)
        co_return;
    // The previous run's message, result and error go first, which also hides the button for using
    // an older result.
    self->feature().update(self->data()
                               .withToolRunning(true)
                               .withToolMessage(std::nullopt)
                               .withToolResult(std::nullopt)
                               .withError(std::nullopt));
    const MergeToolStatus status = *self->_tool;
    const QString name = status.tool.name;
    const WorkflowGit git = self->_git;
    const ConflictVersions versions = self->_versions;
    const bool binary = self->_binary;

    std::optional<QString> message;
    std::optional<QByteArray> result;
    std::optional<QString> error;
    std::optional<QString> editorText;
    try {
        QCoro::Task<std::shared_ptr<MergeToolSession>> starting = git.startMergeTool(status, versions);
        std::shared_ptr<MergeToolSession> session = co_await starting;
        // Stored so that the cancel button and the destructor can reach the running session; the
        // local pointer keeps it alive for the wait.
        if (self)
            self->_session = session;
        QCoro::Task<MergeToolOutcome> waiting = session->outcome();
        const MergeToolOutcome outcome = co_await waiting;
        if (self)
            self->_session.reset();
        const QString folder = outcome.folder;
        if (outcome.cancelled) {
            message =
                u"The merge in "_s + name + u" was cancelled; nothing was applied. Its files are in "_s + folder + u'.';
        } else if ((outcome.exitCode != 0 && outcome.trustExitCode) || !outcome.merged) {
            // A missing result is reported ahead of the exit code. A non-zero code counts as
            // failure only when the tool's code is trusted: with code 1 and trustExitCode false, a
            // readable result goes on to the test for changes.
            message = !outcome.merged
                          ? name + u" left no readable result; nothing was applied. Its files are in "_s + folder + u'.'
                          : name + u" exited with code "_s + QString::number(outcome.exitCode)
                                + u"; nothing was applied. Its files are in "_s + folder + u'.';
        } else if (outcome.changed) {
            // Text goes into the editor to be reviewed and saved there. A binary conflict, or a
            // result that does not decode, is kept as bytes for the button that uses the tool's
            // result directly.
            const std::optional<QString> text = strictConflictText(outcome.merged);
            // Bytes that are not UTF-8 are offered as they are, never decoded with replacements.
            if (binary || !text) {
                message = u"The "_s + name + u" result is ready. Use it to mark this file resolved."_s;
                result = outcome.merged;
            } else {
                editorText = text;
                message = u"The "_s + name + u" result is in Result. Review it, then save and mark resolved."_s;
            }
        } else {
            message = name + u" closed without changing the result."_s;
        }
    } catch (...) {
        // Failures from starting the tool and from waiting for it both end here. The session is
        // dropped so that no later cancel addresses it, and the error text replaces any message.
        if (self)
            self->_session.reset();
        error = describeError(std::current_exception());
        message.reset();
    }
    if (!self)
        co_return;
    // The text is placed before the publish, so the message pointing to Result appears when the
    // new text is already there.
    if (editorText)
        self->setEditorText(*editorText);
    ConflictDialogData next = self->data().withToolRunning(false).withToolMessage(message).withToolResult(result);
    if (error)
        next = next.withError(error);
    self->feature().update(std::move(next));
}

QCoro::Task<bool> showConflictDialog(QPointer<QWidget> parent, WorkflowGit git, ConflictVersions versions,
                                     std::optional<MergeToolStatus> tool)
{
    QPointer<ConflictDialog> dialog = new ConflictDialog(std::move(git), std::move(versions), std::move(tool), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    // Read before the deletion is scheduled. A dialog destroyed during the wait counts as not
    // resolved.
    const bool resolved = dialog && dialog->resolved();
    if (dialog)
        dialog->deleteLater();
    co_return resolved;
}

// The model can go away during each wait, so availability is tested again after reading the
// versions and after looking for tools. The parent is tested just before the dialog is made.
QCoro::Task<> resolveConflictInDialog(QPointer<QWidget> parent, QPointer<RepositoryModel> model, QString path)
{
    const WorkflowGit git(model.data());
    if (!git.available())
        co_return;
    // Outside the try block: without the versions there is nothing to show, so a failure here goes
    // to the caller. A failed search for tools only means a dialog without the tool buttons.
    QCoro::Task<ConflictVersions> reading = git.conflictVersions(path);
    ConflictVersions versions = co_await reading;
    std::optional<MergeToolStatus> tool;
    if (!git.available())
        co_return;
    try {
        QCoro::Task<MergeToolDiscovery> discovering = git.discoverMergeTools();
        const MergeToolDiscovery discovery = co_await discovering;
        tool = git.runnableMergeTool(discovery);
    } catch (...) {
        // Without a discovery the built-in editor is used.
    }
    if (!parent || !git.available())
        co_return;
    QCoro::Task<bool> showing = showConflictDialog(parent, git, std::move(versions), tool);
    // The answer is not needed, since the dialog has already recorded the resolution itself.
    co_await showing;
}

std::function<QCoro::Task<>()> conflictResolution(QPointer<QWidget> parent, RepositoryModel *model, QString path)
{
    // The returned function may be called long after this returns, so it holds the model by
    // guarded pointer and does nothing if the model has gone.
    QPointer<RepositoryModel> target(model);
    return [parent, target, path]() -> QCoro::Task<> {
        if (!target)
            co_return;
        // Reading, tool search and the whole time the dialog is open form a single step given to
        // operate.
        std::function<QCoro::Task<>()> step = [parent, target, path]() {
            return resolveConflictInDialog(parent, target, path);
        };
        QCoro::Task<> operating = target->operate(step);
        co_await operating;
    };
}

}  // namespace quorl
