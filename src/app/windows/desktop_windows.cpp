#include "app/windows/desktop_windows.h"

#include "core/git/git_workspace.h"
#include "core/git/live_repository_model.h"
#include "core/platform/desktop_embedding.h"
#include "core/state/describe_error.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

namespace {

constexpr int projectPathRole = Qt::UserRole + 1;

QString changeLine(const GitChange &change)
{
    return change.statusLetter() + QStringLiteral("  ") + change.displayPath() + QStringLiteral("  (")
        + toName(change.scope) + u')';
}

}  // namespace

DesktopWindow::DesktopWindow(DesktopWindows &root, std::function<void()> closeRequested)
    : _root(root), _closeRequested(std::move(closeRequested))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1280, 848);
    _viewId = DesktopEmbedding::instance().views().add(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scope = new AppServicesScope(root.services(), this);
    outer->addWidget(_scope);

    auto *content = new QWidget(_scope);
    _scope->layout()->addWidget(content);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);

    auto *bar = new QHBoxLayout;
    _back = new QPushButton(tr("Back"), content);
    _forward = new QPushButton(tr("Forward"), content);
    _open = new QPushButton(tr("Open folder…"), content);
    _title = new QLabel(content);
    QFont heading = _title->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    heading.setBold(true);
    _title->setFont(heading);
    bar->addWidget(_back);
    bar->addWidget(_forward);
    bar->addSpacing(12);
    bar->addWidget(_title, 1);
    bar->addWidget(_open);
    layout->addLayout(bar);

    _error = new QLabel(content);
    _error->setWordWrap(true);
    _error->setObjectName(QStringLiteral("error-line"));
    QFont strong = _error->font();
    strong.setBold(true);
    _error->setFont(strong);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_error);

    _detail = new QLabel(content);
    _detail->setWordWrap(true);
    _detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_detail);

    _list = new QListWidget(content);
    _list->setUniformItemSizes(true);
    layout->addWidget(_list, 1);

    connect(_back, &QPushButton::clicked, this, [this] {
        if (WindowSession *session = _session())
            _root.coordinator().back(session);
    });
    connect(_forward, &QPushButton::clicked, this, [this] {
        if (WindowSession *session = _session())
            _root.coordinator().forward(session);
    });
    connect(_open, &QPushButton::clicked, this, [this] { _openFolder(); });
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { _openProject(item); });
}

DesktopWindow::~DesktopWindow() = default;

void DesktopWindow::activate()
{
    show();
    raise();
    activateWindow();
}

void DesktopWindow::destroy()
{
    if (_destroyed)
        return;
    _destroyed = true;
    disconnect(_blocSubscription);
    hide();
}

void DesktopWindow::closeEvent(QCloseEvent *event)
{
    if (_destroyed) {
        event->accept();
        return;
    }
    // The coordinator decides; it destroys the window when the close goes ahead.
    event->ignore();
    if (_closeRequested)
        _closeRequested();
}

WindowSession *DesktopWindow::_session() const
{
    for (WindowSession *session : _root.coordinator().sessions()) {
        if (session->port() == this)
            return session;
    }
    return nullptr;
}

void DesktopWindow::_openFolder()
{
    auto *dialog = new QFileDialog(this, tr("Open a repository"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DesktopWindow> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString &folder) {
        if (!self)
            return;
        auto opening = [](QPointer<DesktopWindow> window, QString path) -> QCoro::Task<> {
            WindowSession *session = window->_session();
            if (!session)
                co_return;
            AppCoordinator *coordinator = &window->_root.coordinator();
            window->_openError.reset();
            try {
                QCoro::Task<> task = coordinator->openRepository(session, path);
                co_await task;
            } catch (...) {
                if (window)
                    window->_openError = describeError(std::current_exception());
            }
            if (window && window->_session())
                window->render(*window->_session());
        };
        detach(opening(self, folder));
    });
    dialog->open();
}

void DesktopWindow::_openProject(QListWidgetItem *item)
{
    const QString path = item->data(projectPathRole).toString();
    WindowSession *session = _session();
    if (path.isEmpty() || !session)
        return;
    // After the list's own signal: the page it shows is replaced.
    const WindowContext context = WindowContext::repository(session->current().workspaceId, path);
    QMetaObject::invokeMethod(this, [this, context] {
        if (WindowSession *shown = _session())
            _root.coordinator().navigate(shown, context);
    }, Qt::QueuedConnection);
}

