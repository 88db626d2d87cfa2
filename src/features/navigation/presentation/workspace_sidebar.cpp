/*
 * Shows the projects, worktrees and branches of one workspace as a tree and keeps it current while
 * the store, the open repository models, worktree health and agent status change. Their signals
 * lead to two string comparisons: signature() tells whether the worktrees must be discovered
 * again, sourcesShown() whether the rows must be rendered. Discovery runs in the coroutine
 * _reload(), which publishes through _update(); a generation counter retires a reload that a newer
 * one has overtaken. A render enters buildFeature(), which calls _rebuildRows() when its key
 * string differs from the last one. Query, collapsed sections and scroll offset live in the shared
 * preference state, so a click or a keystroke writes there and comes back through _stateChanged().
 * Connections are made in a queued call after construction, and until then setInputs() just stores
 * what it gets.
 */
#include "features/navigation/presentation/workspace_sidebar.h"

#include "core/git/git_snapshot.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/platform/time.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/workflows/worktree_health_index.h"
#include "features/navigation/domain/sidebar_state.h"
#include "features/navigation/domain/sidebar_worktrees.h"
#include "features/navigation/presentation/branch_list.h"
#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/provider_mark.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Stands for a missing value in the key strings below, so that a path that is not set differs from
// one that is set but empty.
const QString absent = u"\u2205"_s;
// In pixels and exclusive: a sidebar 259 wide is compact, one 260 wide is not.
constexpr int compactWidth = 260;

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

// The last segment of a path, backslashes read as slashes.
QString lastSegment(QString path)
{
    // Works on its own copy of the path. "C:\work\app" becomes "C:/work/app" and gives "app"; a
    // path that ends in a slash gives an empty string.
    path.replace(u'\\', u'/');
    return path.section(u'/', -1);
}

// The live model the workspace keeps open at a path, when it is a live one.
RepositoryModel *liveModelAt(const GitWorkspace *workspace, const QString &path)
{
    // Null comes back in three cases: no workspace, no model under that path, or a model of
    // another kind. The pointer belongs to the live model, so callers use it at once and do not
    // hold it across a wait.
    if (!workspace)
        return nullptr;
    auto *live = qobject_cast<LiveRepositoryModel *>(workspace->models().value(path));
    return live ? &live->model() : nullptr;
}

// A section's title line; with a collapse key a click toggles the section.
class SectionHeading : public QWidget {
public:
    // Without a value in expanded the heading is a plain title: it takes no focus, keeps the
    // normal cursor and describes no state. The caller fills in the visible labels; the label
    // given here is for assistive tools.
    SectionHeading(QString label, std::function<void()> onToggle, std::optional<bool> expanded, QWidget *parent)
        : QWidget(parent), _onToggle(std::move(onToggle))
    {
        setAccessibleName(std::move(label));
        if (expanded) {
            setFocusPolicy(Qt::StrongFocus);
            setCursor(Qt::PointingHandCursor);
            setAccessibleDescription(*expanded ? u"expanded"_s : u"collapsed"_s);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && _onToggle)
            _onToggle();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // A heading without a toggle passes these keys to the base class, so they stay available
        // to its parents.
        if (_onToggle && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return))
            _onToggle();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onToggle;
};

QLabel *noteLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(appTextFont(12));
    label->setContentsMargins(12, 4, 12, 6);
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

}  // namespace

// What a tree row shows.
struct SidebarRowLook {
    // Everything that is fixed for the life of a row. Two rows with equal looks are
    // interchangeable on screen, which is what lets _placeRow() keep an old widget.
    QString title;
    QString subtitle;
    QString tooltip;
    AppIcon icon = AppIcon::folder;
    // Draws the row background and the 3 px bar at the left. The current flag draws the check mark
    // instead, and either of the two makes the title bolder and colours the icon.
    bool selected = false;
    bool current = false;
    // Goes into the accessible name and is not painted.
    QString note;
    // The agent status at the row's end: one glyph, or the counts of a project's groups.
    std::optional<AgentStatus> glyph;
    // Used when glyph is empty; if both are set, the row shows the glyph.
    std::optional<AgentStatusCounts> summary;

    // Decides whether a row survives a rebuild. A value that changes how a row looks has to be a
    // field here, or a kept row would go on showing the old one.
    bool operator==(const SidebarRowLook &) const = default;
};

// One line of a tree: the selection bar, the icon, the title over the subtitle, the "Open in this
// window" marker and the actions button; painted, so that a workspace of many projects builds fast.
class SidebarTreeRow : public QWidget {
public:
    using Look = SidebarRowLook;

    // Height, tooltip, accessible name, menu button and status view are all derived from the look
    // and the actions here and are not revised later. A different look therefore needs a new row,
    // while rebind() can exchange the callbacks.
    SidebarTreeRow(Look look, std::function<void()> onTap, std::function<QList<SidebarAction>()> actions,
                   std::function<void(const QString &)> onAction, QWidget *parent)
        : QWidget(parent), _look(std::move(look)), _onTap(std::move(onTap)), _actions(std::move(actions)),
          _onAction(std::move(onAction))
    {
        // The taller row fits the two text lines of paintEvent(): the title from 3 to 21 and the
        // subtitle from 21 to 37.
        setFixedHeight(_look.subtitle.isEmpty() ? 34 : 40);
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setToolTip(_look.tooltip.isEmpty() ? _look.title : _look.tooltip);
        QStringList label{_look.title};
        if (!_look.subtitle.isEmpty())
            label << _look.subtitle;
        if (_look.current)
            label << u"open in this window"_s;
        if (!_look.note.isEmpty())
            label << _look.note;
        setAccessibleName(label.join(u", "_s));
        setEnabled(true);
        // The list is asked here just to learn whether a button is needed; openMenu() asks again
        // for the entries themselves.
        if (_actions && !_actions().isEmpty()) {
            _menuButton = flatIconButton(u"Actions for "_s + _look.title, this);
            _menuButton->setObjectName(u"row-actions"_s);
            _menuButton->setIcon(appIcon(AppIcon::moreHoriz, appThemeOf(this)->look.secondaryText));
            _menuButton->setIconSize(QSize(16, 16));
            _menuButton->setFixedSize(28, 32);
            // Keeps the button out of the Tab and arrow key path, which would otherwise stop twice
            // on a row. From the keyboard the menu opens with the Menu key or Shift+F10.
            _menuButton->setFocusPolicy(Qt::NoFocus);
            connect(_menuButton, &QToolButton::clicked, this,
                    [this] { openMenu(_menuButton->mapToGlobal(QPoint(0, _menuButton->height()))); });
        }
        if (_look.glyph)
            _trailing = new AgentStatusGlyph(*_look.glyph, 13, {}, this);
        else if (_look.summary)
            _trailing = new AgentStatusSummary(*_look.summary, 11, this);
        if (_trailing) {
            _trailing->setObjectName(u"row-agents"_s);
            // Lets clicks, hovering and the context menu reach the row beneath the status view.
            _trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
            // No layout manages this child, so it needs its size now; resizeEvent() and
            // paintEvent() both calculate with its width.
            _trailing->resize(_trailing->sizeHint());
        }
    }

    // Not part of the look, so _placeRow() compares it separately: a row that gains or loses its
    // tap is made anew.
    bool tappable() const { return bool(_onTap); }
    const Look &look() const { return _look; }
    // A row kept across a rebuild takes the callbacks of the new state.
    void rebind(std::function<void()> onTap, std::function<QList<SidebarAction>()> actions,
                std::function<void(const QString &)> onAction)
    {
        // The old callbacks hold values of the previous rebuild, such as a project's position in
        // the list, and would act on those.
        _onTap = std::move(onTap);
        _actions = std::move(actions);
        _onAction = std::move(onAction);
    }

