/*
 * Shows and drives the settings dialog of one workspace: a frame with three pages, or a short
 * message when the workspace is gone or an operation is still ending. The dialog's state is one
 * data value held by `_feature`; `_set` replaces it, and the published signal leads to `_render`,
 * which brings the widgets in line with it. Store changes come in by a second path,
 * `_storeChanged`, which refreshes the pages and then renders. Rename, create, remove, import and
 * export pass through `_run`, which admits one operation at a time and turns a failure into banner
 * text with a retry. The operations are static coroutines holding guarded pointers, because the
 * dialog can be destroyed while they wait.
 */
#include "features/navigation/presentation/workspace_manager.h"

#include "core/platform/async.h"
#include "core/platform/background.h"
#include "core/settings/git_workspace.h"
#include "core/state/errors.h"
#include "core/state/failures.h"
#include "core/storage/atomic_file.h"
#include "features/navigation/presentation/workspace_accounts_page.h"
#include "features/navigation/presentation/workspace_name_dialog.h"
#include "features/navigation/presentation/workspace_projects_page.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/platform/file_panels.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>
#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int pageEndRoom = 72;
// Taken off on both sides, so the banner is 32 narrower than the page area.
constexpr int bannerSide = 16;
constexpr int bannerBottom = 12;

const QString removeMessage =
    u"This removes this workspace, its project/account memberships and saved chat links. Repository folders, shared "
    u"projects, account profiles and drafts are kept. Windows with unfinished drafts show a recovery page."_s;

// Allocates size times ratio device pixels and then sets the ratio, so painting still uses logical
// units: size 20 at ratio 2 gives a 40 by 40 pixmap that is drawn as 0 to 20.
QPixmap glyphPixmap(AppIcon icon, const QColor &color, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the icon does not cover all of it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintAppIcon(painter, QRectF(0, 0, size, size), icon, color);
    return pixmap;
}

// The export's text from a chosen file: at most the import limit, and UTF-8 throughout.
QString readWorkspaceExport(QString path)
{
    // Asks for one byte more than the limit: a file of exactly the limit passes, a longer one
    // shows itself by that extra byte, and a huge file is not loaded whole.
    const QByteArray bytes = readFilePrefix(path, WorkspaceManager::importLimit + 1);
    if (bytes.size() > WorkspaceManager::importLimit)
        throw FormatError(u"The workspace export is larger than 4 MiB."_s);
    // A decoder object is used because it remembers invalid bytes; QString::fromUtf8 would put
    // replacement characters in their place and report nothing. The check has to follow the
    // decoding.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(u"This file is not an quorl workspace export."_s);
    return text;
}

// The export holds logins, hosts, e-mail addresses and key paths: readable by this user only.
bool writeWorkspaceExport(QString path, QByteArray bytes)
{
    writeFileAtomically(path, bytes, 0600);
    // The value carries no news: it is true whenever the function returns, and `_export` discards
    // it.
    return true;
}

// A line across the frame in the theme's divider colour.
class FrameDivider : public QWidget {
public:
    explicit FrameDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    // The theme is looked up at each paint, so a repaint after a theme change already uses the new
    // colour.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), appThemeOf(this)->look.divider);
    }
};

// The banner's card, floating over the bottom of the page.
class BannerCard : public QWidget {
public:
    explicit BannerCard(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme->look.popupBorder.color, theme->look.popupBorder.width));
        painter.setBrush(theme->look.popup);
        // The pen is centred on the path, so half a pixel of inset keeps a 1 wide border inside
        // the widget: at 100 by 40 the path runs from 0.5 to 99.5 and from 0.5 to 39.5. Without it
        // the outer half of the stroke would be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// The workspace itself: export, import and removal.
class WorkspaceSettingsWorkspacePage : public WorkspaceManagerPage {
public:
    // The manager is handed on twice: to the base, whose `host()` gives the busy state and the
    // store, and to `_manager`, because the buttons start the manager's own export, import and
    // removal.
    WorkspaceSettingsWorkspacePage(WorkspaceManager &manager, QWidget *parent)
        : WorkspaceManagerPage(manager, parent), _manager(manager)
    {
        setObjectName(u"workspace-page-workspace-content"_s);
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(0, 0, 0, 0);
        _column->setSpacing(0);
        _build();
    }

    // Whether a button sits beside or below its text is settled when the row is made, so a change
    // of width class rebuilds the rows. The early return keeps the same class from doing that work
    // again.
    void setWide(bool wide) override
    {
        if (wide == _wide)
            return;
        _wide = wide;
        _build();
    }

