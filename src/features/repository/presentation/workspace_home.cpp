/*
 * Builds a scrollable start page for a workspace: its name and figures, three entry buttons, cards
 * for agents that need attention and cards for its projects. setInputs drives it: _follow
 * subscribes to the status index and the open models, _read copies what is to be shown into a
 * Shown value, and _build makes a complete new body only when that value differs from the last
 * one. A change in a source only reaches sourcesChanged, so it takes a fresh setInputs call to
 * update the page. Clicks leave as request signals, and two small layouts wrap cards and buttons
 * to the width.
 */
#include "features/repository/presentation/workspace_home.h"

#include "core/git/live_repository_model.h"
#include "core/settings/git_workspace.h"
#include "core/theme/theme_extensions.h"
#include "features/repository/presentation/page_controls.h"
#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/provider_mark.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Cards side by side in as many equal columns as fit, wrapping into rows.
class HomeGridLayout : public QLayout {
public:
    HomeGridLayout(int minimumWidth, int spacing, QWidget *parent) : QLayout(parent), _minimum(minimumWidth)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }
    // A layout owns its items, so the subclass deletes those still listed. This frees the layout
    // items only; the widgets in them belong to their parent widget.
    ~HomeGridLayout() override { qDeleteAll(_items); }

    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    // QLayout walks the items by index until it gets null, and value() returns null outside the
    // list instead of asserting.
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // The item leaves the list without being deleted, so the caller owns it from here and the
        // destructor does not free it a second time.
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override
    {
        int height = 0;
        for (QLayoutItem *item : _items)
            height = std::max(height, item->minimumSize().height());
        // The width floor is at most 240, even when the columns aim for more, so the page can
        // shrink below _minimum and _arrange then gives its single column whatever width there is.
        // The height is that of the tallest item, not of all rows.
        return {std::min(_minimum, 240), height};
    }
    QSize sizeHint() const override { return {_minimum * 3 + spacing() * 2, heightForWidth(_minimum * 3)}; }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        _arrange(rect, true);
    }

private:
    // Measures and places with the same code, so heightForWidth and setGeometry agree on the rows;
    // with place false nothing moves and only the needed height is returned. With _minimum 300 and
    // a gap of 12, a width of 1000 gives 1012 / 312 = 3 columns of (1000 - 24) / 3 = 325.
    int _arrange(const QRect &rect, bool place) const
    {
        const int gap = spacing();
        const int width = std::max(1, rect.width());
        // The gap is added to the width because n columns need only n - 1 gaps: 612 holds two
        // columns of 300, as 624 / 312 = 2. In a width below 300 the division gives 0, and the
        // lower bound of one column also keeps the row loop advancing.
        const int columns = std::max(1, (width + gap) / (_minimum + gap));
        const int column = std::max(1, (width - gap * (columns - 1)) / columns);
        int y = rect.y();
        for (qsizetype start = 0; start < _items.size(); start += columns) {
            int rowHeight = 0;
            const qsizetype end = std::min<qsizetype>(start + columns, _items.size());
            for (qsizetype i = start; i < end; ++i) {
                QLayoutItem *item = _items[i];
                // An item that can wrap is asked for its height at the real column width, since a
                // narrower card may need more lines. The tallest answer becomes the height of the
                // whole row.
                rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(column)
                                                                          : item->sizeHint().height());
            }
            if (place) {
                for (qsizetype i = start; i < end; ++i)
                    _items[i]->setGeometry(QRect(rect.x() + int(i - start) * (column + gap), y, column, rowHeight));
            }
            y += rowHeight + gap;
        }
        // Each row added a gap after itself, so the last one is taken off: rows of 100 and 80 give
        // 112 + 92 - 12 = 192. Without the test an empty grid would come out as -12.
        return _items.isEmpty() ? 0 : y - gap - rect.y();
    }

    QList<QLayoutItem *> _items;
    int _minimum;
};

// Items at their own size, left to right, wrapping onto a new line when the next does not fit.
class HomeFlowLayout : public QLayout {
public:
    HomeFlowLayout(int spacing, QWidget *parent = nullptr) : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }
    ~HomeFlowLayout() override { qDeleteAll(_items); }

    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem *item : _items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }
    // The size with all items on one line, which _arrangeTop uses to decide whether the buttons
    // fit beside the name. Widths of 120, 130 and 100 with a spacing of 8 give 366.
    QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        for (QLayoutItem *item : _items) {
            width += item->sizeHint().width() + (width ? spacing() : 0);
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        _arrange(rect, true);
    }