    void openMenu(QPoint globalPosition)
    {
        if (!_actions)
            return;
        // Fetched at the moment of opening, so that the enabled states follow what is true now and
        // not what was true when the row was built. An empty list opens nothing.
        const QList<SidebarAction> actions = _actions();
        if (actions.isEmpty())
            return;
        std::vector<AppMenuEntry<QString>> entries;
        for (const SidebarAction &action : actions) {
            // A heading becomes a menu header without a value; every other entry carries its
            // action id, which is what _onAction gets when it is chosen.
            if (action.heading) {
                entries.emplace_back(AppMenuHeader{action.label});
                continue;
            }
            AppMenuItem<QString> item{action.id, action.label};
            item.enabled = action.enabled;
            item.destructive = action.destructive;
            item.key = action.id;
            entries.emplace_back(std::move(item));
        }
        // Captures nothing on purpose: the coroutine outlives this lambda object, and captures
        // would go with it. Parameters are copied into the coroutine's own frame, and the QPointer
        // there turns null if a rebuild deletes the row while the menu is open.
        auto showing = [](QPointer<SidebarTreeRow> row, std::vector<AppMenuEntry<QString>> entries,
                          QPoint at) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> menu = showAppContextMenu<QString>(row, std::move(entries), at);
            const std::optional<QString> chosen = co_await std::move(menu);
            // A menu answered after its row went away does nothing.
            if (chosen && row && row->_onAction)
                row->_onAction(*chosen);
        };
        detach(showing(QPointer<SidebarTreeRow>(this), std::move(entries), globalPosition));
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (_menuButton)
            _menuButton->move(width() - _menuButton->width() - 2, (height() - _menuButton->height()) / 2);
        if (_trailing)
            _trailing->move(trailingRight() - _trailing->width(), (height() - _trailing->height()) / 2);
    }

    // Where the trailing view ends: before the marker and the actions button.
    int trailingRight() const
    {
        // Has to take the same steps as paintEvent(), or the status view would cover the marker.
        // The 18 is the 14 px marker plus a 4 px gap: in a 300 px row with a menu button this
        // gives 300 - 6 - 28 = 266, and 248 for the current row.
        int right = width() - 6 - (_menuButton ? _menuButton->width() : 0);
        if (_look.current)
            right -= 18;
        return right;
    }

    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect box = rect();
        // Selection goes before hover, so that pointing at the selected row does not change its
        // background.
        if (_look.selected)
            painter.fillRect(box, theme->look.selectedRow);
        else if (underMouse() || hasFocus())
            painter.fillRect(box, theme->look.hover);
        if (_look.selected)
            painter.fillRect(QRect(0, 0, 3, height()), theme->color(SchemeRole::primary));
        const bool strong = _look.selected || _look.current;
        const QColor muted = theme->look.secondaryText;
        paintAppIcon(painter, QRectF(10, (height() - 16) / 2.0, 16, 16), _look.icon,
                     strong ? theme->color(SchemeRole::primary) : muted);
        // Works inward from the right edge, taking off the button, the marker and the status view
        // in turn; what remains is for the text. In a 300 px current row with a button and a 13 px
        // status view, right goes 266, 248, 231, and the text gets 231 - 34 = 197.
        int right = width() - 6 - (_menuButton ? _menuButton->width() : 0);
        if (_look.current) {
            const QRect marker(right - 14, (height() - 14) / 2, 14, 14);
            paintAppIcon(painter, marker, AppIcon::checkCircle, theme->color(SchemeRole::primary));
            right = marker.left() - 4;
        }
        if (_trailing)
            right -= _trailing->width() + 4;
        const int left = 34;
        // In a row narrower than its decorations the difference is negative; zero then makes the
        // text vanish instead of running backwards.
        const int textWidth = std::max(0, right - left);
        QFont title = appTextFont(13, strong ? QFont::DemiBold : QFont::Normal);
        painter.setFont(title);
        painter.setPen(theme->color(SchemeRole::onSurface));
        // A title alone is centred, at (34 - 18) / 2 = 8; above a subtitle it moves up to 3.
        const int titleTop = _look.subtitle.isEmpty() ? (height() - 18) / 2 : 3;
        painter.drawText(QRect(left, titleTop, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(title).elidedText(_look.title, Qt::ElideRight, textWidth));
        if (!_look.subtitle.isEmpty()) {
            const QFont small = appTextFont(11);
            painter.setFont(small);
            painter.setPen(muted);
            painter.drawText(QRect(left, 21, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetrics(small).elidedText(_look.subtitle, Qt::ElideRight, textWidth));
        }
    }

    // paintEvent() reads underMouse() and hasFocus(), so a change of either has to ask for a
    // repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go outside the row cancels the click, which gives the user a way out after
        // pressing the wrong row.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

    void contextMenuEvent(QContextMenuEvent *event) override { openMenu(event->globalPos()); }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Up and Down walk the tab chain, which _rebuildRows() lays in the order shown. They
        // therefore also stop on headings, agent rows and buttons between the tree rows.
        if (event->key() == Qt::Key_Down) {
            focusNextChild();
        } else if (event->key() == Qt::Key_Up) {
            focusPreviousChild();
        } else if (event->key() == Qt::Key_Menu
                   || (event->key() == Qt::Key_F10 && event->modifiers().testFlag(Qt::ShiftModifier))) {
            // A key press has no pointer position, so the menu opens at the middle of the row.
            openMenu(mapToGlobal(rect().center()));
        } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
                   && _onTap) {
            _onTap();
        } else {
            QWidget::keyPressEvent(event);
        }
    }

private:
    Look _look;
    std::function<void()> _onTap;
    std::function<QList<SidebarAction>()> _actions;
    std::function<void(const QString &)> _onAction;
    // Null when the row had no actions as it was made.
    QToolButton *_menuButton = nullptr;
    // An AgentStatusGlyph or an AgentStatusSummary, or null when the look names neither.
    QWidget *_trailing = nullptr;
};

// One agent at work in a worktree, under its row: status, provider, title and age.
class SidebarAgentRow : public QWidget {
public:
    // All texts are taken from the item here and the row has no way to refresh them, so a rebuild
    // replaces it. The caller passes one time for a whole rebuild, which makes the ages of its
    // rows comparable.
    SidebarAgentRow(const AgentStatusItem &item, Micros now, std::function<void()> onOpen, QWidget *parent)
        : QWidget(parent), _onOpen(std::move(onOpen))
    {
        setObjectName(u"sidebar-agent-"_s + item.key);
        setFixedHeight(26);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        const QString provider = labelOf(item.provider);
        setToolTip(item.title + u'\n' + item.view.label + u" · "_s + provider);
        setAccessibleName(item.title + u", "_s + item.view.label + u", "_s + provider);
        const AppThemeRef theme = appThemeOf(parent);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(34, 0, 10, 0);
        line->setSpacing(6);
        auto *glyph = new AgentStatusGlyph(item.view.status, 13, {}, this);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(glyph);
        auto *mark = new ProviderMark(item.provider, 12, this);
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(mark);
        _title = new QLabel(this);
        _title->setObjectName(u"agent-title"_s);
        _title->setFont(appTextFont(12, item.view.unread ? QFont::DemiBold : QFont::Normal));
        _title->setMinimumWidth(0);
        // With the Ignored policy and no minimum the title has no say in the row's width: it gets
        // what the glyph, the mark and the age leave over, and a long title cannot widen the
        // sidebar.
        _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Kept in full because the label holds a shortened text, from which a wider row could not
        // win the rest back.
        _fullTitle = item.title;
        line->addWidget(_title, 1);
        // A fixed text that does not tick. sourcesShown() contains the same age text, so the next
        // check after it has changed leads to a new row.
        auto *age = new QLabel(agentAge(now - item.updated), this);
        age->setObjectName(u"agent-age"_s);
        age->setFont(appTextFont(11));
        setTextInk(age, theme->look.secondaryText);
        line->addWidget(age);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Qt lets the layout handle a resize before this handler runs, so the label already has
        // its new width here. This is also where the label gets its first text.
        _title->setText(QFontMetrics(_title->font()).elidedText(_fullTitle, Qt::ElideRight, _title->width()));
    }
    void paintEvent(QPaintEvent *) override
    {
        // Without hover or focus nothing is painted and the background of the tree shows through;
        // the labels draw themselves.
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), appThemeOf(this)->look.hover);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onOpen)
            _onOpen();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Down)
            focusNextChild();
        else if (event->key() == Qt::Key_Up)
            focusPreviousChild();
        else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
                 && _onOpen)
            _onOpen();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onOpen;
    QLabel *_title = nullptr;
    QString _fullTitle;
};

// A tree row that is in the layout, under a key such as "project-" plus the project id. It holds
// the same callbacks as the widget, so that row(), actionsOf() and act() can find and run actions
// without opening a menu. The widget is a child of the tree's content.
struct WorkspaceSidebar::Row {
    QString key;
    SidebarTreeRow *widget = nullptr;
    std::function<QList<SidebarAction>()> actions;
    std::function<void(const QString &)> run;
};