    // Updates the existing widgets in place. It runs at the end of each build, after store changes
    // and when the manager's busy state flips, so it must stay cheap and must not rebuild.
    void refresh() override
    {
        const bool busy = host().busy();
        GitWorkspace *store = _storeOrNone();
        // A missing store counts as the last workspace. With two workspaces and no operation
        // running Remove is enabled; with one it is disabled and the description says why.
        const bool last = !store || store->workspaces().size() <= 1;
        _export->setEnabled(!busy);
        _import->setEnabled(!busy);
        _remove->setEnabled(!busy && !last);
        if (QLabel *description = _removeRow->descriptionLabel())
            description->setText(last ? u"Keep at least one workspace. Create another first."_s
                                      : u"Removes its project and account links and saved chat links. Repository "
                                        u"folders, shared projects, account profiles and drafts are kept."_s);
    }

private:
    // Turns an exception from `store()` into nullptr, so that `refresh()`, which also runs during
    // construction and from signals, can treat an unavailable store as an ordinary case.
    GitWorkspace *_storeOrNone() const
    {
        try {
            return &host().store();
        } catch (...) {
            return nullptr;
        }
    }

    // The button at the end of the row when wide, under its description when narrow.
    SettingsRow *_row(const QString &title, const QString &description, AppIcon icon, QPushButton *button, bool danger,
                      QWidget *parent)
    {
        SettingsRow::Fields fields;
        fields.title = title;
        fields.description = description;
        fields.icon = icon;
        fields.errorIcon = danger;
        if (_wide) {
            fields.trailing = button;
        } else {
            auto *below = new QWidget(parent);
            auto *line = new QHBoxLayout(below);
            line->setContentsMargins(30, 0, 0, 0);
            // Adding the button to this layout moves it from the page to `below`, so it belongs to
            // the row and goes away with it.
            line->addWidget(button);
            line->addStretch(1);
            fields.below = below;
        }
        return new SettingsRow(std::move(fields), parent);
    }

    // Runs from the constructor and again from `setWide()`. The column is emptied first, then the
    // buttons and rows are made anew and the member pointers overwritten; a pointer to one of the
    // old widgets must not be kept across this call.
    void _build()
    {
        clearLayoutLater(_column);
        QPointer<WorkspaceManager> manager(&_manager);
        _export = dialogButton(u"Export…"_s, u"export-workspaces"_s, false, this);
        connect(_export, &QPushButton::clicked, this, [manager] {
            if (manager)
                detach(manager->exportMetadata());
        });
        _import = dialogButton(u"Import…"_s, u"import-workspaces"_s, false, this);
        connect(_import, &QPushButton::clicked, this, [manager] {
            if (manager)
                detach(manager->importMetadata());
        });
        _remove = dialogButton(u"Remove workspace…"_s, u"remove-workspace"_s, false, this);
        _remove->setProperty("errorInk", true);
        connect(_remove, &QPushButton::clicked, this, [manager] {
            if (manager)
                detach(manager->deleteWorkspace());
        });

        SettingsRow *exportRow =
            _row(u"Export workspaces"_s,
                 u"All workspaces, projects, account profiles and chat links. Tokens are not included."_s,
                 AppIcon::upload, _export, false, this);
        exportRow->setObjectName(u"export-workspaces-row"_s);
        SettingsRow *importRow =
            _row(u"Import workspaces"_s, u"Adds what is missing from an export. Nothing here is overwritten."_s,
                 AppIcon::download, _import, false, this);
        importRow->setObjectName(u"import-workspaces-row"_s);
        auto *move = new SettingsGroup(u"Back up and move"_s, QString(), nullptr, {exportRow, importRow}, this);
        move->setObjectName(u"workspace-backup-group"_s);
        _column->addWidget(move);
        _column->addSpacing(24);

        // The blank is a placeholder: `refresh()` sets the real text, which depends on how many
        // workspaces there are.
        _removeRow = _row(u"Remove this workspace"_s, u" "_s, AppIcon::deleteItem, _remove, true, this);
        _removeRow->setObjectName(u"remove-workspace-row"_s);
        if (QLabel *description = _removeRow->descriptionLabel())
            description->setObjectName(u"remove-workspace-description"_s);
        auto *danger = new SettingsGroup(u"Danger zone"_s, QString(), nullptr, {_removeRow}, this);
        danger->setObjectName(u"workspace-danger-group"_s);
        _column->addWidget(danger);
        // Has to come last, because it uses the three buttons and `_removeRow` without checking
        // them, and because new widgets know nothing yet of the busy state.
        refresh();
    }

    WorkspaceManager &_manager;
    QVBoxLayout *_column = nullptr;
    // Read by `_row()` while building, so `setWide()` changes it before it calls `_build()`.
    bool _wide = true;
    QPushButton *_export = nullptr;
    QPushButton *_import = nullptr;
    QPushButton *_remove = nullptr;
    SettingsRow *_removeRow = nullptr;
};

}  // namespace

// Returns nullptr for the workspace page, whose class is local to this file and is created
// directly in `_buildSettings()`. The switch has no default, so a compiler that checks enum
// switches can point out a page added later.
WorkspaceManagerPage *makeManagerPage(WorkspaceSettingsPage page, WorkspaceManagerPageHost &host, QWidget *parent)
{
    switch (page) {
    case WorkspaceSettingsPage::projects:
        return new WorkspaceProjectsPage(host, parent);
    case WorkspaceSettingsPage::accounts:
        return new WorkspaceAccountsPage(host, parent);
    case WorkspaceSettingsPage::workspace:
        break;
    }
    return nullptr;
}