private:
    int _arrange(const QRect &rect, bool place) const
    {
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem *item : _items) {
            const QSize size = item->sizeHint();
            // QRect::right() is one less than left plus width, hence the + 1. The first item of a
            // line stays where it is even if it is too wide, or it would leave an empty line above
            // itself. With widths of 120, 130 and 100 in 300 pixels, the third would end at 266 +
            // 100 = 366, so it wraps.
            if (x > rect.x() && x + size.width() > rect.right() + 1) {
                x = rect.x();
                y += line + spacing();
                line = 0;
            }
            if (place)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + spacing();
            line = std::max(line, size.height());
        }
        return y + line - rect.y();
    }

    QList<QLayoutItem *> _items;
};

// A rounded panel in a fill with a thin border.
class HomeCardFrame : public QFrame {
public:
    HomeCardFrame(QColor fill, QColor border, QWidget *parent) : QFrame(parent), _fill(fill), _border(border)
    {
        setFrameShape(QFrame::NoFrame);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel inwards puts the centre of the one-pixel border on whole pixels, so it
        // stays sharp and is not cut off at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, _fill);
        painter.setPen(QPen(_border, 1));
        painter.drawPath(shape);
    }

private:
    QColor _fill;
    QColor _border;
};

// Mixes the accent into the surface and returns an opaque colour, where withAlpha leaves the
// mixing to the painter. At an alpha of 0.08 a channel of 1.0 over 0.5 becomes 0.08 + 0.46 = 0.54.
QColor over(QColor accent, double alpha, const QColor &surface)
{
    const double a = alpha;
    return QColor::fromRgbF(float(accent.redF() * a + surface.redF() * (1 - a)),
                            float(accent.greenF() * a + surface.greenF() * (1 - a)),
                            float(accent.blueF() * a + surface.blueF() * (1 - a)));
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Any status other than needsYou and failed takes the success colour, so a newly added status
// lands there too unless it gets a branch of its own.
QColor accentOf(AgentStatus status, const BuiltAppTheme &theme)
{
    const StatusColors colors = StatusColors::ofTheme(theme.theme);
    if (status == AgentStatus::needsYou)
        return toQColor(colors.warning);
    if (status == AgentStatus::failed)
        return toQColor(colors.error);
    return toQColor(colors.success);
}

// Hands back the label it was given, so a label can be created, styled and stored in one
// expression.
QLabel *inked(QLabel *label, const QFont &font, const QColor &color)
{
    label->setFont(font);
    setTextInk(label, color);
    return label;
}

// An icon of the icon font as a small fixed label.
QLabel *iconLabel(AppIcon icon, double size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(QString(appIconGlyph(icon)), parent);
    label->setFont(appIconFont(size));
    setTextInk(label, color);
    // A size of 16 gives a square of 18, which leaves the glyph a little room and stops a layout
    // from stretching the label.
    label->setFixedSize(int(size) + 2, int(size) + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

HomeButton::HomeButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Asks for a repaint when the pointer enters or leaves. paintEvent reads underMouse() only
    // while painting, so without this the hover colour could appear late or stay behind.
    setAttribute(Qt::WA_Hover);
}

// An empty fill or border means that this part is not painted at all, as for the worktree rows,
// which show only their hover colour.
void HomeButton::setColors(std::optional<QColor> fill, std::optional<QColor> border, QColor hover, double radius)
{
    _fill = std::move(fill);
    _border = std::move(border);
    _hover = hover;
    _radius = radius;
    update();
}

// The content sits in a layout set on the button by its creator, so the sizes come from that
// layout; the fixed ones apply only while there is none.
QSize HomeButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(120, 32); }
QSize HomeButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(40, 24); }
bool HomeButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }
int HomeButton::heightForWidth(int width) const
{
    // totalHeightForWidth counts the layout's margins as well. The grid relies on this answer to
    // give a card with a wrapped title enough height at its column width.
    return layout() ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
}

void HomeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, _radius, _radius);
    if (_fill)
        painter.fillPath(shape, *_fill);
    // The hover colour goes over the fill and under the border. Keyboard focus shows in the same
    // colour, while a disabled button shows neither.
    if (isEnabled() && (underMouse() || isDown() || hasFocus()))
        painter.fillPath(shape, _hover);
    if (_border) {
        painter.setPen(QPen(*_border, 1));
        painter.drawPath(shape);
    }
}

