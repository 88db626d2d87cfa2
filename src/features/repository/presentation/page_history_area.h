#pragma once

// The history area of a repository page: the commit graph's pane, which holds the history panel
// once the history is first shown, and the bar of the chosen commit with its links and its copy
// button. Both render from one PageHistoryValue.

#include "core/git/git_model.h"

#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class CommitLinks;
class HistoryPanel;
class RepositoryModel;

// What the history area shows at one build.
struct PageHistoryValue {
    // The panel is made on the first build that shows the history with a model.
    bool shown = false;
    RepositoryModel *model = nullptr;
    std::optional<QString> ref;
    std::optional<GitCommit> commit;
    // The children of the chosen commit among the loaded commits; asked only when the links of
    // another commit are made.
    std::function<QStringList()> children;
};

class PageHistoryArea : public QFrame {
    Q_OBJECT

public:
    // makePanel: the history panel over model, ref and the chosen commit, wired to the page.
    using PanelMaker =
        std::function<HistoryPanel *(RepositoryModel *, std::optional<QString>, std::optional<QString>, QWidget *)>;
    PageHistoryArea(PanelMaker makePanel, QWidget *parent = nullptr);

    void render(const PageHistoryValue &value);
    HistoryPanel *panel() const { return _panel; }

private:
    PanelMaker _makePanel;
    QVBoxLayout *_layout = nullptr;
    HistoryPanel *_panel = nullptr;
};

class PageCommitBar : public QFrame {
    Q_OBJECT

public:
    explicit PageCommitBar(QWidget *parent = nullptr);

    void render(const PageHistoryValue &value);

Q_SIGNALS:
    // A link of the bar names another commit.
    void commitChosen(const QString &id);

private:
    QLabel *_subject = nullptr;
    QHBoxLayout *_links = nullptr;
    QToolButton *_copy = nullptr;
    CommitLinks *_commitLinks = nullptr;
    QString _linksOf;
    QString _commitId;
};

}  // namespace quorl