// Builds the fixed frame: header, room for the switcher, search line and an empty scroll area. The
// rows come later, with the first render.
WorkspaceSidebar::WorkspaceSidebar(WorkspaceSidebarInputs inputs, QWidget *parent)
    : FeatureViewState<WorkspaceSidebarData>(parent), _inputs(std::move(inputs))
{
    setObjectName(u"workspace-sidebar"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(12, 8, 6, 2);
    auto *title = new QLabel(u"Workspace"_s, header);
    title->setObjectName(u"sidebar-title"_s);
    title->setFont(appTextFont(12, QFont::DemiBold));
    headerLine->addWidget(title, 1);
    // Passes true for verify, so that a refresh asks Git and does not settle for the snapshot of
    // an open model.
    _refresh = _sectionAction(AppIcon::refresh, u"Refresh worktrees"_s, [this] { detach(reload(true)); });
    _refresh->setObjectName(u"sidebar-refresh"_s);
    _refresh->setParent(header);
    headerLine->addWidget(_refresh);
    outer->addWidget(header);

    // Room for the workspace switcher.
    _barSlot = new QWidget(this);
    _barSlot->setObjectName(u"workspace-bar-slot"_s);
    _barSlot->setFixedHeight(32);
    auto *barLayout = new QHBoxLayout(_barSlot);
    barLayout->setContentsMargins(12, 0, 12, 0);
    _barPlaceholder = new QLabel(_barSlot);
    _barPlaceholder->setObjectName(u"workspace-name"_s);
    _barPlaceholder->setFont(appTextFont(13, QFont::DemiBold));
    barLayout->addWidget(_barPlaceholder);
    outer->addWidget(_barSlot);

    _search = new QLineEdit(this);
    _search->setObjectName(u"sidebar-search"_s);
    _search->setPlaceholderText(u"Find project, worktree or branch"_s);
    _search->setAccessibleName(u"Find project, worktree or branch"_s);
    _search->addAction(appIcon(AppIcon::search, appThemeOf(this)->look.secondaryText), QLineEdit::LeadingPosition);
    _clearSearch =
        _search->addAction(appIcon(AppIcon::close, appThemeOf(this)->look.secondaryText), QLineEdit::TrailingPosition);
    _clearSearch->setObjectName(u"sidebar-search-clear"_s);
    _clearSearch->setToolTip(u"Clear project search"_s);
    _clearSearch->setVisible(false);
    // Writes the state and leaves the line edit alone; _stateChanged() copies the state's query
    // into the field.
    connect(_clearSearch, &QAction::triggered, this, [this] {
        if (_inputs.state)
            search(*_inputs.state, QString());
    });
    // textEdited reports typing but not setText(). With textChanged, the texts that _bindState()
    // and _stateChanged() put into the field would be written back to the state.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_inputs.state)
            search(*_inputs.state, text);
    });
    auto *searchBox = new QWidget(this);
    auto *searchLayout = new QHBoxLayout(searchBox);
    searchLayout->setContentsMargins(8, 4, 8, 6);
    searchLayout->addWidget(_search);
    outer->addWidget(searchBox);

    _tree = new QScrollArea(this);
    _tree->setObjectName(u"workspace-project-tree"_s);
    _tree->setWidgetResizable(true);
    _tree->setFrameShape(QFrame::NoFrame);
    _tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content = new QWidget(_tree);
    _content->setObjectName(u"workspace-tree-content"_s);
    _rowsLayout = new QVBoxLayout(_content);
    _rowsLayout->setContentsMargins(0, 0, 0, 8);
    _rowsLayout->setSpacing(0);
    // Pushes the rows to the top when they do not fill the height. _rebuildRows() empties the
    // layout, this stretch included, and adds a new one at the end.
    _rowsLayout->addStretch(1);
    _tree->setWidget(_content);
    _edge = new ProgressEdge(_tree, false, this);
    outer->addWidget(_edge, 1);
    // Stays for the life of the sidebar and is moved in and out of the rows, so that the branch
    // list inside it keeps its own state through rebuilds.
    _branchHost = new QWidget(_content);
    _branchHost->setObjectName(u"sidebar-branches"_s);
    auto *branchLayout = new QVBoxLayout(_branchHost);
    branchLayout->setContentsMargins(0, 0, 0, 0);
    _branchHost->hide();

    // Reacts to every move of the bar, including those Qt makes when the content changes its
    // height; _saveScroll() sorts out the ones that must not be stored.
    connect(_tree->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _saveScroll(); });

    // When the widget comes into use: listen to the state, the store and the live sources, then load.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // From here on setInputs() compares and reconnects. The call is queued with this as
            // its context, so it runs once control is back in the event loop and is dropped if the
            // widget is gone by then.
            _started = true;
            _bindState();
            if (_inputs.workspace)
                _store = connect(_inputs.workspace, &GitWorkspace::changed, this, [this] { _storeChanged(); });
            _listen();
            // Listening has started the first reload unless the tree was loaded from this already.
            if (!data().loading)
                detach(reload());
        },
        Qt::QueuedConnection);
}

WorkspaceSidebar::~WorkspaceSidebar()
{
    // Marks a reload that is still waiting as overtaken. The connections are cut while the members
    // still exist, because their lambdas would use them.
    ++_generation;
    for (const QMetaObject::Connection &connection : _sources)
        disconnect(connection);
    disconnect(_store);
    disconnect(_stateSubscription);
}

std::unique_ptr<FeatureBloc<WorkspaceSidebarData>> WorkspaceSidebar::createFeatureBloc()
{
    return std::make_unique<FeatureBloc<WorkspaceSidebarData>>(WorkspaceSidebarData{});
}

// Dereferenced without a test, which holds because createFeatureBloc() starts the feature with an
// empty value. Fetch the reference again after _update(), which replaces the value behind it.
const WorkspaceSidebarData &WorkspaceSidebar::data() { return *feature().data(); }

void WorkspaceSidebar::_update(std::function<void(WorkspaceSidebarData &)> change)
{
    // The change is made on a copy and compared, so one that alters nothing, such as clearing a
    // flag that is already clear, does not reach the feature.
    WorkspaceSidebarData next = data();
    change(next);
    if (next == data())
        return;
    feature().update(std::move(next));
}

void WorkspaceSidebar::setWorkspaceBar(QWidget *bar)
{
    // The hidden placeholder is also the sign for buildFeature() to stop writing the workspace
    // name.
    _barPlaceholder->hide();
    // The bar keeps its own room at the sides.
    _barSlot->layout()->setContentsMargins(0, 0, 0, 0);
    bar->setParent(_barSlot);
    _barSlot->layout()->addWidget(bar);
}

void WorkspaceSidebar::setInputs(WorkspaceSidebarInputs inputs)
{
    // The new inputs are in place before anything else happens, because the helpers called below
    // read _inputs; the old ones remain just for the comparisons.
    WorkspaceSidebarInputs previous = std::exchange(_inputs, std::move(inputs));
    // A replaced branch list may still sit in the branch host, where it would stay visible. It is
    // hidden here, not deleted.
    if (previous.branchList != _inputs.branchList && previous.branchList)
        previous.branchList->hide();
    // Nothing is connected yet, and the queued start will read the inputs stored above.
    if (!_started) {
        requestRender();
        return;
    }
    if (previous.workspace != _inputs.workspace) {
        disconnect(_store);
        if (_inputs.workspace)
            _store = connect(_inputs.workspace, &GitWorkspace::changed, this, [this] { _storeChanged(); });
    }
    // Only these three carry signals that _listen() connects to; a new path or a new set of
    // callbacks leaves the connections as they are.
    if (previous.workspace != _inputs.workspace || previous.health != _inputs.health
        || previous.agentStatus != _inputs.agentStatus)
        _listen();
    // When the window moves to another worktree or workspace, the selection follows it, replacing
    // a project the user had picked before. Without a current project it is cleared.
    if (previous.currentPath != _inputs.currentPath || previous.workspaceId != _inputs.workspaceId) {
        const std::optional<ProjectProfile> current = _currentProject();
        const std::optional<QString> id = current ? std::optional<QString>(current->id) : std::nullopt;
        _update([id](WorkspaceSidebarData &d) { d.selectedProjectId = id; });
    }
    if (previous.state != _inputs.state) {
        _bindState();
        // Set before the restore is scheduled, so that the old bar position is not saved into the
        // new state in between.
        _update([](WorkspaceSidebarData &d) { d.restoringScroll = true; });
        _restoreScrollAfterLayout();
    }
    // _listen() may have started a reload for this very change. _reload() records the signature
    // before its first wait, so the two are equal by now and no second reload starts.
    if (signature() != _loadedSignature)
        detach(reload());
    requestRender();
}

void WorkspaceSidebar::_bindState()
{
    disconnect(_stateSubscription);
    if (!_inputs.state)
        return;
    // The baseline for _stateChanged(): without it the first change of a newly bound state would
    // be measured against the preferences of the old one.
    _previousPreferences = _inputs.state->value();
    if (_search->text() != _previousPreferences.query)
        _search->setText(_previousPreferences.query);
    _stateSubscription = connect(_inputs.state, &PreferenceNotifier::changed, this, [this] { _stateChanged(); });
}

QList<WorkspaceProject> WorkspaceSidebar::members() const
{
    // An unknown workspace id gives an empty list, the same as no workspace. The result is a copy,
    // so a reload can keep it across its waits.
    if (!_inputs.workspace)
        return {};
    const WorkspaceProfile *profile = _inputs.workspace->workspaces().find(_inputs.workspaceId);
    return profile ? profile->projects : QList<WorkspaceProject>{};
}

std::optional<ProjectProfile> WorkspaceSidebar::_profile(const QString &projectId) const
{
    if (!_inputs.workspace)
        return std::nullopt;
    const ProjectProfile *profile = _inputs.workspace->projects().find(projectId);
    return profile ? std::optional<ProjectProfile>(*profile) : std::nullopt;
}

std::optional<ProjectProfile> WorkspaceSidebar::_currentProject() const
{
    if (!_inputs.workspace || !_inputs.currentPath)
        return std::nullopt;
    return _inputs.workspace->projectForPath(_inputs.currentPath);
}

// Names what the discovered worktrees depend on; a difference from _loadedSignature starts a
// reload. Workspace "w1" with project "p1" at /a, common directory /a/.git and no live snapshot
// gives "w1|p1:/a:/a/.git|∅".
QString WorkspaceSidebar::signature() const
{
    QStringList parts{_inputs.workspaceId};
    QStringList memberParts;
    for (const WorkspaceProject &member : members()) {
        const std::optional<ProjectProfile> profile = _profile(member.projectId);
        memberParts << member.projectId + u':' + member.path + u':' + (profile ? profile->commonDir : absent);
    }
    parts << memberParts.join(u'|');
    // Just the worktree open in this window is looked at, so a branch switched, a worktree added
    // or a lock set in its snapshot leads to a new discovery.
    const RepositoryModel *model = _inputs.currentPath ? liveModelAt(_inputs.workspace, *_inputs.currentPath) : nullptr;
    if (model && model->snapshot()) {
        QStringList trees;
        for (const GitWorktree &worktree : model->snapshot()->worktrees)
            trees << worktree.path + u':' + worktree.branch + u':' + flag(worktree.locked) + u':'
                         + flag(worktree.prunable);
        parts << trees.join(u'|');
    } else {
        parts << absent;
    }
    return parts.join(u'|');
}