WorkspaceHome::WorkspaceHome(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(u"home"_s);
    setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, which is what makes the grids wrap again on a
    // resize. It also fits with the horizontal scroll bar being off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
}

WorkspaceHome::~WorkspaceHome()
{
    // The QObject destructor would cut these connections too, but only after the members of this
    // class are gone. Cutting them first keeps a source from reaching a half-destroyed page.
    disconnect(_indexSubscription);
    for (const QMetaObject::Connection &connection : std::as_const(_modelSubscriptions))
        disconnect(connection);
}

void WorkspaceHome::setInputs(WorkspaceHomeInputs inputs)
{
    // Runs before the early return below, because a new index or model has to be followed even if
    // its content looks the same as before.
    _follow(inputs);
    Shown shown = _read(inputs);
    // The first call builds in any case, as _shown is still empty. Later an equal snapshot leaves
    // the widgets alone, so focus and hover survive a change that would not be visible.
    if (_shown && *_shown == shown)
        return;
    _build(shown);
    _shown = std::move(shown);
}

void WorkspaceHome::_follow(const WorkspaceHomeInputs &inputs)
{
    if (inputs.index != _index) {
        // The old connection goes first, or a replaced index would keep reporting changes for a
        // page that no longer reads it.
        disconnect(_indexSubscription);
        _index = inputs.index;
        if (_index)
            _indexSubscription = connect(_index, &AgentStatusIndex::changed, this, &WorkspaceHome::sourcesChanged);
    }
    // The cards list the worktrees of every open model: a new read of one builds again.
    QList<QPointer<QObject>> models;
    if (inputs.workspace) {
        for (OpenRepositoryModel *model : inputs.workspace->models())
            models.append(model);
    }
    // Compares the two lists without regard to order. A followed model that was destroyed reads as
    // null through its QPointer, so a new model does not pass for it even if it was created at the
    // same address.
    auto sameModels = [&] {
        if (models.size() != _followedModels.size())
            return false;
        for (const QPointer<QObject> &model : models) {
            if (!_followedModels.contains(model))
                return false;
        }
        return true;
    };
    if (sameModels())
        return;
    for (const QMetaObject::Connection &connection : std::as_const(_modelSubscriptions))
        disconnect(connection);
    _modelSubscriptions.clear();
    _followedModels = models;
    for (const QPointer<QObject> &model : std::as_const(models)) {
        if (auto *open = qobject_cast<OpenRepositoryModel *>(model.data()))
            _modelSubscriptions.append(
                connect(open, &OpenRepositoryModel::changed, this, &WorkspaceHome::sourcesChanged));
    }
}

WorkspaceHome::Shown WorkspaceHome::_read(const WorkspaceHomeInputs &inputs)
{
    Shown shown;
    // _build does not read this pointer; it is in the snapshot so that another theme object makes
    // it differ and the page is built again in the new colours.
    shown.theme = appThemeOf(this).get();
    shown.working = inputs.working;
    AgentStatusIndex *index = inputs.index;
    shown.hasIndex = index != nullptr;
    if (index) {
        // Counts the agents on all paths of the index, not just those in the projects of this
        // workspace.
        for (const QString &path : index->paths())
            shown.agents += index->itemsAt(path).size();
        const QList<AgentStatusItem> attention = index->attention();
        // Taken before the list is cut, so the heading tells the full number even when the cards
        // stop at homeAttentionLimit.
        shown.attentionCount = attention.size();
        shown.attention = attention.mid(0, homeAttentionLimit);
    }
    GitWorkspace *workspace = inputs.workspace;
    // Without a workspace the attention cards remain but have no locations. _build reads those
    // with value(), which then gives an empty text.
    if (!workspace)
        return shown;
    // Adds one location per attention item in the same order, since _build pairs the two lists by
    // index.
    for (const AgentStatusItem &item : std::as_const(shown.attention)) {
        const std::optional<ProjectProfile> owner = workspace->projectForPath(item.cwd);
        shown.locations.append(homeAgentLocation(owner ? std::optional<QString>(owner->name) : std::nullopt, item.cwd));
    }
    const WorkspaceProfile &profile = workspace->profile(inputs.workspaceId);
    // An id that is not among the workspaces shows no projects, whatever the profile returned for
    // it holds.
    const bool known = workspace->workspaces().contains(inputs.workspaceId);
    shown.name = profile.name;
    const QList<WorkspaceProject> members = known ? profile.projects : QList<WorkspaceProject>();
    shown.projects = members.size();
    const QList<HomeOpenModel> models = homeOpenModels(*workspace);
    for (const WorkspaceProject &member : members) {
        const ProjectProfile *project = workspace->projects().find(member.projectId);
        if (!project)
            continue;
        CardShown card{*project, member, {}, {}};
        // The rows and the counts are taken from the same paths, so the summary in a card's header
        // covers the worktrees listed below it.
        const QStringList paths = homeProjectPaths(*project, member, models, index);
        card.rows = homeWorktreeRows(paths, index);
        if (index)
            card.counts = index->countsAt(paths);
        shown.cards.append(std::move(card));
    }
    return shown;
}