// ---- the dialog ----

WorkspaceManager::WorkspaceManager(WorkspaceManagerInputs inputs, QWidget *parent)
    : BusyDialog(parent), _inputs(std::move(inputs)),
      _feature(std::make_shared<WorkspaceManagerBloc>(WorkspaceManagerData{}))
{
    setObjectName(u"workspace-manager"_s);
    setWindowTitle(u"Workspace settings"_s);
    // The window's theme reaches the dialog, again whenever the window takes another.
    setAttribute(Qt::WA_WindowPropagation);
    _shapes = new QStackedLayout(this);
    _shapes->setContentsMargins(0, 0, 0, 0);
    // The workspace page refreshes itself while it is being built and asks the manager for its
    // busy state and store. The member initialisers have set `_inputs` and `_feature` by then.
    _settings = _buildSettings();
    _removed = _buildRemoved();
    _finishing = _buildFinishing();
    _shapes->addWidget(_settings);
    _shapes->addWidget(_removed);
    _shapes->addWidget(_finishing);

    // Connected after the three shapes exist, since `_render()` uses their widgets without null
    // checks.
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    if (_inputs.store)
        connect(_inputs.store, &GitWorkspace::changed, this, [this] { _storeChanged(); });
    _render();
    // `_render()` sizes the dialog just when the shape changes, so the first size is set here in
    // case the starting shape is already the right one.
    _fit();
}

WorkspaceManager::~WorkspaceManager()
{
    // Qt would drop this connection only in the QObject destructor, after this class's members are
    // gone. Cutting it first keeps a state published during closing from rendering into a half
    // destroyed dialog.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    // The bloc is moved into the coroutine's parameter and so stays alive until `close()` has
    // ended, beyond the dialog. The lambda captures nothing, so the coroutine does not depend on
    // the lambda object, which dies with this destructor.
    auto closing = [](std::shared_ptr<WorkspaceManagerBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

std::exception_ptr WorkspaceManager::closedError()
{
    return std::make_exception_ptr(StateError(u"The workspace manager was closed."_s));
}

WorkspaceManagerPage *WorkspaceManager::pageWidget(WorkspaceSettingsPage page) const
{
    return _pageWidgets[std::size_t(page)];
}

GitWorkspace &WorkspaceManager::store() const { return requireOwner(_inputs.store); }

QWidget *WorkspaceManager::dialogParent() const { return const_cast<WorkspaceManager *>(this); }

// The caller gets no result: a failure of the action appears in the banner.
void WorkspaceManager::run(Action action) { detach(_run(QPointer<WorkspaceManager>(this), std::move(action))); }

void WorkspaceManager::openRepository()
{
    if (data().busy)
        return;
    // Copied before `_finish()`, so that the call does not depend on the dialog's members once it
    // has been closed. The dialog ends first and the callback runs after it.
    const std::function<void()> open = _inputs.openRepository;
    _finish(std::nullopt);
    if (open)
        open();
}

// Asked after a co_await, together with the guarded pointer: the dialog may still exist but be
// closed already. An operation that ends then leaves its state alone.
bool WorkspaceManager::_live() const { return !_closing && isVisible(); }

void WorkspaceManager::_set(WorkspaceManagerData next)
{
    // An equal value is not published, so choosing the page that is already shown causes no
    // render.
    if (next == data())
        return;
    _feature->update(std::move(next));
}

// The result and `_closing` are set before `done()`, because `done()` emits finished, on which
// `showWorkspaceManager()` reads the result, and because `refusesClose()` must already see the
// flag. The qualified call goes straight to QDialog's version.
void WorkspaceManager::_finish(std::optional<QString> result)
{
    _result = std::move(result);
    _closing = true;
    QDialog::done(_result ? QDialog::Accepted : QDialog::Rejected);
}

// While an operation runs the user cannot close the dialog, but the operation itself can: when
// `_create()` calls `_finish()`, busy is still true and `_closing` makes this false.
bool WorkspaceManager::refusesClose() const { return data().busy && !_closing; }

// Fitted again because the owner window may have changed its size since the constructor ran.
void WorkspaceManager::showEvent(QShowEvent *event)
{
    _fit();
    QDialog::showEvent(event);
}

void WorkspaceManager::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    _setWide(width() >= wideWidth);
    _placeBanner();
}

// The layout can give the page area its new size after the dialog's own resize event, so the
// banner follows the area's events too. The event is passed on, not consumed.
bool WorkspaceManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _pageArea && event->type() == QEvent::Resize)
        _placeBanner();
    return QDialog::eventFilter(watched, event);
}