QString WorkspaceSidebar::worktreeFacts(const SidebarWorktree &worktree) const
{
    const QString &path = worktree.worktree.path;
    std::optional<qsizetype> changed;
    // Without a live model, with an error or before the first snapshot, changed stays empty. That
    // means unknown and is not the same as zero changes.
    if (const RepositoryModel *model = liveModelAt(_inputs.workspace, path);
        model && !model->error() && model->snapshot()) {
        // Counts paths, not entries: a path listed twice among the changes counts once.
        QSet<QString> paths;
        for (const GitChange &change : model->snapshot()->changes)
            paths.insert(change.path);
        changed = paths.size();
    }
    QStringList words;
    // A missing worktree gets no health or overlap words.
    if (_inputs.health && !worktree.missing()) {
        if (const std::optional<WorktreeHealth> health = _inputs.health->of(path)) {
            // True as soon as one agent in the folder is working, needs the user or is running;
            // agents in other states do not make the worktree active.
            bool active = false;
            for (const AgentStatusItem &item : agentsAt(path)) {
                const AgentStatus status = item.view.status;
                active = active || status == AgentStatus::working || status == AgentStatus::needsYou
                         || status == AgentStatus::running;
            }
            words += worktreeHealthWords(*health, nowMicros(), active);
            words += worktreeOverlapWords(_inputs.health->overlapsOf(path));
        }
    }
    return worktreeFactsText(worktree, _inputs.currentPath == path, changed, words);
}

QList<AgentStatusItem> WorkspaceSidebar::agentsAt(const QString &path) const
{
    return _inputs.agentStatus ? _inputs.agentStatus->itemsAt(path) : QList<AgentStatusItem>{};
}

std::optional<AgentStatusCounts> WorkspaceSidebar::projectCounts(const ProjectProfile &profile,
                                                                 const WorkspaceProject &member) const
{
    // No index means no answer, which leaves the project row without a status. With an index the
    // row gets counts, even if they are all zero.
    if (!_inputs.agentStatus)
        return std::nullopt;
    // Agents may work in the member's folder, in the profile's folder or in one of the discovered
    // worktrees. These often coincide, so duplicates are removed and a folder is asked for once.
    QStringList folders{member.path, profile.path};
    // feature() is not const; the cast is there for reading, and nothing is changed through it.
    const WorkspaceSidebarData &shown = *const_cast<WorkspaceSidebar *>(this)->feature().data();
    for (const SidebarWorktree &worktree : shown.trees.value(profile.id))
        folders << worktree.worktree.path;
    folders.removeDuplicates();
    return _inputs.agentStatus->countsAt(folders);
}

// Writes the changing facts of the rows into one text, so that a signal which alters nothing
// visible costs a comparison and not a rebuild. It covers all discovered worktrees, also those of
// projects not expanded at the moment. A new live fact shown in a row belongs in here too.
QString WorkspaceSidebar::sourcesShown() const
{
    QStringList lines;
    for (const WorkspaceProject &member : members()) {
        if (const std::optional<ProjectProfile> profile = _profile(member.projectId))
            lines << member.projectId + u'|'
                         + AgentStatusSummary::describe(projectCounts(*profile, member).value_or(AgentStatusCounts{}));
    }
    // Ages are entered as the text shown, not as times, so a passing second does not count as a
    // change until agentAge() words it differently.
    const Micros now = nowMicros();
    const WorkspaceSidebarData &shown = *const_cast<WorkspaceSidebar *>(this)->feature().data();
    for (const QList<SidebarWorktree> &trees : shown.trees) {
        for (const SidebarWorktree &worktree : trees) {
            QString line = worktree.worktree.path + u'|' + worktreeFacts(worktree);
            for (const AgentStatusItem &item : agentsAt(worktree.worktree.path))
                line += u'|'
                        + QStringList{item.key,
                                      toName(item.view.status),
                                      item.view.label,
                                      flag(item.view.unread),
                                      toName(item.provider),
                                      item.title,
                                      agentAge(now - item.updated)}
                              .join(u':');
            lines << line;
        }
    }
    return lines.join(u'\n');
}

void WorkspaceSidebar::_listen()
{
    // Starts from nothing each time. The set of open models changes with the store, and adding to
    // the old list would call _sourcesChanged() twice for models that stayed.
    for (const QMetaObject::Connection &connection : _sources)
        disconnect(connection);
    _sources.clear();
    if (_inputs.workspace) {
        for (OpenRepositoryModel *model : _inputs.workspace->models())
            _sources.push_back(connect(model, &OpenRepositoryModel::changed, this, [this] { _sourcesChanged(); }));
    }
    if (_inputs.health)
        _sources.push_back(connect(_inputs.health, &WorktreeHealthIndex::changed, this, [this] { _sourcesChanged(); }));
    if (_inputs.agentStatus)
        _sources.push_back(
            connect(_inputs.agentStatus, &AgentStatusIndex::changed, this, [this] { _sourcesChanged(); }));
    // Checked once by hand, since the sources may have changed while nothing was connected to
    // them.
    _sourcesChanged();
}

void WorkspaceSidebar::_sourcesChanged()
{
    // Two separate questions: whether other worktrees may exist, and whether the known ones look
    // different. Either can be true without the other.
    if (signature() != _loadedSignature)
        detach(reload());
    if (sourcesShown() != _shownSources)
        requestRender();
}

void WorkspaceSidebar::_storeChanged()
{
    // Comes first, because a store change can mean that models were opened or closed.
    _listen();
    if (signature() != _loadedSignature)
        detach(reload());
    // Asked for without a comparison, because buildFeature() also sets the workspace name, which
    // the row key does not contain.
    requestRender();
}

void WorkspaceSidebar::_stateChanged()
{
    if (!_inputs.state)
        return;
    const SidebarPreferences next = _inputs.state->value();
    // Collapsed keys are compared as sets, so the same keys in another order are no change. The
    // scroll offset is left out: _saveScroll() writes it on every scroll, and a render for each
    // would make scrolling heavy.
    const bool changed =
        next.query != _previousPreferences.query
        || QSet<QString>(next.collapsed.begin(), next.collapsed.end())
               != QSet<QString>(_previousPreferences.collapsed.begin(), _previousPreferences.collapsed.end());
    _previousPreferences = next;
    // While the user types, the state answers with the text already in the field. Setting it again
    // would throw the cursor to the end in the middle of an edit.
    if (_search->text() != next.query)
        _search->setText(next.query);
    const WorkspaceSidebarData &d = data();
    QScrollBar *bar = _tree->verticalScrollBar();
    // Follows a scroll made elsewhere through the same state. The tolerance of 1 keeps the sidebar
    // from answering its own saved value: a bar at 120 stays put for 120.6 and moves for 124.
    if (!d.loading && !d.restoringScroll && std::abs(bar->value() - next.scrollOffset) > 1)
        bar->setValue(int(std::clamp<double>(next.scrollOffset, 0, bar->maximum())));
    if (changed)
        requestRender();
}

void WorkspaceSidebar::_saveScroll()
{
    const WorkspaceSidebarData &d = data();
    // While rows are loaded or the position is being restored, the bar moves on its own as the
    // content shrinks and grows. Saving then would overwrite the offset that is about to be
    // restored.
    if (d.loading || d.restoringScroll || !_inputs.state)
        return;
    scrollTo(*_inputs.state, _tree->verticalScrollBar()->value());
}

void WorkspaceSidebar::_restoreScrollAfterLayout()
{
    QPointer<WorkspaceSidebar> self(this);
    // A zero timer lets the pending events run first, so that the bar's range is set from the new
    // rows and not from the old.
    QTimer::singleShot(0, this, [self] {
        // A reload that has begun in the meantime calls this method again when it ends, so there
        // is nothing to restore yet.
        if (!self || self->data().loading)
            return;
        // The rows of the last state are laid out first.
        if (self->_rowsLayout)
            self->_content->layout()->activate();
        QScrollBar *bar = self->_tree->verticalScrollBar();
        const double saved = self->_inputs.state ? self->_inputs.state->value().scrollOffset : 0;
        // Fewer rows than last time can make the saved offset unreachable: 500 with a maximum of
        // 320 becomes 320.
        bar->setValue(int(std::clamp<double>(saved, 0, bar->maximum())));
        // Cleared after the bar is set, so that the move itself is not taken for a scroll by the
        // user. The value reached is then stored explicitly.
        self->_update([](WorkspaceSidebarData &d) { d.restoringScroll = false; });
        if (self->_inputs.state)
            scrollTo(*self->_inputs.state, bar->value());
    });
}

// Hands over a QPointer because the widget may be destroyed while the coroutine waits, and a plain
// this would not show it.
QCoro::Task<> WorkspaceSidebar::reload(bool verify) { return _reload(QPointer<WorkspaceSidebar>(this), verify); }

