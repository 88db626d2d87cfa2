#pragma once

// The workspace home (the home building of the repository page state, RepositoryHome): what a
// window shows for a workspace without a repository. The workspace's name and figures, the three
// ways to bring a repository in, the agents that want the user anywhere in the app and one card
// per project with its worktrees. It holds no state of its own: each build reads the workspace,
// its open models and the agent status index again, and makes its widgets anew only when what
// they show changed. Every choice goes to the page as a signal.

#include "core/agents/agent_status_index.h"
#include "features/navigation/presentation/project_unlink.h"
#include "features/repository/domain/workspace_home_values.h"
#include "shared/theme/app_theme_builder.h"

#include <QCoroTask>

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>

#include <optional>

class QBoxLayout;
class QLayout;
class QPushButton;

namespace quorl {

class GitWorkspace;

struct WorkspaceHomeInputs {
    QPointer<GitWorkspace> workspace;
    QString workspaceId;
    bool working = false;
    // None: no agents are followed; the home then counts none and shows no agent marks.
    QPointer<AgentStatusIndex> index;
};

// A card or row that is one big button: its children are its content, it paints its own hover.
class HomeButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit HomeButton(QWidget *parent = nullptr);

    // Fill and border; none paints only the hover.
    void setColors(std::optional<QColor> fill, std::optional<QColor> border, QColor hover, double radius);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> _fill;
    std::optional<QColor> _border;
    QColor _hover;
    double _radius = 0;
};

class WorkspaceHome : public QScrollArea {
    Q_OBJECT

public:
    explicit WorkspaceHome(QWidget *parent = nullptr);
    ~WorkspaceHome() override;

    // Builds from the inputs; nothing is made again when what is shown is the same.
    void setInputs(WorkspaceHomeInputs inputs);
    // How many times the widgets were made.
    int buildCount() const { return _builds; }

    QPushButton *openButton() const { return _open; }
    QPushButton *cloneButton() const { return _clone; }
    QPushButton *connectButton() const { return _connect; }

Q_SIGNALS:
    void openRequested();
    void cloneRequested();
    void connectRequested();
    void openPathRequested(const QString &path);
    void unlinkRequested(const QString &projectId);
    void agentRequested(const QString &key, const QString &cwd);
    // The status index or an open model changed: the page builds again.
    void sourcesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct CardShown {
        ProjectProfile project;
        WorkspaceProject member;
        QList<HomeWorktreeRow> rows;
        AgentStatusCounts counts;
        bool operator==(const CardShown &) const = default;
    };
    struct Shown {
        QString name;
        qsizetype projects = 0;
        qsizetype agents = 0;
        bool hasIndex = false;
        bool working = false;
        qsizetype attentionCount = 0;
        QList<AgentStatusItem> attention;
        QStringList locations;
        QList<CardShown> cards;
        const BuiltAppTheme *theme = nullptr;
        bool operator==(const Shown &) const = default;
    };

    Shown _read(const WorkspaceHomeInputs &inputs);
    void _follow(const WorkspaceHomeInputs &inputs);
    void _build(const Shown &shown);
    QWidget *_heading(const QString &title, std::optional<qsizetype> count, std::optional<AgentStatus> glyph,
                      QWidget *parent) const;
    QWidget *_agentCard(const AgentStatusItem &item, const QString &location, QWidget *parent);
    QWidget *_projectCard(const CardShown &card, bool hasIndex, bool working, QWidget *parent);
    void _arrangeTop();

    std::optional<Shown> _shown;
    int _builds = 0;
    QWidget *_body = nullptr;
    QBoxLayout *_top = nullptr;
    QLayout *_topTexts = nullptr;
    QLayout *_topButtons = nullptr;
    QPushButton *_open = nullptr;
    QPushButton *_clone = nullptr;
    QPushButton *_connect = nullptr;
    QPointer<AgentStatusIndex> _index;
    QMetaObject::Connection _indexSubscription;
    QList<QMetaObject::Connection> _modelSubscriptions;
    QList<QPointer<QObject>> _followedModels;
};

}  // namespace quorl