void WorkspaceManager::_fit()
{
    QSize size = preferredSize;
    if (_shape == Shape::settings) {
        if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
            size = size.boundedTo(owner->size() - QSize(2 * windowInset, 2 * windowInset));
        // The minimum is applied after the owner's bound and so wins: if the bound leaves 300 by
        // 200, the dialog becomes 360 by 320, even where that exceeds the owner.
        size = size.expandedTo(QSize(360, 320));
    } else {
        QWidget *shown = _shape == Shape::removed ? _removed : _finishing;
        const int width = _shape == Shape::removed ? 420 : 260;
        // The text in the removed message wraps, so its height depends on the chosen width and is
        // asked of the layout for exactly that width. The size hint serves a layout without that
        // dependence.
        size = QSize(width, shown->layout()->hasHeightForWidth() ? shown->layout()->heightForWidth(width)
                                                                 : shown->sizeHint().height());
    }
    // A fixed size keeps the user from resizing the dialog; a new size takes another `_fit()`, on
    // showing or on a change of shape.
    setFixedSize(size);
}

// Does its work only when the threshold is crossed, since a page may rebuild its rows for it. The
// header then swaps its two buttons for a new workspace.
void WorkspaceManager::_setWide(bool wide)
{
    if (wide == _wide)
        return;
    _wide = wide;
    for (WorkspaceManagerPage *page : _pageWidgets)
        page->setWide(wide);
    _renderHeader();
}