QCoro::Task<> WorkspaceSidebar::_reload(QPointer<WorkspaceSidebar> self, bool verify)
{
    if (!self)
        co_return;
    // Each reload takes the next number. One that wakes up and finds a higher number has been
    // overtaken and leaves without publishing, so late results cannot replace newer ones.
    const quint64 generation = ++self->_generation;
    // Recorded before the first wait: signals that arrive during the reload compare against it and
    // do not start the same reload again.
    self->_loadedSignature = self->signature();
    self->_update([](WorkspaceSidebarData &d) {
        d.restoringScroll = true;
        d.loading = true;
    });
    // Copies, taken once, so that all the steps below work on one list although the store may
    // change during the waits.
    const std::optional<ProjectProfile> current = self->_currentProject();
    const QList<WorkspaceProject> members = self->members();
    // Holds positions in members, not projects. It is given the current and the selected project
    // so that these can be considered in the order of discovery.
    const QList<int> order = discoveryOrder(members, current ? std::optional<QString>(current->id) : std::nullopt,
                                            self->data().selectedProjectId);
    QMap<QString, QList<SidebarWorktree>> trees;
    QMap<QString, QString> errors;
    QSet<QString> missing;
    for (int p = 0; p < order.size(); ++p) {
        const WorkspaceProject member = members[order[p]];
        const std::optional<ProjectProfile> profile = self->_profile(member.projectId);
        // A member whose project the catalog does not know is passed over without an error.
        if (!profile)
            continue;
        try {
            QCoro::Task<QList<SidebarWorktree>> discovering = _discover(self, *profile, member, verify);
            QList<SidebarWorktree> found = co_await std::move(discovering);
            trees.insert(profile->id, std::move(found));
        } catch (...) {
            // One project's failure is noted and the loop goes on, so the others still get their
            // worktrees. The error is thrown again inside just to recognise a missing folder, for
            // which the tree offers other buttons; other kinds need no more than the description
            // already stored.
            const std::exception_ptr failure = std::current_exception();
            errors.insert(profile->id, describeError(failure));
            try {
                std::rethrow_exception(failure);
            } catch (const ProjectFolderMissing &) {
                missing.insert(profile->id);
            } catch (...) {
            }
        }
        // Has to come after the wait on both paths, success and failure. Between the wait and this
        // test the code touches its local containers but not self, which may be null by now.
        if (!self || self->_generation != generation)
            co_return;
        if (publishesAfter(p)) {
            ++self->_publishes;
            // An interim result is merged into the trees shown, so projects not reached yet keep
            // their earlier worktrees and do not flicker away.
            self->_update([&](WorkspaceSidebarData &d) {
                for (auto it = trees.cbegin(); it != trees.cend(); ++it)
                    d.trees.insert(it.key(), it.value());
                d.errors = errors;
                d.missing = missing;
            });
        }
    }
    if (!self || self->_generation != generation)
        co_return;
    // The final result replaces the trees as a whole. This is what drops projects that have left
    // the workspace, and old worktrees of projects that failed this time.
    self->_update([&](WorkspaceSidebarData &d) {
        d.trees = trees;
        d.errors = errors;
        d.missing = missing;
        d.loading = false;
    });
    // Follows the update that clears loading, because the restore gives up while loading is set.
    self->_restoreScrollAfterLayout();
    Q_EMIT self->reloaded();
}

QCoro::Task<QList<SidebarWorktree>> WorkspaceSidebar::_discover(QPointer<WorkspaceSidebar> self, ProjectProfile profile,
                                                                WorkspaceProject member, bool verify)
{
    // Taken before the only wait; after it, nothing uses self or the workspace again. A widget or
    // workspace that is gone counts as having no worktrees.
    GitWorkspace *workspace = self ? self->_inputs.workspace.data() : nullptr;
    if (!workspace)
        co_return QList<SidebarWorktree>{};
    if (!verify) {
        // A snapshot of an open worktree of the same repository answers without Git.
        const RepositoryModel *chosen = nullptr;
        const std::optional<QString> currentPath = self->_inputs.currentPath;
        for (auto it = workspace->models().cbegin(); it != workspace->models().cend(); ++it) {
            const RepositoryModel *model = liveModelAt(workspace, it.key());
            // An empty common directory is excluded before the comparison, since two repositories
            // with none recorded would otherwise pass for the same one.
            if (!model || !model->snapshot() || profile.commonDir.isEmpty()
                || model->repository().commonDir != profile.commonDir)
                continue;
            // The first match is kept until the worktree open in this window turns up, which wins
            // and ends the search. Any worktree of a repository lists all the others, so one
            // matching snapshot is enough.
            if (!chosen || it.key() == currentPath)
                chosen = model;
            if (it.key() == currentPath)
                break;
        }
        if (chosen) {
            QList<SidebarWorktree> worktrees;
            for (const GitWorktree &worktree : chosen->snapshot()->worktrees)
                worktrees.append(SidebarWorktree{worktree, std::nullopt});
            co_return worktrees;
        }
    }
    // The common directory is preferred because it belongs to the repository: a linked worktree's
    // folder can be deleted while the repository, and the list of its other worktrees, is still
    // there.
    const QString folder = profile.commonDir.isEmpty() ? member.path : profile.commonDir;
    // Tested before Git is asked, so that a missing folder arrives in _reload() as its own kind of
    // error. The message names the member's saved path, even if the common directory was the one
    // tested.
    if (!QFileInfo(folder).isDir())
        throw ProjectFolderMissing(member.path);
    QCoro::Task<QList<SidebarWorktree>> listing = listSidebarWorktrees(*workspace, folder);
    QList<SidebarWorktree> worktrees = co_await std::move(listing);
    co_return worktrees;
}

bool WorkspaceSidebar::_canMove() const
{
    const QString query = _inputs.state ? _inputs.state->value().query : QString();
    // Up and down refer to the full list, so moving is off while a search may hide neighbours. A
    // query of nothing but spaces counts as no search.
    return !_inputs.busy && query.simplified().remove(u' ').isEmpty();
}

bool WorkspaceSidebar::_passes(const ProjectProfile &profile, const std::optional<ProjectProfile> &current) const
{
    const QString query = _inputs.state ? _inputs.state->value().query : QString();
    // A project passes by its own name or path, by one of its worktrees, or by a branch. Branch
    // names are known just for the project open in this window, so they are tested for that one
    // alone.
    if (sidebarContains(profile.name + u' ' + profile.path, query))
        return true;
    const WorkspaceSidebarData &d = *const_cast<WorkspaceSidebar *>(this)->feature().data();
    for (const SidebarWorktree &worktree : d.trees.value(profile.id)) {
        if (sidebarContains(worktree.worktree.path + u' ' + worktree.worktree.branch, query))
            return true;
    }
    if (current && current->id == profile.id) {
        for (const QString &branch : _inputs.branchNames) {
            if (sidebarContains(branch, query))
                return true;
        }
    }
    return false;
}

void WorkspaceSidebar::_trackHealth(const QStringList &paths)
{
    if (!_inputs.health)
        return;
    // Joined with a NUL, which cannot occur in a path, so different lists give different keys. An
    // unchanged list is not handed over again, although this runs on every rebuild.
    const QString key = paths.join(QChar(0));
    if (key == _healthKey)
        return;
    _healthKey = key;
    QPointer<WorkspaceSidebar> self(this);
    // Deferred until the rebuild is over, so that a change signal set off by track() does not
    // arrive while rows are half placed.
    QTimer::singleShot(0, this, [self, paths] {
        if (self && self->_inputs.health)
            self->_inputs.health->track(paths);
    });
}

void WorkspaceSidebar::buildFeature(const FeatureState<WorkspaceSidebarData> &state)
{
    const WorkspaceSidebarData &d = *state.data();
    _refresh->setEnabled(!d.loading);
    _edge->setBusy(d.loading);
    // Runs until setWorkspaceBar() has hidden the placeholder; an unknown workspace shows an empty
    // name.
    if (_inputs.workspace && !_barPlaceholder->isHidden()) {
        const WorkspaceProfile *profile = _inputs.workspace->workspaces().find(_inputs.workspaceId);
        _barPlaceholder->setText(profile ? profile->name : QString());
    }
    const SidebarPreferences preferences = _inputs.state ? _inputs.state->value() : SidebarPreferences{};
    _clearSearch->setVisible(!_search->text().isEmpty());
    // Remembers what is about to be on screen; _sourcesChanged() compares the live sources against
    // it.
    _shownSources = sourcesShown();
    // Rebuilt only when something the rows show changed.
    QStringList key{_shownSources,
                    preferences.query,
                    preferences.collapsed.join(u'\n'),
                    flag(_inputs.busy),
                    _inputs.currentPath.value_or(absent),
                    flag(width() < compactWidth),
                    flag(bool(_inputs.branchList)),
                    flag(bool(_inputs.actions.createWorktree)),
                    flag(bool(_inputs.actions.createBranch)),
                    flag(bool(_inputs.actions.removeWorktree)),
                    flag(bool(_inputs.actions.prune)),
                    flag(bool(_inputs.actions.clone)),
                    d.selectedProjectId.value_or(absent),
                    flag(d.loading)};
    // The mark at the end tells a missing folder from another failure with the same message,
    // because the two show different buttons.
    for (auto it = d.errors.cbegin(); it != d.errors.cend(); ++it)
        key << it.key() + u'=' + it.value() + (d.missing.contains(it.key()) ? u"!"_s : QString());
    // The separator is a control character that ordinary names do not contain, so "ab" and "c" do
    // not read the same as "a" and "bc".
    const QString shownKey = key.join(QChar(1));
    // A render whose key is unchanged leaves the rows alone. Whatever else a row comes to depend
    // on, such as the presence of another callback, must be added to the key or the tree will show
    // it late.
    if (shownKey != _shownKey) {
        _shownKey = shownKey;
        _rebuildRows();
    }
    // Done on every render, whether or not the rows were rebuilt, since the branch list filters
    // itself.
    if (_inputs.branchList)
        _inputs.branchList->setQuery(_search->text());
}

void WorkspaceSidebar::resizeEvent(QResizeEvent *event)
{
    FeatureViewState<WorkspaceSidebarData>::resizeEvent(event);
    // Project rows draw their agents as one glyph below the compact width.
    if ((event->oldSize().width() < compactWidth) != (width() < compactWidth) && hasFeature())
        requestRender();
}