// Makes every widget anew from the snapshot and swaps the whole body in at the end. The pointers
// to the top row's layouts are set before the swap, so a resize during setWidget already arranges
// the new body and not the old one.
void WorkspaceHome::_build(const Shown &shown)
{
    ++_builds;
    const AppThemeRef theme = appThemeOf(this);
    // Has no parent until setWidget takes ownership of it further down.
    auto *body = new QWidget;
    body->setObjectName(u"home-body"_s);
    QPalette surface = body->palette();
    surface.setColor(QPalette::Window, theme->look.surface);
    body->setPalette(surface);
    // The viewport does not fill its background, so the body has to paint the surface colour
    // itself.
    body->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(32, 28, 32, 32);
    column->setSpacing(16);

    // The name and figures on the left, the three entries on the right; stacked when narrow.
    auto *top = new QBoxLayout(QBoxLayout::LeftToRight);
    top->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *name =
        inked(new QLabel(shown.name, body), appTextFont(22, QFont::DemiBold), theme->color(SchemeRole::onSurface));
    name->setObjectName(u"home-title"_s);
    texts->addWidget(name);
    auto *figures = inked(new QLabel(homeFigures(shown.projects, shown.agents), body), theme->text.bodyMedium,
                          theme->look.secondaryText);
    figures->setObjectName(u"home-figures"_s);
    texts->addWidget(figures);
    top->addLayout(texts, 1);
    auto *buttons = new HomeFlowLayout(8);
    _open =
        new QPushButton(appIcon(AppIcon::folderOpen, theme->color(SchemeRole::onPrimary)), u"Open repository"_s, body);
    _open->setObjectName(u"home-open-repository"_s);
    _open->setProperty("filled", true);
    _clone =
        new QPushButton(appIcon(AppIcon::download, theme->color(SchemeRole::primary)), u"Clone repository"_s, body);
    _clone->setObjectName(u"home-clone-repository"_s);
    _connect =
        new QPushButton(appIcon(AppIcon::link, theme->color(SchemeRole::primary)), u"Connect existing project"_s, body);
    _connect->setObjectName(u"home-connect-project"_s);
    connect(_open, &QPushButton::clicked, this, &WorkspaceHome::openRequested);
    connect(_clone, &QPushButton::clicked, this, &WorkspaceHome::cloneRequested);
    connect(_connect, &QPushButton::clicked, this, &WorkspaceHome::connectRequested);
    buttons->addWidget(_open);
    buttons->addWidget(_clone);
    buttons->addWidget(_connect);
    top->addLayout(buttons);
    _top = top;
    _topTexts = texts;
    _topButtons = buttons;
    column->addLayout(top);

    if (shown.projects == 0) {
        auto *intro = inked(new QLabel(u"Your projects and account profiles in one place. Open a repository or connect "
                                       u"a project already used in another workspace."_s,
                                       body),
                            theme->text.bodyMedium, theme->look.secondaryText);
        intro->setObjectName(u"home-intro"_s);
        intro->setWordWrap(true);
        column->addWidget(intro);
    }

    if (!shown.attention.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(_heading(u"Needs you"_s, shown.attentionCount, AgentStatus::needsYou, body));
        auto *group = new QWidget(body);
        group->setObjectName(u"home-attention"_s);
        auto *grid = new HomeGridLayout(260, 12, group);
        for (qsizetype i = 0; i < shown.attention.size(); ++i)
            grid->addWidget(_agentCard(shown.attention[i], shown.locations.value(i), group));
        column->addWidget(group);
    }

    if (shown.projects > 0) {
        column->addSpacing(8);
        column->addWidget(_heading(u"Projects in this workspace"_s, shown.projects, std::nullopt, body));
        auto *group = new QWidget(body);
        group->setObjectName(u"home-projects"_s);
        auto *grid = new HomeGridLayout(300, 12, group);
        for (const CardShown &card : shown.cards)
            grid->addWidget(_projectCard(card, shown.hasIndex, shown.working, group));
        column->addWidget(group);
    }
    column->addStretch(1);

    // The scroll position survives a new build.
    const int scrolled = verticalScrollBar()->value();
    // setWidget would delete the current body at once. Taking it out first and using deleteLater
    // keeps a clicked button alive until its handler has returned, in case that click led to this
    // build.
    QWidget *old = takeWidget();
    setWidget(body);
    _body = body;
    if (old)
        old->deleteLater();
    _arrangeTop();
    // Comes after the new body is in place, since the value is clamped to the range the scroll bar
    // has at that moment; on a shorter page it may end up smaller.
    verticalScrollBar()->setValue(scrolled);
}