// Creates the widgets once and leaves the workspace's name, most icons, the enabled states and the
// banner's text to the render methods. The pages are made before the progress edge that takes
// them, and the page area before the banner that floats on it.
QWidget *WorkspaceManager::_buildSettings()
{
    const AppThemeRef theme = appThemeOf(parentWidget());
    auto *frame = new QWidget(this);
    frame->setObjectName(u"workspace-settings"_s);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(frame);
    header->setObjectName(u"workspace-manager-header"_s);
    auto *line = new QHBoxLayout(header);
    line->setContentsMargins(20, 14, 12, 10);
    line->setSpacing(6);
    _glyph = new QLabel(header);
    _glyph->setObjectName(u"workspace-manager-glyph"_s);
    _glyph->setFixedSize(20, 20);
    line->addWidget(_glyph);
    line->addSpacing(4);
    _name = new ElidedLabel(QString(), header);
    _name->setObjectName(u"workspace-manager-name"_s);
    _name->setFont(appTextFont(17, QFont::DemiBold));
    // With the Ignored policy the name's own width does not count, so a long name is shortened
    // instead of pushing the buttons out. The stretch gives it the space that is left.
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(_name, 1);
    _rename = flatIconButton(u"Rename workspace"_s, header);
    _rename->setObjectName(u"rename-workspace"_s);
    line->addWidget(_rename);
    _newWide = new QPushButton(u"New workspace"_s, header);
    _newWide->setObjectName(u"new-workspace"_s);
    _newWide->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // this one.
    _newWide->setAutoDefault(false);
    line->addWidget(_newWide);
    _newNarrow = flatIconButton(u"New workspace"_s, header);
    _newNarrow->setObjectName(u"new-workspace-compact"_s);
    line->addWidget(_newNarrow);
    _close = flatIconButton(u"Close workspace settings"_s, header);
    _close->setObjectName(u"close-workspace-settings"_s);
    line->addWidget(_close);
    column->addWidget(header);
    QPointer<WorkspaceManager> self(this);
    connect(_rename, &QToolButton::clicked, this, [self] {
        if (self)
            detach(self->editWorkspace(false));
    });
    // Shared by the wide and the compact button; both exist all the time and `_renderHeader()`
    // shows one of them.
    auto create = [self] {
        if (self)
            detach(self->editWorkspace(true));
    };
    connect(_newWide, &QPushButton::clicked, this, create);
    connect(_newNarrow, &QToolButton::clicked, this, create);
    connect(_close, &QToolButton::clicked, this, [this] {
        if (!data().busy)
            _finish(std::nullopt);
    });

    auto *switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(20, 2, 20, 12);
    auto *pages = new AppSegmented<WorkspaceSettingsPage>(
        WorkspaceSettingsPage::projects,
        {{WorkspaceSettingsPage::projects, u"Projects"_s, AppIcon::folder, u"workspace-page-projects"_s, std::nullopt},
         {WorkspaceSettingsPage::accounts, u"Accounts"_s, AppIcon::person, u"workspace-page-accounts"_s, std::nullopt},
         {WorkspaceSettingsPage::workspace, u"Workspace"_s, AppIcon::workspace, u"workspace-page-workspace"_s,
          std::nullopt}},
        frame);
    // The choice changes just the data. `_render()` then sets both the switch and the visible page
    // from it, so the two cannot drift apart.
    pages->connectChangeRequested(this, [this](const WorkspaceSettingsPage &page) { _set(data().withPage(page)); });
    pages->setObjectName(u"workspace-page-switch"_s);
    _pageSwitch = pages;
    switchRow->addWidget(pages);
    switchRow->addStretch(1);
    column->addLayout(switchRow);
    column->addWidget(new FrameDivider(frame));

    _pageArea = new QWidget(frame);
    _pageArea->setObjectName(u"workspace-page-area"_s);
    auto *area = new QVBoxLayout(_pageArea);
    area->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(_pageArea);
    _pages->setObjectName(u"workspace-pages"_s);
    // The order must match the values of WorkspaceSettingsPage: the index is cast to the page, is
    // its place in `_pageWidgets` and is its position in the stack, which `_render()` selects by
    // the same number.
    const std::array<QString, 3> keys{u"projects"_s, u"accounts"_s, u"workspace"_s};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto kind = WorkspaceSettingsPage(i);
        auto *scroll = new QScrollArea(_pages);
        scroll->setObjectName(u"workspace-page-"_s + keys[i] + u"-scroll"_s);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *content = new QWidget(scroll);
        auto *contentColumn = new QVBoxLayout(content);
        // Room at the end so that the banner never hides the last row.
        contentColumn->setContentsMargins(20, 16, 20, pageEndRoom);
        WorkspaceManagerPage *page = kind == WorkspaceSettingsPage::workspace
                                         ? new WorkspaceSettingsWorkspacePage(*this, content)
                                         : makeManagerPage(kind, *this, content);
        page->setParent(content);
        _pageWidgets[i] = page;
        contentColumn->addWidget(page);
        contentColumn->addStretch(1);
        scroll->setWidget(content);
        _pages->addWidget(scroll);
    }
    _edge = new ProgressEdge(_pages, false, _pageArea);
    area->addWidget(_edge);
    column->addWidget(_pageArea, 1);
    // Reports the area's resizes to `eventFilter()`, which places the banner again.
    _pageArea->installEventFilter(this);

    // A child of the page area but not part of its layout, so it covers the pages without taking
    // room from them. `_placeBanner()` sets its geometry by hand.
    _banner = new BannerCard(_pageArea);
    _banner->setObjectName(u"workspace-banner"_s);
    auto *bannerLine = new QHBoxLayout(_banner);
    bannerLine->setContentsMargins(14, 8, 8, 8);
    bannerLine->setSpacing(10);
    _bannerGlyph = new QLabel(_banner);
    _bannerGlyph->setFixedSize(18, 18);
    bannerLine->addWidget(_bannerGlyph, 0, Qt::AlignVCenter);
    _bannerText = new QLabel(_banner);
    _bannerText->setWordWrap(true);
    // QLabel would otherwise guess the format, and an error text or path that looks like markup
    // would be shown as rich text.
    _bannerText->setTextFormat(Qt::PlainText);
    _bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _bannerText->setFont(theme->text.bodyMedium);
    bannerLine->addWidget(_bannerText, 1);
    _retry = new QPushButton(u"Retry"_s, _banner);
    _retry->setObjectName(u"workspace-retry"_s);
    _retry->setFlat(true);
    _retry->setAutoDefault(false);
    bannerLine->addWidget(_retry, 0, Qt::AlignVCenter);
    _dismiss = flatIconButton(u"Dismiss"_s, _banner);
    _dismiss->setObjectName(u"workspace-banner-dismiss"_s);
    bannerLine->addWidget(_dismiss, 0, Qt::AlignVCenter);
    _banner->hide();
    connect(_retry, &QPushButton::clicked, this, [this] {
        if (data().busy || !data().retryAction)
            return;
        // Copied first, because `_run()` clears the retry action from the data that owns it.
        const Action again = *data().retryAction;
        run(again);
    });
    // Clears error, notice and retry in one update, so there is one render and no retry is left
    // behind without its error. The page and the busy state stay.
    connect(_dismiss, &QToolButton::clicked, this,
            [this] { _set(data().withError(std::nullopt).withNotice(std::nullopt).withRetryAction(nullptr)); });
    return frame;
}

QWidget *WorkspaceManager::_buildRemoved()
{
    const AppThemeRef theme = appThemeOf(parentWidget());
    auto *alert = new QWidget(this);
    alert->setObjectName(u"workspace-removed"_s);
    auto *column = new QVBoxLayout(alert);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(12);
    auto *title = new QLabel(u"Workspace removed"_s, alert);
    title->setObjectName(u"workspace-removed-title"_s);
    title->setFont(theme->text.titleLarge);
    column->addWidget(title);
    auto *text =
        new QLabel(u"This workspace was removed in another window. Choose an existing workspace to manage."_s, alert);
    text->setObjectName(u"workspace-removed-text"_s);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *close = dialogButton(u"Close"_s, u"workspace-removed-close"_s, true, alert);
    buttons->addWidget(close);
    column->addLayout(buttons);
    // `reject()` leaves `_result` unset, so this way out reports no created workspace.
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    return alert;
}

// Has no button on purpose of its state: it is shown while an operation runs, when closing is
// refused. It gives way when the operation ends.
QWidget *WorkspaceManager::_buildFinishing()
{
    auto *box = new QWidget(this);
    box->setObjectName(u"workspace-finishing"_s);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    auto *text = new QLabel(u"Finishing…"_s, box);
    text->setObjectName(u"workspace-finishing-text"_s);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    return box;
}