QToolButton *WorkspaceSidebar::_sectionAction(AppIcon icon, const QString &tooltip, std::function<void()> onTap)
{
    QToolButton *button = flatIconButton(tooltip, this);
    button->setIcon(appIcon(icon, appThemeOf(this)->look.secondaryText));
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(28, 28);
    // An empty callback gives a disabled button with no connection. The sidebar is a temporary
    // parent; the caller or _sectionHeading() moves the button into its heading.
    button->setEnabled(bool(onTap));
    if (onTap)
        connect(button, &QToolButton::clicked, this, std::move(onTap));
    return button;
}

QWidget *WorkspaceSidebar::_sectionHeading(const QString &title, std::optional<qsizetype> count,
                                           const QString &collapseKey, std::vector<QWidget *> actions)
{
    const SidebarPreferences preferences = _inputs.state ? _inputs.state->value() : SidebarPreferences{};
    // An empty key makes a fixed heading without chevron, focus or toggle, as used for the
    // projects.
    const bool collapsible = !collapseKey.isEmpty();
    const bool expanded = !preferences.collapsed.contains(collapseKey);
    const QString label = count ? title + u", "_s + QString::number(*count) : title;
    std::function<void()> toggleIt;
    if (collapsible) {
        // Changes the shared state and nothing on screen; the chevron and the rows follow when
        // _stateChanged() asks for a render.
        toggleIt = [this, collapseKey] {
            if (_inputs.state)
                toggle(*_inputs.state, collapseKey);
        };
    }
    auto *heading =
        new SectionHeading(label, toggleIt, collapsible ? std::optional<bool>(expanded) : std::nullopt, _content);
    heading->setObjectName(u"section-"_s + title.toLower());
    auto *line = new QHBoxLayout(heading);
    line->setContentsMargins(collapsible ? 6 : 12, 8, 6, 2);
    line->setSpacing(4);
    const AppThemeRef theme = appThemeOf(this);
    if (collapsible) {
        auto *chevron = new QLabel(heading);
        chevron->setPixmap(
            appIcon(expanded ? AppIcon::expandMore : AppIcon::chevronRight, theme->look.secondaryText).pixmap(16, 16));
        line->addWidget(chevron);
    }
    auto *text = new QLabel(title, heading);
    text->setFont(appTextFont(11, QFont::DemiBold));
    setTextInk(text, theme->look.secondaryText);
    line->addWidget(text);
    if (count) {
        auto *number = new QLabel(QString::number(*count), heading);
        number->setFont(appTextFont(11));
        setTextInk(number, theme->look.secondaryText);
        line->addWidget(number);
    }
    line->addStretch(1);
    for (QWidget *action : actions) {
        // Makes the button a child of the heading, so it is deleted together with it on the next
        // rebuild.
        action->setParent(heading);
        line->addWidget(action);
    }
    return heading;
}

