#pragma once

// The composer area of a repository page: the commit pane that holds the wide composer, and the
// inputs of both composers (the pane's and the one under the file list). It renders from one
// PageComposerValue and splits the changes into staged and unstaged again only when they changed.

#include "core/git/git_model.h"

#include <QFrame>
#include <QList>
#include <QString>

namespace quorl {

class CommitComposer;

// What the composers show at one build.
struct PageComposerValue {
    // The snapshot's branch label, whether it has a head commit, and its changes.
    bool hasSnapshot = false;
    QString branch;
    bool hasHead = false;
    QList<GitChange> changes;
    QString author;
    bool busy = false;
};

class PageComposerArea : public QFrame {
    Q_OBJECT

public:
    explicit PageComposerArea(QWidget *parent = nullptr);

    // The pane's composer, laid out here, and the file list's, rendered here too.
    void setComposers(CommitComposer *inspector, CommitComposer *list);
    void render(const PageComposerValue &value);

private:
    CommitComposer *_inspector = nullptr;
    CommitComposer *_list = nullptr;
    // The changes last split, and the split.
    QList<GitChange> _splitOf;
    QList<GitChange> _staged;
    QList<GitChange> _unstaged;
};

}  // namespace quorl