void WorkspaceManager::_storeChanged()
{
    // Refreshed here in any case, since `_render()` refreshes the pages just when the busy state
    // has changed.
    for (WorkspaceManagerPage *page : _pageWidgets)
        page->refresh();
    _render();
}

// Can run at any time and as often as needed: it reads the store and the data afresh and keeps
// nothing but the last shape and the last busy state.
void WorkspaceManager::_render()
{
    const GitWorkspace *store = _inputs.store;
    const bool exists = store && store->workspaces().contains(_inputs.workspaceId);
    // When this dialog removes its own workspace, the store can lose it while busy is still true;
    // that shows the finishing message, not the one about another window. The same loss while idle
    // shows the removed message. A missing store counts as a missing workspace.
    const Shape next = exists ? Shape::settings : data().busy ? Shape::finishing : Shape::removed;
    if (next != _shape) {
        _shape = next;
        _shapes->setCurrentWidget(_shape == Shape::settings  ? _settings
                                  : _shape == Shape::removed ? _removed
                                                             : _finishing);
        _fit();
    }
    _renderHeader();
    if (_pageSwitch->value() != data().page)
        _pageSwitch->setValue(data().page);
    _pages->setCurrentIndex(int(data().page));
    _edge->setBusy(data().busy);
    _renderBanner();
    // Remembers the busy state the pages were last refreshed for, so a page switch or a new notice
    // does not refresh them again.
    if (_pagesBusy != data().busy) {
        _pagesBusy = data().busy;
        for (WorkspaceManagerPage *page : _pageWidgets)
            page->refresh();
    }
}

void WorkspaceManager::_renderHeader()
{
    const GitWorkspace *store = _inputs.store;
    const WorkspaceProfile *ws = store ? store->workspaces().find(_inputs.workspaceId) : nullptr;
    // If the workspace is gone the old glyph and name stay; the settings frame is then not the
    // shape on display.
    if (ws) {
        _glyph->setPixmap(glyphPixmap(AppIcon::workspace, QColor::fromRgba(ws->color), 20, devicePixelRatioF()));
        _name->setText(ws->name);
    }
    const AppThemeRef theme = appThemeOf(this);
    const bool idle = !data().busy;
    // The icons are made anew at each render, because their colours are fixed in when they are
    // created.
    _rename->setIcon(appIcon(AppIcon::edit, theme->look.secondaryText));
    _newWide->setIcon(appIcon(AppIcon::add, theme->color(SchemeRole::primary)));
    _newNarrow->setIcon(appIcon(AppIcon::add, theme->look.secondaryText));
    _close->setIcon(appIcon(AppIcon::close, theme->look.secondaryText));
    _newWide->setVisible(_wide);
    _newNarrow->setVisible(!_wide);
    for (QWidget *button : std::initializer_list<QWidget *>{_rename, _newWide, _newNarrow, _close})
        button->setEnabled(idle);
}

void WorkspaceManager::_renderBanner()
{
    const WorkspaceManagerData &d = data();
    // With neither text there is nothing to show. If both are set, the error wins and the notice
    // stays hidden behind it.
    if (!d.error && !d.notice) {
        _banner->hide();
        return;
    }
    const AppThemeRef theme = appThemeOf(this);
    if (d.error) {
        const QColor ink = theme->color(SchemeRole::error);
        _bannerGlyph->setPixmap(glyphPixmap(AppIcon::error, ink, 18, devicePixelRatioF()));
        // The object name follows the content, so the same label can be found as an error or as a
        // notice.
        _bannerText->setObjectName(u"workspace-error"_s);
        _bannerText->setText(*d.error);
        setTextInk(_bannerText, ink);
        _retry->setVisible(bool(d.retryAction));
        _retry->setEnabled(!d.busy);
    } else {
        const QColor ink = theme->look.secondaryText;
        _bannerGlyph->setPixmap(glyphPixmap(AppIcon::info, ink, 18, devicePixelRatioF()));
        _bannerText->setObjectName(u"workspace-notice"_s);
        _bannerText->setText(*d.notice);
        setTextInk(_bannerText, ink);
        _retry->hide();
    }
    _dismiss->setIcon(appIcon(AppIcon::close, theme->look.secondaryText));
    _banner->show();
    _banner->raise();
    // Placed after the text is set, because the wrapped text decides the height.
    _placeBanner();
}

void WorkspaceManager::_placeBanner()
{
    // The resize filter is installed before the banner is created, so this can be asked for while
    // the frame is still being built.
    if (!_banner || !_pageArea)
        return;
    const int width = std::max(0, _pageArea->width() - 2 * bannerSide);
    const int height = _banner->layout()->hasHeightForWidth() ? _banner->layout()->heightForWidth(width)
                                                              : _banner->sizeHint().height();
    // In an area of 600 by 400 a banner 48 high gets x 16, y 400 - 12 - 48 = 340 and width 568. A
    // banner taller than the area starts at 0, so its beginning stays visible.
    _banner->setGeometry(bannerSide, std::max(0, _pageArea->height() - bannerBottom - height), width, height);
}