void WorkspaceSidebar::_rebuildRows()
{
    ++_rebuilds;
    QScrollBar *bar = _tree->verticalScrollBar();
    // Taken before any row is removed, since emptying the layout shrinks the range and with it the
    // value.
    const int keep = bar->value();
    _content->setUpdatesEnabled(false);
    // The branch list stays; everything else is made again.
    if (_inputs.branchList && _inputs.branchList->parentWidget() == _branchHost)
        _branchHost->layout()->removeWidget(_inputs.branchList);
    // Must be out of the layout before the loop below, which deletes every widget that is not a
    // kept tree row and would take the branch list along.
    _rowsLayout->removeWidget(_branchHost);
    _branchHost->hide();
    // Rows that look the same are kept; headings, notes and error blocks are made again.
    _spare = std::move(_rows);
    // A moved-from vector has no guaranteed content, and _placeRow() is about to append to it.
    _rows.clear();
    QSet<QWidget *> kept;
    for (const Row &row : _spare)
        kept.insert(row.widget);
    // takeAt() hands over the item, which has to be deleted; that does not delete its widget. Old
    // tree rows therefore survive without a place, until _placeRow() reuses them or the end of the
    // rebuild removes them.
    while (QLayoutItem *item = _rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget(); widget && !kept.contains(widget))
            delete widget;
        delete item;
    }

    const WorkspaceSidebarData &d = data();
    const QList<WorkspaceProject> all = members();
    const std::optional<ProjectProfile> current = _currentProject();
    const SidebarPreferences preferences = _inputs.state ? _inputs.state->value() : SidebarPreferences{};
    // A search opens collapsed sections, so that matches inside them are not hidden. The stored
    // collapse state is not touched.
    const bool searching = !preferences.query.isEmpty();

    // Holds positions in the full member list, which the rows need to know whether they are first
    // or last. Members without a profile are left out here, so the code below can dereference
    // _profile() for these positions.
    QList<int> filtered;
    for (int p = 0; p < all.size(); ++p) {
        const std::optional<ProjectProfile> profile = _profile(all[p].projectId);
        if (profile && _passes(*profile, current))
            filtered.append(p);
    }
    std::optional<int> shown;
    const std::optional<QString> wanted =
        d.selectedProjectId ? d.selectedProjectId : (current ? std::optional<QString>(current->id) : std::nullopt);
    for (int p : filtered) {
        if (wanted == all[p].projectId) {
            shown = p;
            break;
        }
    }
    // If the wanted project is filtered out or gone, the first match is expanded instead. Thus
    // shown is empty exactly when no project matches.
    if (!shown && !filtered.isEmpty())
        shown = filtered.first();

    // Projects.
    auto *addProject = new AppMenuButton<QString>(
        [this] {
            std::vector<AppMenuEntry<QString>> entries;
            entries.emplace_back(AppMenuItem<QString>{u"open"_s, u"Open repository…"_s});
            AppMenuItem<QString> clone{u"clone"_s, u"Clone repository…"_s};
            // Cloning stays in the menu when the window offers no callback for it, disabled and
            // with a tooltip that says why.
            clone.enabled = bool(_inputs.actions.clone);
            if (!clone.enabled)
                clone.tooltip = u"Cloning is not available from this window yet."_s;
            entries.emplace_back(std::move(clone));
            return entries;
        },
        [this](const QString &value) {
            if (value == u"clone") {
                if (_inputs.actions.clone)
                    _inputs.actions.clone();
            } else if (_inputs.actions.openRepository) {
                _inputs.actions.openRepository();
            }
        },
        nullptr, AppMenuAlign::end);
    addProject->setObjectName(u"projects-add"_s);
    addProject->setToolTip(u"Add project"_s);
    addProject->setAccessibleName(u"Add project"_s);
    addProject->setIcon(appIcon(AppIcon::add, appThemeOf(this)->look.secondaryText));
    addProject->setIconSize(QSize(17, 17));
    addProject->setFixedSize(28, 28);
    addProject->setAutoRaise(true);
    addProject->setEnabled(!_inputs.busy);
    // Counts all members, not the matches: with 2 of 5 projects matching a search the heading
    // still says 5.
    _rowsLayout->addWidget(_sectionHeading(u"Projects"_s, all.size(), QString(), {addProject}));
    if (all.isEmpty())
        _rowsLayout->addWidget(
            noteLabel(u"No projects in this workspace. Add a repository or connect an existing project."_s, _content));
    else if (filtered.isEmpty())
        _rowsLayout->addWidget(noteLabel(u"No matching projects or worktrees."_s, _content));
    for (int p : filtered) {
        const WorkspaceProject &member = all[p];
        _addProjectRow(*_profile(member.projectId), member, p, current && current->id == member.projectId, shown == p);
    }

    // Health is followed for the expanded project alone and just for worktrees that are not
    // missing. With no project shown the list stays empty and _trackHealth() gets that.
    QStringList tracked;
    if (shown) {
        const WorkspaceProject &member = all[*shown];
        const ProjectProfile profile = *_profile(member.projectId);
        const bool inCurrent = current && current->id == profile.id;
        const QList<SidebarWorktree> worktrees = d.trees.value(profile.id);
        for (const SidebarWorktree &worktree : worktrees) {
            if (!worktree.missing())
                tracked << worktree.worktree.path;
        }

        // Worktrees.
        const QString worktreesKey = u"worktrees:"_s + profile.id;
        std::vector<QWidget *> worktreeActions;
        // Creating needs the repository open in this window, so the button is absent for a project
        // that is merely selected.
        if (inCurrent && _inputs.actions.createWorktree) {
            QToolButton *create = _sectionAction(AppIcon::add, u"Create worktree"_s, _inputs.actions.createWorktree);
            create->setObjectName(u"sidebar-create-worktree"_s);
            create->setEnabled(!_inputs.busy);
            worktreeActions.push_back(create);
        }
        _rowsLayout->addWidget(_sectionHeading(u"Worktrees"_s, worktrees.size(), worktreesKey, worktreeActions));
        if (searching || !preferences.collapsed.contains(worktreesKey)) {
            // The block does not replace the rows below it: while a reload is running, worktrees
            // of an earlier pass may still be there.
            if (d.errors.contains(profile.id)) {
                const bool missing = d.missing.contains(profile.id);
                auto *block = new QWidget(_content);
                block->setObjectName(u"sidebar-error-"_s + profile.id);
                auto *blockLayout = new QVBoxLayout(block);
                blockLayout->setContentsMargins(12, 4, 12, 6);
                auto *blockTitle = new QLabel(missing ? u"Folder missing"_s : u"Worktrees unavailable"_s, block);
                blockTitle->setObjectName(u"sidebar-error-title"_s);
                blockTitle->setFont(appTextFont(12, QFont::DemiBold));
                blockTitle->setToolTip(d.errors.value(profile.id));
                setTextInk(blockTitle, appThemeOf(this)->color(SchemeRole::error));
                blockLayout->addWidget(blockTitle);
                if (missing) {
                    QLabel *note = noteLabel(u"Moved or deleted outside quorl. Point the project at its new "
                                             u"folder, or remove it from this workspace."_s,
                                             block);
                    // The block has its own side margins of 12; with the note's added, the text
                    // would be indented twice.
                    note->setContentsMargins(0, 2, 0, 4);
                    blockLayout->addWidget(note);
                }
                // Two buttons to a line, so that the block fits the narrowest sidebar.
                auto *buttons = new QVBoxLayout;
                buttons->setContentsMargins(0, 0, 0, 0);
                buttons->setSpacing(0);
                QHBoxLayout *line = nullptr;
                int placed = 0;
                const auto textButton = [&](const QString &name, const QString &text, bool enabled,
                                            std::function<void()> onTap) {
                    auto *button = new QPushButton(text, block);
                    button->setObjectName(name);
                    button->setFlat(true);
                    button->setEnabled(enabled);
                    connect(button, &QPushButton::clicked, this, std::move(onTap));
                    // Even counts open a new line: the buttons numbered 0 and 2 start one, 1 joins
                    // the first. The first call thus sets line before it is used, and three
                    // buttons make a line of two and a line of one.
                    if (placed++ % 2 == 0) {
                        line = new QHBoxLayout;
                        line->setSpacing(4);
                        buttons->addLayout(line);
                    }
                    line->addWidget(button);
                };
                // The callbacks take copies of the id and the path, because profile does not
                // outlive this method.
                const QString id = profile.id;
                // Verifies, so that a retry goes to the folder and to Git and is not answered from
                // an open snapshot.
                textButton(u"sidebar-retry"_s, u"Retry"_s, !d.loading, [this] {
                    if (!data().loading)
                        detach(reload(true));
                });
                if (missing) {
                    textButton(u"sidebar-locate"_s, u"Locate folder…"_s, !_inputs.busy, [this, id] {
                        if (!_inputs.busy && _inputs.actions.relocate)
                            _inputs.actions.relocate(id);
                    });
                    textButton(u"sidebar-unlink"_s, u"Remove from workspace…"_s, !_inputs.busy, [this, id] {
                        if (!_inputs.busy && _inputs.actions.unlink)
                            _inputs.actions.unlink(id);
                    });
                } else {
                    const QString path = member.path;
                    textButton(u"sidebar-open-saved"_s, u"Open saved path"_s, !_inputs.busy, [this, path] {
                        if (!_inputs.busy && _inputs.actions.open)
                            _inputs.actions.open(path);
                    });
                }
                // The cast holds because textButton() puts nothing but horizontal layouts in here.
                // The stretch keeps the buttons at the left.
                for (int i = 0; i < buttons->count(); ++i)
                    static_cast<QHBoxLayout *>(buttons->itemAt(i)->layout())->addStretch(1);
                blockLayout->addLayout(buttons);
                _rowsLayout->addWidget(block);
            }
            // If the project itself matches, all its worktrees are listed; otherwise just those
            // whose path or branch matches. A project found by one of its branch names alone can
            // therefore show no worktree row.
            const bool everyWorktree = sidebarContains(profile.name + u' ' + profile.path, preferences.query);
            const Micros now = nowMicros();
            for (const SidebarWorktree &worktree : worktrees) {
                if (everyWorktree
                    || sidebarContains(worktree.worktree.path + u' ' + worktree.worktree.branch, preferences.query))
                    _addWorktreeRow(worktree, inCurrent, now);
            }
        }

        // Branches.
        const QString branchesKey = u"branches:"_s + _inputs.currentPath.value_or(profile.id);
        std::vector<QWidget *> branchActions;
        if (inCurrent && _inputs.actions.createBranch) {
            QToolButton *create = _sectionAction(AppIcon::add, u"Create branch"_s, _inputs.actions.createBranch);
            create->setObjectName(u"sidebar-create-branch"_s);
            create->setEnabled(!_inputs.busy);
            branchActions.push_back(create);
        }
        // The key prefers the window's path over the project id, so the branches section remembers
        // its collapsed state per open worktree. No count is shown.
        _rowsLayout->addWidget(_sectionHeading(u"Branches"_s, std::nullopt, branchesKey, branchActions));
        if (searching || !preferences.collapsed.contains(branchesKey)) {
            if (inCurrent && _inputs.branchList) {
                // Moved just when it is elsewhere, because setParent() hides a widget and takes
                // its focus. The explicit show() afterwards makes it visible in either case.
                if (_inputs.branchList->parentWidget() != _branchHost)
                    _inputs.branchList->setParent(_branchHost);
                _branchHost->layout()->addWidget(_inputs.branchList);
                _inputs.branchList->show();
                _rowsLayout->addWidget(_branchHost);
                _branchHost->show();
            } else {
                _rowsLayout->addWidget(
                    noteLabel(u"Open a worktree in "_s + profile.name + u" to see its branches."_s, _content));
            }
        }
    }
    _rowsLayout->addStretch(1);
    // New headings, notes and agent rows show at once, also while the sidebar moves between the
    // column and the drawer. Kept rows sit where they were first made in the focus chain, so the
    // chain is laid again in the order shown.
    QWidget *previous = nullptr;
    const auto chain = [&previous](QWidget *widget) {
        // Leaves out labels and the menu buttons of the rows, which do not take the focus by Tab.
        // The first widget that does has no predecessor and merely starts the chain.
        if (!(widget->focusPolicy() & Qt::TabFocus))
            return;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    };
    for (int i = 0; i < _rowsLayout->count(); ++i) {
        QWidget *widget = _rowsLayout->itemAt(i)->widget();
        if (!widget)
            continue;
        widget->show();
        chain(widget);
        // A heading's buttons, the buttons of an error block and the contents of the branch list
        // come right after the widget that holds them.
        for (QWidget *inner : widget->findChildren<QWidget *>())
            chain(inner);
    }
    // What _placeRow() did not take back has no place in the new tree: projects or worktrees that
    // are gone, or rows whose look changed and that were made again.
    for (const Row &row : _spare)
        delete row.widget;
    _spare.clear();
    _content->setUpdatesEnabled(true);
    _trackHealth(tracked);
    // Rebuilding keeps the tree where it was; only reloads and new queries move it.
    bar->setValue(keep);
    // Comes last, when the rows, the focus order and the scroll position are in place.
    Q_EMIT rebuilt();
}

void WorkspaceSidebar::_addProjectRow(const ProjectProfile &profile, const WorkspaceProject &member, int position,
                                      bool current, bool selected)
{
    const WorkspaceSidebarData &d = data();
    SidebarTreeRow::Look look;
    look.title = profile.name;
    look.icon = AppIcon::source;
    look.selected = selected;
    look.current = current;
    // For a project that is both open here and missing, being open decides the text.
    look.tooltip = profile.name + u'\n' + profile.path + u'\n'
                   + (current                          ? u"Open in this window"_s
                      : d.missing.contains(profile.id) ? u"Folder missing: select to locate it"_s
                                                       : u"Open its last worktree in this window"_s);
    if (const std::optional<AgentStatusCounts> counts = projectCounts(profile, member)) {
        const QString described = AgentStatusSummary::describe(*counts);
        if (!described.isEmpty())
            look.note = u"agents: "_s + described;
        // Counts that sum to zero draw nothing, so a project without agents keeps the full width
        // for its title.
        int total = 0;
        for (int count : counts->counts)
            total += count;
        if (total > 0) {
            if (width() < compactWidth)
                look.glyph = compactAgentStatus(*counts);
            else
                look.summary = *counts;
        }
    }
    const QString id = profile.id;
    std::function<void()> tap;
    // While the window is busy a row cannot be tapped, except for a project whose folder is
    // missing: selecting it opens nothing and just brings up the block with the error.
    if (!_inputs.busy || d.missing.contains(id))
        tap = [this, id] { _openProject(id); };
    const qsizetype count = members().size();
    // Position and count are those of this rebuild, while the busy flag and the search are read
    // when the menu opens. With three projects, position 0 cannot go up and position 2 cannot go
    // down.
    auto actions = [this, id, position, count] {
        const ProjectRowContext context{_inputs.busy, _canMove(), position == 0, position == count - 1};
        return projectActions(context);
    };
    auto run = [this, id](const QString &action) { _runProjectAction(id, action); };
    _placeRow(u"project-"_s + id, look, tap, actions, run);
}

