#pragma once

// ConflictDialog: resolves one conflicted path. It shows the base, ours and theirs versions and
// offers a result built block by block or edited by hand, one side taken whole (or the file
// deleted where that side removed it), an external merge tool's result, or for a submodule one
// side's commit. Every resolution is one GitWorkflow::resolveConflict; on success the dialog closes.

#include "core/git/merge_tools.h"
#include "core/state/feature_bloc.h"
#include "core/workflows/conflict_blocks.h"
#include "core/workflows/conflict_versions.h"
#include "features/git_workflow/bloc/conflict_dialog_data.h"
#include "features/git_workflow/bloc/workflow_git.h"
#include "shared/kit/busy_dialog.h"

#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace quorl {

class MergeToolSession;
class RepositoryModel;

// The editor's text as the resolver reads it. The editor turns every line end into a paragraph
// break, so a file whose lines all end in a carriage return and line feed is shown with bare line
// feeds (saving puts the pairs back) and any other carriage return is shown as "␍".
struct ConflictEditorText {
    bool pairsRestoredOnSave = false;
    bool marksCarriageReturns = true;

    static ConflictEditorText forReference(const QString &reference, const ConflictVersions &versions);
    // What the editor is given for a text.
    QString shown(const QString &text) const;
    // The text of what the editor holds (its raw text, paragraph breaks as line feeds).
    QString read(const QString &raw) const;
};

class ConflictDialog : public BusyDialog {
    Q_OBJECT

public:
    ConflictDialog(WorkflowGit git, ConflictVersions versions, std::optional<MergeToolStatus> tool,
                   QWidget *parent = nullptr);
    ~ConflictDialog() override;

    FeatureBloc<ConflictDialogData> &feature() { return *_feature; }
    const ConflictDialogData &data() const { return *_feature->data(); }
    const ConflictVersions &versions() const { return _versions; }
    const ConflictSides &sides() const { return _sides; }
    bool binary() const { return _binary; }
    // Whether a resolution went through (the dialog then closes).
    bool resolved() const { return _resolved; }

    // The result editor (none for a binary file or a submodule) and its text.
    QPlainTextEdit *editor() const { return _editor; }
    QString editorText() const;
    void setEditorText(const QString &text);
    // The blocks of the editor's text, as the block list shows them.
    const QList<ConflictBlock> &blocks() const { return _blocks; }
    // A block button: replaces that block in the editor and puts the caret after it.
    void chooseBlock(int index, ConflictChoice choice);

protected:
    // Closing is refused while busy or while the tool runs, until resolved.
    bool refusesClose() const override;
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<> _resolve(QPointer<ConflictDialog> self, std::optional<QByteArray> bytes,
                                  std::optional<int> stage);
    static QCoro::Task<> _openTool(QPointer<ConflictDialog> self);
    void _render();
    void _renderBlocks();
    QWidget *_buildBody();
    QWidget *_buildSubmodule();
    QWidget *_buildBinary();
    QWidget *_buildText();
    QWidget *_buildResult();
    void _buildButtons(QVBoxLayout *column);
    void _fitToWindow();

    WorkflowGit _git;
    ConflictVersions _versions;
    std::optional<MergeToolStatus> _tool;
    ConflictSides _sides;
    QString _reference;
    bool _binary = false;
    bool _allText = true;
    ConflictEditorText _editorText;
    std::shared_ptr<FeatureBloc<ConflictDialogData>> _feature;
    std::shared_ptr<MergeToolSession> _session;
    bool _resolved = false;
    QList<ConflictBlock> _blocks;
    bool _blocksRendered = false;

    QPushButton *_close = nullptr;
    QProgressBar *_progress = nullptr;
    QWidget *_toolRow = nullptr;
    QLabel *_toolWaiting = nullptr;
    QPushButton *_cancelTool = nullptr;
    QLabel *_toolMessage = nullptr;
    QLabel *_error = nullptr;
    QTabWidget *_tabs = nullptr;
    QPlainTextEdit *_editor = nullptr;
    QLabel *_blocksTitle = nullptr;
    QWidget *_blockScroll = nullptr;
    QWidget *_blockRows = nullptr;
    QVBoxLayout *_blockLayout = nullptr;
    QList<QPushButton *> _blockButtons;
    QPushButton *_openToolButton = nullptr;
    QPushButton *_useToolResult = nullptr;
    QPushButton *_useOurs = nullptr;
    QPushButton *_useTheirs = nullptr;
    QPushButton *_save = nullptr;
};

// Opens the dialog modally over parent and completes when it closed: true when the path was
// resolved.
QCoro::Task<bool> showConflictDialog(QPointer<QWidget> parent, WorkflowGit git, ConflictVersions versions,
                                     std::optional<MergeToolStatus> tool);

// Reads the path's versions and the repository's installed merge tool, then opens the conflict
// dialog over parent and awaits it. Failures of the reading pass on.
QCoro::Task<> resolveConflictInDialog(QPointer<QWidget> parent, QPointer<RepositoryModel> model, QString path);

// The repository window's action for a conflicted path: resolveConflictInDialog inside the model's
// operate, so the window counts as working until the dialog closes and the model reads again after.
std::function<QCoro::Task<>()> conflictResolution(QPointer<QWidget> parent, RepositoryModel *model, QString path);

}  // namespace quorl