// A count or glyph that is not given is left out of the row. Only the visible text is in upper
// case; the object name keeps the title as passed, so changing a title changes that name too.
QWidget *WorkspaceHome::_heading(const QString &title, std::optional<qsizetype> count, std::optional<AgentStatus> glyph,
                                 QWidget *parent) const
{
    const AppThemeRef theme = appThemeOf(this);
    auto *heading = new QWidget(parent);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (glyph)
        row->addWidget(new AgentStatusGlyph(*glyph, 13, {}, heading), 0, Qt::AlignVCenter);
    QFont font = appTextFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto *text = inked(new QLabel(title.toUpper(), heading), font, theme->look.secondaryText);
    row->addWidget(text, 0, Qt::AlignVCenter);
    if (count) {
        auto *number = inked(new QLabel(QString::number(*count), heading), appTextFont(11), theme->look.secondaryText);
        number->setObjectName(u"heading-count"_s);
        row->addWidget(number, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    heading->setObjectName(u"heading-"_s + title);
    return heading;
}

QWidget *WorkspaceHome::_agentCard(const AgentStatusItem &item, const QString &location, QWidget *parent)
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor accent = accentOf(item.view.status, *theme);
    auto *card = new HomeButton(parent);
    card->setObjectName(u"home-agent-"_s + item.key);
    card->setAccessibleName(item.title);
    // The fill is an opaque mix, while border and hover stay translucent. Hovering therefore lays
    // a second 8 percent of the accent over the first.
    card->setColors(over(accent, 0.08, theme->look.surface), withAlpha(accent, 0.35), withAlpha(accent, 0.08), 10);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new ProviderMark(item.provider, 14, card), 0, Qt::AlignTop);
    auto *title =
        inked(new QLabel(item.title, card), appTextFont(13.5, QFont::DemiBold), theme->color(SchemeRole::onSurface));
    title->setObjectName(u"agent-title"_s);
    title->setWordWrap(true);
    // Allows two lines: a line spacing of 18 gives a limit of 38, and further text is cut off. The
    // Ignored policy below keeps a long title from widening its card.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(title, 1);
    line->addWidget(new AgentStatusGlyph(item.view.status, 14, {}, card), 0, Qt::AlignTop);
    column->addLayout(line);
    auto *label = new ElidedLabel(item.view.label, card);
    label->setObjectName(u"agent-label"_s);
    inked(label, theme->text.bodySmall, accent);
    column->addWidget(label);
    auto *where = new ElidedLabel(location, card);
    where->setObjectName(u"agent-location"_s);
    inked(where, theme->text.bodySmall, theme->look.secondaryText);
    column->addWidget(where);
    // Copied for the lambda, because item refers into a snapshot that later builds replace, while
    // a click can come at any time in the card's life.
    const QString key = item.key;
    const QString cwd = item.cwd;
    connect(card, &QAbstractButton::clicked, this, [this, key, cwd] { Q_EMIT agentRequested(key, cwd); });
    return card;
}