// ---- actions ----

QCoro::Task<> WorkspaceManager::_run(QPointer<WorkspaceManager> self, Action action)
{
    // A second operation is dropped without a message, not queued. Nothing is awaited between this
    // check and setting busy below, so two calls cannot both pass.
    if (!self || self->data().busy)
        co_return;
    // One update sets busy and clears the last outcome, so an old error or its retry is not shown
    // beside the new operation.
    self->_set(self->data().withBusy(true).withError(std::nullopt).withNotice(std::nullopt).withRetryAction(nullptr));
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(action);
    // The action is a by-value parameter and lives in this coroutine's frame, so it is still there
    // after the wait, both for the call and for the retry below.
    const std::optional<QString> failure = co_await guarded;
    // Ends here when the action has closed the dialog, as `_create()` and `_remove()` do on
    // success.
    if (!self || !self->_live())
        co_return;
    // Starts from the data as it is now, not from a copy made before the wait, so a page chosen
    // meanwhile and the notice set by `_import()` or `_export()` are kept.
    WorkspaceManagerData next = self->data().withBusy(false);
    // The failed action is kept whole with the values it captured, so Retry repeats it without
    // asking the user again.
    if (failure)
        next = next.withError(*failure).withRetryAction(std::make_shared<const Action>(action));
    self->_set(std::move(next));
}

QCoro::Task<> WorkspaceManager::editWorkspace(bool create) { return _edit(QPointer<WorkspaceManager>(this), create); }

QCoro::Task<> WorkspaceManager::_edit(QPointer<WorkspaceManager> self, bool create)
{
    if (!self || self->data().busy || !self->_inputs.store)
        co_return;
    QString name;
    quint32 color = newWorkspaceColor;
    if (!create) {
        const WorkspaceProfile *ws = self->_inputs.store->workspaces().find(self->_inputs.workspaceId);
        if (!ws)
            co_return;
        // Copied out before the dialog is awaited: the profile pointer leads into the store's
        // list, which may change during the wait.
        name = ws->name;
        color = ws->color;
    }
    QCoro::Task<std::optional<WorkspaceNameChoice>> asking = askWorkspaceName(self.data(), name, color, create);
    const std::optional<WorkspaceNameChoice> choice = co_await asking;
    // No choice means the name dialog was cancelled. Busy is not set while it is open; `run()`
    // sets it, and drops the change if another operation has started meanwhile.
    if (!choice || !self || !self->_live())
        co_return;
    const QPointer<GitWorkspace> store = self->_inputs.store;
    const QString chosenName = choice->name;
    const quint32 chosenColor = choice->color;
    if (create) {
        // The lambda is not a coroutine itself: it passes copies of its captures to a static one.
        // The running task therefore does not depend on the lambda, which may be copied or dropped
        // along with the retry action.
        self->run([self, store, chosenName, chosenColor] { return _create(self, store, chosenName, chosenColor); });
    } else {
        const QString id = self->_inputs.workspaceId;
        self->run([store, id, chosenName, chosenColor] { return _update(store, id, chosenName, chosenColor); });
    }
}

QCoro::Task<> WorkspaceManager::_create(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store, QString name,
                                        quint32 color)
{
    GitWorkspace &settings = requireOwner(store);
    QCoro::Task<WorkspaceProfile> creating = settings.createWorkspace(name, color);
    const WorkspaceProfile made = co_await creating;
    // The workspace exists in the store whether or not the dialog is still open; just the closing
    // with its id depends on the dialog.
    if (self && self->_live())
        self->_finish(made.id);
}

QCoro::Task<> WorkspaceManager::_update(QPointer<GitWorkspace> store, QString workspaceId, QString name, quint32 color)
{
    GitWorkspace &settings = requireOwner(store);
    QCoro::Task<> updating = settings.updateWorkspace(workspaceId, name, color);
    // Needs no pointer to the dialog: when this ends, `_run()` clears busy, and the render that
    // follows reads the name and colour from the store again.
    co_await updating;
}

QCoro::Task<> WorkspaceManager::deleteWorkspace() { return _delete(QPointer<WorkspaceManager>(this)); }

QCoro::Task<> WorkspaceManager::_delete(QPointer<WorkspaceManager> self)
{
    if (!self || self->data().busy || !self->_inputs.store)
        co_return;
    const WorkspaceProfile *ws = self->_inputs.store->workspaces().find(self->_inputs.workspaceId);
    if (!ws)
        co_return;
    ConfirmOptions options;
    options.message = removeMessage;
    options.confirmKey = u"confirm-remove-workspace"_s;
    QCoro::Task<bool> asking =
        confirmAction(self.data(), u"Remove "_s + ws->name + u"?"_s, u"Remove workspace"_s, true, options);
    const bool confirmed = co_await asking;
    if (!confirmed || !self || !self->_live())
        co_return;
    const QPointer<GitWorkspace> store = self->_inputs.store;
    const QString id = self->_inputs.workspaceId;
    self->run([self, store, id] { return _remove(self, store, id); });
}