void WorkspaceSidebar::_addWorktreeRow(const SidebarWorktree &worktree, bool inCurrentProject, Micros now)
{
    const QString path = worktree.worktree.path;
    const bool isCurrent = _inputs.currentPath == path;
    // The worktree already open here gets no tap, and neither does a missing one or any worktree
    // while the window is busy.
    const bool canOpen = !_inputs.busy && !worktree.missing() && !isCurrent;
    const QString facts = worktreeFacts(worktree);
    SidebarTreeRow::Look look;
    look.title = worktree.worktree.branch;
    look.subtitle = lastSegment(path) + u" · "_s + facts;
    look.tooltip = path + u'\n' + worktree.worktree.branch + u'\n' + facts;
    if (worktree.worktree.locked)
        look.tooltip += u"\nLocked against removal; opening remains available."_s;
    look.icon = worktree.missing() ? AppIcon::warning : (isCurrent ? AppIcon::checkCircle : AppIcon::branch);
    look.selected = isCurrent;
    const QList<AgentStatusItem> agents = agentsAt(path);
    if (!agents.isEmpty()) {
        // The row has room for one glyph and takes that of the first agent, so the order given by
        // itemsAt() decides which status is shown.
        look.glyph = agents.first().view.status;
        QList<AgentStatusView> views;
        for (const AgentStatusItem &item : agents)
            views << item.view;
        look.note = QString::number(agents.size()) + (agents.size() == 1 ? u" agent: "_s : u" agents: "_s)
                    + AgentStatusSummary::describe(countsOf(views));
    }
    std::function<void()> tap;
    if (canOpen)
        tap = [this, path] { _runWorktreeAction(path, u"open"_s); };
    // Looks the worktree up again by its path when the menu opens, since a reload may have
    // replaced its facts. If it is gone the list is empty and openMenu() shows nothing.
    auto actions = [this, path, inCurrentProject]() -> QList<SidebarAction> {
        for (const QList<SidebarWorktree> &list : data().trees) {
            for (const SidebarWorktree &candidate : list) {
                if (candidate.worktree.path != path)
                    continue;
                const WorktreeRowContext context{_inputs.busy, _inputs.currentPath == path, inCurrentProject,
                                                 bool(_inputs.actions.removeWorktree), bool(_inputs.actions.prune)};
                return worktreeActions(candidate, context);
            }
        }
        return {};
    };
    auto run = [this, path](const QString &action) { _runWorktreeAction(path, action); };
    _placeRow(u"worktree-"_s + path, look, tap, actions, run);

    // At most three agents under the row; the rest are one click away.
    constexpr qsizetype shownAgents = 3;
    // With five agents, three rows and a button "All 5 in Agents" are added; with exactly three
    // there is no button.
    for (qsizetype i = 0; i < std::min(agents.size(), shownAgents); ++i) {
        const QString key = agents[i].key;
        const QString folder = agents[i].cwd;
        _rowsLayout->addWidget(new SidebarAgentRow(
            agents[i], now,
            [this, key, folder] {
                if (_inputs.actions.openAgent)
                    _inputs.actions.openAgent(key, folder);
            },
            _content));
    }
    if (agents.size() > shownAgents) {
        auto *more = new QPushButton(u"All %1 in Agents"_s.arg(agents.size()), _content);
        more->setObjectName(u"sidebar-agents-more-"_s + path);
        more->setFlat(true);
        more->setFont(appTextFont(11));
        more->setCursor(Qt::PointingHandCursor);
        auto *box = new QWidget(_content);
        auto *line = new QHBoxLayout(box);
        line->setContentsMargins(30, 0, 10, 2);
        // Adding the button to the layout makes it a child of the box, so the rebuild that deletes
        // the box deletes the button too.
        line->addWidget(more);
        line->addStretch(1);
        connect(more, &QPushButton::clicked, this, [this, path] {
            if (_inputs.actions.showAgentsIn)
                _inputs.actions.showAgentsIn(path);
        });
        _rowsLayout->addWidget(box);
    }
}

void WorkspaceSidebar::_placeRow(const QString &key, const SidebarRowLook &look, std::function<void()> tap,
                                 std::function<QList<SidebarAction>()> actions,
                                 std::function<void(const QString &)> run)
{
    SidebarTreeRow *widget = nullptr;
    for (auto it = _spare.begin(); it != _spare.end(); ++it) {
        // A row is reused when key, look and tappability agree. It still needs the new callbacks:
        // a project moved up by one place can look the same but has another position in its menu.
        if (it->key == key && it->widget->look() == look && it->widget->tappable() == bool(tap)) {
            widget = it->widget;
            widget->rebind(tap, actions, run);
            // Taken off the spares so that the end of the rebuild does not delete it. Erasing
            // invalidates the iterator, which is why the loop is left at once.
            _spare.erase(it);
            break;
        }
    }
    if (!widget) {
        widget = new SidebarTreeRow(look, tap, actions, run, _content);
        widget->setObjectName(key);
    }
    _rowsLayout->addWidget(widget);
    widget->show();
    _rows.push_back(Row{key, widget, actions, run});
}

void WorkspaceSidebar::_openProject(const QString &projectId)
{
    // Selected in every case, also when nothing can be opened, because selecting is what expands
    // the project's worktrees or its error.
    _update([projectId](WorkspaceSidebarData &d) { d.selectedProjectId = projectId; });
    requestRender();
    const std::optional<ProjectProfile> current = _currentProject();
    // Nothing to open if the project is already in this window, and nothing that could be opened
    // while busy or without the folder.
    if ((current && current->id == projectId) || _inputs.busy || data().missing.contains(projectId))
        return;
    for (const WorkspaceProject &member : members()) {
        if (member.projectId == projectId && _inputs.actions.open) {
            _inputs.actions.open(member.path);
            return;
        }
    }
}

void WorkspaceSidebar::_runProjectAction(const QString &projectId, const QString &id)
{
    const QList<WorkspaceProject> all = members();
    // Found again at the time of the action, because the list may have changed since the menu was
    // built. A project that has left the workspace ends here.
    int position = -1;
    for (int p = 0; p < all.size(); ++p) {
        if (all[p].projectId == projectId)
            position = p;
    }
    const std::optional<ProjectProfile> profile = _profile(projectId);
    if (position < 0 || !profile)
        return;
    const ProjectRowContext context{_inputs.busy, _canMove(), position == 0, position == all.size() - 1};
    // Tested again with fresh facts: the window may have become busy or a search begun while the
    // menu was open.
    if (!projectActionAllowed(id, context))
        return;
    const QString &path = all[position].path;
    const WorkspaceSidebarActions &actions = _inputs.actions;
    if (id == u"open") {
        if (path != _inputs.currentPath && actions.open)
            actions.open(path);
    } else if (id == u"window") {
        if (actions.openInNewWindow)
            actions.openInNewWindow(path);
    } else if (id == u"copy") {
        // Copies the profile's path, whereas opening uses the path saved with the member.
        _copy(profile->path);
    } else if (id == u"up" || id == u"down") {
        if (actions.move)
            actions.move(projectId, id == u"up" ? -1 : 1);
    } else if (id == u"remove") {
        if (actions.unlink)
            actions.unlink(projectId);
    }
}

void WorkspaceSidebar::_runWorktreeAction(const QString &path, const QString &id)
{
    const std::optional<ProjectProfile> current = _currentProject();
    std::optional<SidebarWorktree> worktree;
    bool inCurrent = false;
    const WorkspaceSidebarData &d = data();
    for (auto it = d.trees.cbegin(); it != d.trees.cend() && !worktree; ++it) {
        for (const SidebarWorktree &candidate : it.value()) {
            if (candidate.worktree.path == path) {
                // Copied, so the checks below do not depend on the trees staying as they are. The
                // key of the tree it was found in tells whether it belongs to the project open
                // here.
                worktree = candidate;
                inCurrent = current && current->id == it.key();
                break;
            }
        }
    }
    if (!worktree)
        return;
    const WorkspaceSidebarActions &actions = _inputs.actions;
    const WorktreeRowContext context{_inputs.busy, _inputs.currentPath == path, inCurrent, bool(actions.removeWorktree),
                                     bool(actions.prune)};
    // The menu may be older than these facts, so the rule is applied once more to the worktree as
    // it is now.
    if (!worktreeActionAllowed(id, *worktree, context))
        return;
    // An action whose callback is not set falls through all the branches and does nothing. Pruning
    // passes no path, as it is not tied to the one worktree whose menu was used.
    if (id == u"open" && actions.open)
        actions.open(path);
    else if (id == u"agents" && actions.showAgentsIn)
        actions.showAgentsIn(path);
    else if (id == u"window" && actions.openInNewWindow)
        actions.openInNewWindow(path);
    else if (id == u"reveal" && actions.reveal)
        actions.reveal(path);
    else if (id == u"copy")
        _copy(path);
    else if (id == u"remove" && actions.removeWorktree)
        actions.removeWorktree(path);
    else if (id == u"prune" && actions.prune)
        actions.prune();
}

void WorkspaceSidebar::_copy(const QString &text) { QApplication::clipboard()->setText(text); }

// Null for a key that is not shown. The widget may be deleted by the next rebuild, so it should
// not be kept.
QWidget *WorkspaceSidebar::row(const QString &key) const
{
    for (const Row &row : _rows) {
        if (row.key == key)
            return row.widget;
    }
    return nullptr;
}

QList<SidebarAction> WorkspaceSidebar::actionsOf(const QString &key) const
{
    for (const Row &row : _rows) {
        if (row.key == key)
            return row.actions();
    }
    return {};
}

// Runs an action as the menu would, refusing headings and disabled entries, and reports whether it
// ran.
bool WorkspaceSidebar::act(const QString &key, const QString &id)
{
    for (const Row &row : _rows) {
        if (row.key != key)
            continue;
        for (const SidebarAction &action : row.actions()) {
            if (!action.heading && action.id == id && action.enabled) {
                row.run(id);
                // Leaves at once, because the action may rebuild the tree and so replace the rows
                // this loop walks over.
                return true;
            }
        }
    }
    return false;
}

}  // namespace quorl