QWidget *WorkspaceHome::_projectCard(const CardShown &shown, bool hasIndex, bool working, QWidget *parent)
{
    const AppThemeRef theme = appThemeOf(this);
    auto *card = new HomeCardFrame(theme->color(SchemeRole::surfaceContainerLow),
                                   theme->color(SchemeRole::outlineVariant), parent);
    card->setObjectName(u"home-project-"_s + shown.project.id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 10);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(AppIcon::source, 16, theme->color(SchemeRole::primary), card));
    auto *name = new ElidedLabel(shown.project.name, card);
    name->setObjectName(u"project-name"_s);
    inked(name, appTextFont(14, QFont::DemiBold), theme->color(SchemeRole::onSurface));
    header->addWidget(name, 1);
    // Without an index the summary is left out altogether, so unknown counts do not look like zero
    // agents.
    if (hasIndex)
        header->addWidget(new AgentStatusSummary(shown.counts, 11, card));
    QToolButton *remove = pageIconButton(AppIcon::remove, u"Remove from workspace"_s, card);
    remove->setObjectName(u"home-remove-"_s + shown.project.id);
    setPageIcon(remove, theme->look.secondaryText);
    // While working is set, the remove button, the worktree rows and Open are all disabled. The
    // flag travels in the snapshot, so it takes another build to enable them again.
    remove->setEnabled(!working);
    const QString projectId = shown.project.id;
    connect(remove, &QToolButton::clicked, this, [this, projectId] { Q_EMIT unlinkRequested(projectId); });
    header->addWidget(remove);
    column->addLayout(header);

    auto *path = new ElidedLabel(shown.member.path, card);
    path->setObjectName(u"project-path"_s);
    inked(path, appMonoFont(12), theme->look.secondaryText);
    column->addWidget(path);

    for (const HomeWorktreeRow &row : shown.rows) {
        column->addWidget(new PageRule(Qt::Horizontal, card));
        auto *button = new HomeButton(card);
        button->setObjectName(u"home-worktree-"_s + row.path);
        button->setColors(std::nullopt, std::nullopt, theme->look.hover, 6);
        button->setEnabled(!working);
        auto *line = new QHBoxLayout(button);
        line->setContentsMargins(4, 5, 4, 5);
        line->setSpacing(8);
        // The first agent of the row decides the glyph, so the order of row.agents matters. A row
        // without agents must take the branch icon, as first() needs an element.
        if (row.agents.isEmpty())
            line->addWidget(iconLabel(AppIcon::branch, 13, theme->look.secondaryText, button));
        else
            line->addWidget(new AgentStatusGlyph(row.agents.first().view.status, 13, {}, button));
        const QString rowLabel = homeRowLabel(row.path, shown.member);
        button->setAccessibleName(rowLabel);
        auto *label = new ElidedLabel(rowLabel, button);
        label->setObjectName(u"worktree-label"_s);
        inked(label, theme->text.bodyMedium, theme->color(SchemeRole::onSurface));
        line->addWidget(label, 1);
        // Keeps each provider once, in the order first met, while the number behind the marks
        // counts agents: three agents with providers A, B and A give two marks and a 3.
        QList<AgentProvider> providers;
        for (const AgentStatusItem &agent : row.agents) {
            if (!providers.contains(agent.provider))
                providers.append(agent.provider);
        }
        for (AgentProvider provider : std::as_const(providers))
            line->addWidget(new ProviderMark(provider, 12, button));
        if (!row.agents.isEmpty()) {
            auto *number = inked(new QLabel(QString::number(row.agents.size()), button), theme->text.bodySmall,
                                 theme->look.secondaryText);
            number->setObjectName(u"worktree-agents"_s);
            line->addWidget(number);
        }
        // The label can be shortened to fit, so the tooltip carries the full path.
        setAppTooltip(button, row.path);
        const QString folder = row.path;
        connect(button, &QAbstractButton::clicked, this, [this, folder] { Q_EMIT openPathRequested(folder); });
        column->addWidget(button);
    }

    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    auto *open = new QPushButton(u"Open"_s, card);
    open->setObjectName(u"home-open-"_s + shown.project.id);
    open->setAccessibleName(u"Open "_s + shown.project.name);
    open->setFlat(true);
    open->setEnabled(!working);
    // Open goes to the path stored for the member, whereas a row above goes to its own worktree
    // folder. Both send the same signal.
    const QString projectPath = shown.member.path;
    connect(open, &QPushButton::clicked, this, [this, projectPath] { Q_EMIT openPathRequested(projectPath); });
    footer->addWidget(open);
    column->addLayout(footer);
    return card;
}

void WorkspaceHome::_arrangeTop()
{
    // A resize can arrive before the first build, when there is no top row to arrange.
    if (!_top)
        return;
    // Side by side while the name and the three buttons fit on one line, else the buttons below.
    const int room = viewport()->width() - 64;
    // The 64 above is the body's left and right margin of 32 each. The button hint is for one line
    // whatever the current direction, so the choice cannot flip back and forth. A viewport of 800
    // leaves 736; texts of 300, the spacing of 16 and buttons of 430 want 746, so they stack.
    const int wanted = _topTexts->sizeHint().width() + _top->spacing() + _topButtons->sizeHint().width();
    _top->setDirection(wanted > room ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void WorkspaceHome::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    _arrangeTop();
}

}  // namespace quorl
