#pragma once

// Where the commit message is written: a summary and an optional description kept in step with
// one message text (summary, a blank line, description) that belongs to the page, and the commit
// button with the reason it is disabled. Compact below the file list, or the inspector form of
// the commit pane with the staged and unstaged files.

#include "core/git/git_model.h"
#include "shared/kit/app_menu.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class ComposerFileModel;

// The page's commit message: one text with a change signal, outliving any composer.
class CommitMessageText : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const QString &text() const { return _text; }
    void setText(const QString &text);

Q_SIGNALS:
    void changed();

private:
    QString _text;
};

struct CommitComposerInputs {
    QString branch;
    QString author;  // the identity's detail, or "Author: repository Git settings"
    QList<GitChange> staged;
    QList<GitChange> unstaged;  // unstaged, untracked and conflicts
    bool busy = false;
    bool hasHead = false;
    bool inspector = false;
};

// The summary and the description of a message.
struct CommitMessageParts {
    QString summary;
    QString description;

    static CommitMessageParts of(const QString &message);
    QString message() const;
};

class CommitComposer : public QWidget {
    Q_OBJECT

public:
    CommitComposer(CommitMessageText *message, CommitComposerInputs inputs, QWidget *parent = nullptr);
    ~CommitComposer() override;

    void setInputs(CommitComposerInputs inputs);

    // The button's reason when disabled; none when a commit can be made.
    std::optional<QString> blockedReason() const;
    QString buttonText() const;

    QPushButton *commitButton() const { return _commit; }
    AppMenuButton<QString> *actionsButton() const { return _actions; }
    std::vector<AppMenuEntry<QString>> actionEntries() const;
    QString summaryText() const;
    QString descriptionText() const;
    void setSummaryText(const QString &text);
    void setDescriptionText(const QString &text);
    QWidget *summaryField() const { return _summaryField; }
    QPlainTextEdit *descriptionField() const { return _description; }
    // The inspector's file list; none under the file list.
    QListView *fileList() const { return _files; }
    // How often the file rows were made, each time the staged or unstaged lists changed.
    int fileBuilds() const { return _fileBuilds; }

Q_SIGNALS:
    // The commit button pressed while a commit can be made.
    void commitRequested();
    // "Amend last commit" chosen while the composer is not busy and there is a commit to amend.
    void amendRequested();

private:
    void read();
    void write();
    void rebuild();
    void updateButton();

    QPointer<CommitMessageText> _message;
    CommitComposerInputs _inputs;
    bool _guard = false;
    QLabel *_branch;
    QLabel *_author;
    QLabel *_counts;
    QLineEdit *_summaryLine = nullptr;
    QPlainTextEdit *_summaryBlock = nullptr;
    QWidget *_summaryField;
    QPlainTextEdit *_description;
    QPushButton *_commit;
    AppMenuButton<QString> *_actions;
    QListView *_files = nullptr;
    ComposerFileModel *_fileModel = nullptr;
    int _fileBuilds = 0;
};

}  // namespace quorl