void DesktopWindow::render(WindowSession &session)
{
    AppCoordinator &coordinator = _root.coordinator();
    GitWorkspace *workspace = coordinator.workspace();
    const WindowContext &context = session.current();
    WindowBloc &bloc = session.bloc();
    if (_listening != &bloc) {
        disconnect(_blocSubscription);
        _listening = &bloc;
        _blocSubscription = bloc.listen(this, [this](const WindowState &) {
            if (WindowSession *shown = _session())
                render(*shown);
        });
    }

    setWindowTitle(context.label());
    _back->setEnabled(session.canBack());
    _forward->setEnabled(session.canForward());

    QStringList errors;
    if (_openError)
        errors << *_openError;
    if (coordinator.message())
        errors << *coordinator.message();
    if (workspace && workspace->notice())
        errors << *workspace->notice();
    if (bloc.notice)
        errors << *bloc.notice;
    _error->setText(errors.join(u'\n'));
    _error->setVisible(!errors.isEmpty());

    _list->clear();
    const QString workspaceName = workspace ? workspace->profile(context.workspaceId).name : QString();
    if (context.isHome()) {
        _title->setText(workspaceName);
        QStringList lines;
        if (workspace) {
            for (const WorkspaceProject &member : workspace->profile(context.workspaceId).projects) {
                const ProjectProfile *project = workspace->projects().find(member.projectId);
                auto *item = new QListWidgetItem((project ? project->name : member.projectId) + QStringLiteral("  —  ")
                                                 + member.path, _list);
                item->setData(projectPathRole, member.path);
            }
        }
        _detail->setText(_list->count() ? tr("Projects of this workspace. Open one with a double click.")
                                        : tr("This workspace has no projects yet. Open a folder to add one."));
        return;
    }

    const GitRepository named{*context.path, {}, {}};
    _title->setText(workspaceName + QStringLiteral("  ›  ") + named.name());
    auto *live = qobject_cast<LiveRepositoryModel *>(bloc.model());
    const std::optional<GitSnapshot> *snapshot = live ? &live->model().snapshot() : nullptr;
    if (!snapshot || !*snapshot) {
        _detail->setText(*context.path + QStringLiteral("\n") + tr("Reading the repository…"));
        return;
    }
    const GitSnapshot &read = **snapshot;
    _detail->setText(*context.path + QStringLiteral("\n") + tr("Branch: %1 · %n changed path(s)", nullptr,
                                                                 int(read.changes.size())).arg(read.branch));
    for (const GitChange &change : read.changes)
        new QListWidgetItem(changeLine(change), _list);
}

DesktopWindows::DesktopWindows(AppCoordinator &coordinator, std::shared_ptr<const AppServices> services, QObject *parent)
    : QObject(parent), _coordinator(&coordinator), _services(std::move(services))
{
    coordinator.setWindowFactory([this](const WindowContext &, std::function<void()> closeRequested) {
        auto window = std::make_unique<DesktopWindow>(*this, std::move(closeRequested));
        window->show();
        return std::unique_ptr<NativeWindowPort>(std::move(window));
    });
    connect(&coordinator, &AppCoordinator::changed, this, &DesktopWindows::render);
    if (coordinator.workspace())
        connect(coordinator.workspace(), &GitWorkspace::changed, this, &DesktopWindows::render);
}

DesktopWindows::~DesktopWindows() = default;

QList<DesktopWindow *> DesktopWindows::windows() const
{
    QList<DesktopWindow *> list;
    if (!_coordinator)
        return list;
    for (WindowSession *session : _coordinator->sessions()) {
        if (auto *window = dynamic_cast<DesktopWindow *>(session->port()))
            list.append(window);
    }
    return list;
}

void DesktopWindows::render()
{
    if (!_coordinator)
        return;
    for (WindowSession *session : _coordinator->sessions()) {
        if (auto *window = dynamic_cast<DesktopWindow *>(session->port()))
            window->render(*session);
    }
}

}  // namespace quorl