QCoro::Task<> WorkspaceManager::_remove(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store,
                                        QString workspaceId)
{
    GitWorkspace &settings = requireOwner(store);
    QCoro::Task<> removing = settings.removeWorkspace(workspaceId);
    co_await removing;
    // Closes without an id, so the caller does not take the removal for a newly created workspace.
    if (self && self->_live())
        self->_finish(std::nullopt);
}

QCoro::Task<> WorkspaceManager::importMetadata()
{
    QPointer<WorkspaceManager> self(this);
    const QPointer<GitWorkspace> store = _inputs.store;
    const WorkspaceOpenPicker pick = _inputs.pickOpen;
    // Returns the task of `_run()`, so a caller may await it. Store and picker are captured by
    // value, and a retry asks for the file again.
    return _run(self, [self, store, pick] { return _import(self, store, pick); });
}

QCoro::Task<> WorkspaceManager::_import(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store,
                                        WorkspaceOpenPicker pick)
{
    if (!pick)
        co_return;
    QCoro::Task<std::optional<QString>> asking = pick();
    const std::optional<QString> path = co_await asking;
    // A cancelled file panel is a normal end, so `_run()` clears busy and shows no error. The
    // dialog counts as busy while the panel is open.
    if (!path)
        co_return;
    // Reading and decoding happen off the interface thread, with the path passed by value.
    QFuture<BackgroundOutcome<QString>> reading = startInBackground(&readWorkspaceExport, *path);
    BackgroundOutcome<QString> outcome = co_await reading;
    const QString text = outcome.take();
    // Looked up after the waits, because the store may have gone while the panel was open or the
    // file was being read.
    GitWorkspace &settings = requireOwner(store);
    QCoro::Task<WorkspaceImportSummary> importing = settings.importMetadata(text);
    const WorkspaceImportSummary summary = co_await importing;
    // Set while the dialog is still busy; `_run()` builds its final state on top of this and so
    // keeps the notice.
    if (self && self->_live())
        self->_set(self->data().withNotice(summary.describe()));
}

QCoro::Task<> WorkspaceManager::exportMetadata()
{
    QPointer<WorkspaceManager> self(this);
    const QPointer<GitWorkspace> store = _inputs.store;
    const WorkspaceSavePicker pick = _inputs.pickSave;
    return _run(self, [self, store, pick] { return _export(self, store, pick); });
}

QCoro::Task<> WorkspaceManager::_export(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store,
                                        WorkspaceSavePicker pick)
{
    if (!pick)
        co_return;
    QCoro::Task<std::optional<QString>> asking = pick(exportName.toString());
    const std::optional<QString> path = co_await asking;
    if (!path)
        co_return;
    const GitWorkspace &settings = requireOwner(store);
    // Counted in the same stretch as the text is produced, with no wait between them, so the
    // notice gives the number that was exported even if the store changes during the write.
    const qsizetype count = settings.workspaces().size();
    QFuture<BackgroundOutcome<bool>> writing =
        startInBackground(&writeWorkspaceExport, *path, settings.exportMetadata().toUtf8());
    BackgroundOutcome<bool> outcome = co_await writing;
    outcome.take();
    if (self && self->_live())
        self->_set(self->data().withNotice(exportNotice(count, *path)));
}

// ---- opening ----

QCoro::Task<std::optional<QString>> showWorkspaceManager(QWidget *parent, WorkspaceManagerInputs inputs)
{
    // The parent owns the dialog and may destroy it while it is open, so it is held by a guarded
    // pointer and checked again after the wait. A dialog destroyed that way gives an empty result.
    QPointer<WorkspaceManager> dialog = new WorkspaceManager(std::move(inputs), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await finished;
    std::optional<QString> result;
    if (dialog) {
        result = dialog->createdWorkspace();
        // Deleted later because this code can be running inside the dialog's own finished signal,
        // where deleting it at once would pull the object from under its caller.
        dialog->deleteLater();
    }
    co_return result;
}

WorkspaceSavePicker workspaceExportPicker()
{
    // Captures nothing, so the picker can be copied into the inputs and called at any later time.
    // The promise that the file is readable only by the user rests on the 0600 mode in
    // `writeWorkspaceExport()`; the two must change together.
    return [](QString suggestedName) {
        return pickJsonSaveFile(std::move(suggestedName),
                                u"The export is plain JSON with your workspaces, projects and account profiles: "
                                u"logins, hosts, e-mail addresses and SSH key paths, but no tokens. It is saved "
                                u"readable only by you."_s);
    };
}

WorkspaceOpenPicker workspaceImportPicker()
{
    return [] { return pickJsonFile(); };
}

}  // namespace quorl
