/*
 * Shows a repository's CI pipelines in one panel, which swaps between a connect form and, once the
 * controller has an identity, a header with filters above the runs and the picked run's details.
 * The constructor builds the lasting widgets; from then on user input goes to the bloc or to the
 * page's saved sizes, and buildFeature writes the resulting state back into the widgets. Layout
 * that depends on the panel's width is decided during that render, so a new width or a dragged
 * divider just requests another one. Dialogs and the browser are reached through hooks, which get
 * defaults where the caller gave none.
 */
#include "features/pipelines/presentation/pipelines_panel.h"

#include "app/page/window_bloc.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/pipelines/presentation/ci_run_details.h"
#include "features/pipelines/presentation/ci_run_views.h"
#include "features/pipelines/presentation/ci_view_elements.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/panel_divider.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Panel widths in pixels. From 850 the runs and the details stand side by side, from 650 the
// header has room for its read-only label, and from 520 the host and project fields share a row.
constexpr int wideThreshold = 850;
constexpr int readOnlyThreshold = 650;
constexpr int sideBySideForm = 520;
// Bounds for the runs list in the wide layout. They are doubles because the divider and the saved
// size work in fractions of a pixel.
constexpr double runsMin = 220;
constexpr double runsDefault = 260;

// The icon gets its colour once, from the parent's theme at this moment. After a theme change
// _applyInks colours the refresh and connections icons again, while _renderHeader does so for the
// filter and live icons, whose colour also shows their state.
QToolButton *headerButton(const QString &key, AppIcon icon, const QString &tooltip, QWidget *parent)
{
    auto *button = flatIconButton(tooltip, parent);
    button->setObjectName(key);
    button->setIcon(appIcon(icon, appThemeOf(parent)->look.secondaryText));
    return button;
}

// Rendering writes the bloc's text back after edits, and QLineEdit::setText moves the cursor to
// the end and drops the undo history. Skipping equal text keeps the caret in place for someone
// typing in the middle of a field.
void setIfDifferent(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// The names are indexed by the enum's numeric value, so their order has to follow CiField, and a
// new field needs its name at the matching place.
QString fieldKey(CiField field)
{
    static const char *names[] = {"ci-host", "ci-project", "ci-ref", "ci-sha", "ci-actor", "ci-event", "ci-workflow"};
    return QString::fromLatin1(names[static_cast<int>(field)]);
}

// An applied filter: its text, cut with an ellipsis, and a delete glyph unless removal is off.
class CiFilterChip : public QWidget {
public:
    // An empty remove function gives a chip without a button, which is how chips are shown while
    // the controller is busy.
    CiFilterChip(const QString &text, std::function<void()> remove, QWidget *parent) : QWidget(parent)
    {
        const AppThemeRef theme = appThemeOf(parent);
        auto *row = new QHBoxLayout(this);
        // The right margin shrinks from 10 to 4 when the delete button stands there. This must be
        // read before remove is moved into the connection below.
        row->setContentsMargins(10, 2, remove ? 4 : 10, 2);
        row->setSpacing(2);
        _label = new ElidedLabel(text, this);
        _label->setObjectName(u"ci-chip-text"_s);
        row->addWidget(_label, 1);
        if (remove) {
            auto *button = flatIconButton(u"Remove filter"_s, this);
            button->setObjectName(u"ci-chip-remove"_s);
            button->setIcon(appIcon(AppIcon::close, theme->look.secondaryText));
            button->setIconSize(QSize(14, 14));
            button->setFixedSize(20, 20);
            connect(button, &QToolButton::clicked, this, std::move(remove));
            row->addWidget(button);
        }
        // Maximum lets the chip shrink below its size hint but not grow past it, so a short filter
        // stays compact and a long one gives way and is elided.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    ElidedLabel *label() const { return _label; }

protected:
    // The theme is looked up at paint time, so the outline follows a theme change without being
    // set again.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppThemeRef theme = appThemeOf(this);
        painter.setPen(theme->color(SchemeRole::outlineVariant));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the one-pixel pen on whole pixels and keeps the outline
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    ElidedLabel *_label = nullptr;
};

}  // namespace

// The runs get at most 32% of the panel, and never less than 220 or more than 360. A panel of 1000
// gives a limit of 320, so a saved 400 shows as 320 and a saved 100 as 220. At 600 the share would
// be 192, but the limit is lifted to 220, which keeps the upper bound of the second clamp from
// falling below its lower one.
double PipelinesPanel::runsWidth(double panelWidth, double saved)
{
    const double limit = std::clamp(0.32 * panelWidth, runsMin, 360.0);
    return std::clamp(saved, runsMin, limit);
}

// The order matters: the hooks are completed before createFeatureBloc passes them on, the line
// edits exist before _buildHeader and _buildSetup place them, and _applyInks comes last because it
// touches widgets from both builders.
PipelinesPanel::PipelinesPanel(WindowBloc &page, PipelinesPanelHooks hooks, QWidget *parent)
    : FeatureViewState<PipelinesPanelData>(parent), _page(&page), _hooks(std::move(hooks))
{
    setObjectName(u"ci-panel"_s);
    if (!_hooks.connect) {
        // The hook can be called after the panel or the page has gone, so both are held weakly and
        // checked when it runs.
        QPointer<PipelinesPanel> self(this);
        QPointer<WindowBloc> pageRef(&page);
        _hooks.connect = [self, pageRef](CiRemote remote, std::optional<AccountProfile> chosen,
                                         CiReaderFactory factory) -> QCoro::Task<std::optional<AccountProfile>> {
            // With nothing to connect from, the answer is the same as for a cancelled dialog: no
            // profile.
            if (!self || !pageRef || !pageRef->workspace())
                co_return std::nullopt;
            ConnectDialogInputs inputs;
            inputs.connection = workspaceConnectionInputs(*pageRef->workspace(), pageRef->context().workspaceId,
                                                          std::move(remote), std::move(chosen), std::move(factory));
            inputs.openBrowser = desktopBrowserOpener();
            auto *dialog = new ConnectDialog(std::move(inputs), self);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // The dialog deletes itself on closing, so its future is taken beforehand and kept in
            // the coroutine. After the await neither the dialog nor the lambda's captures are
            // touched.
            const Future<std::optional<AccountProfile>> result = dialog->result();
            dialog->open();
            co_return co_await result;
        };
    }
    if (!_hooks.openBrowser)
        _hooks.openBrowser = desktopBrowserOpener();
    if (!_hooks.confirm) {
        QPointer<PipelinesPanel> self(this);
        _hooks.confirm = [self](QString title, QString message) -> QCoro::Task<bool> {
            // A panel that has gone counts as a refusal, so no token is removed without an answer.
            if (!self)
                co_return false;
            co_return co_await confirmAction(self, std::move(title), u"Remove token"_s, true,
                                             ConfirmOptions{.message = std::move(message), .confirmKey = u"confirm-remove-token"_s});
        };
    }

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // One line edit per CiField value, stored at that value's index. They start as children of the
    // panel and move to their own boxes when the builders add them to layouts.
    for (int i = 0; i < ciFieldCount; ++i) {
        auto *edit = new QLineEdit(this);
        const auto field = static_cast<CiField>(i);
        edit->setObjectName(fieldKey(field));
        // textEdited fires for typing but not for setText, so the text that buildFeature writes
        // does not come back to the bloc as a user edit.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { bloc().setField(field, text); });
        // Return in the host or project field connects, and in a filter field it applies the
        // filters. The busy check is made here because a key press does not pass through the
        // disabled buttons.
        connect(edit, &QLineEdit::returnPressed, this, [this, field] {
            if (field == CiField::host || field == CiField::project)
                _enter();
            else if (!bloc().ci().busy)
                detach(bloc().applyFilters());
        });
        _fields[i] = edit;
    }
    _buildHeader();
    root->addWidget(_header);
    _headerLine = new QWidget(this);
    _headerLine->setObjectName(u"ci-header-line"_s);
    _headerLine->setFixedHeight(1);
    _headerLine->setAutoFillBackground(true);
    root->addWidget(_headerLine);
    _noticeScroll = new QScrollArea(this);
    _noticeScroll->setFrameShape(QFrame::NoFrame);
    _noticeScroll->setWidgetResizable(true);
    // A long message scrolls within 94 pixels instead of pushing the runs down.
    _noticeScroll->setMaximumHeight(94);
    _notice = new QLabel(_noticeScroll);
    _notice->setObjectName(u"ci-notice"_s);
    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _notice->setWordWrap(true);
    _notice->setContentsMargins(12, 6, 12, 6);
    _noticeScroll->setWidget(_notice);
    root->addWidget(_noticeScroll);

    _body = new QStackedWidget(this);
    // The stack is handed to the progress edge, and it is the edge that takes the remaining height
    // of the panel.
    _edge = new ProgressEdge(_body, false, this);
    root->addWidget(_edge, 1);
    _buildSetup();
    _buildRuns();
    _body->addWidget(_setupScroll);
    _body->addWidget(_connected);
    _applyInks();
}

// Sets the colours that were copied from the theme into palettes and icons and so would not follow
// a theme change by themselves. The constructor calls it once and changeEvent repeats it.
void PipelinesPanel::_applyInks()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = theme->look.secondaryText;
    QPalette line = _headerLine->palette();
    line.setColor(QPalette::Window, theme->color(SchemeRole::outlineVariant));
    _headerLine->setPalette(line);
    _setupGlyph->setPixmap(appIcon(AppIcon::rocket, theme->color(SchemeRole::primary)).pixmap(28, 28));
    for (QLabel *label : {_setupSubtitle, _setupNote, _providerName, _readOnly, _githubNote})
        setTextInk(label, secondary);
    _remotesButton->setIcon(appIcon(AppIcon::source, secondary));
    _refreshButton->setIcon(appIcon(AppIcon::refresh, secondary));
    _connectionsButton->setIcon(appIcon(AppIcon::settings, secondary));
    QPalette danger = _removeToken->palette();
    danger.setColor(QPalette::ButtonText, theme->color(SchemeRole::error));
    _removeToken->setPalette(danger);
    // The message label fills its own background, so the Window role of its palette is the colour
    // of the box around the text.
    QPalette inset = _setupMessage->palette();
    inset.setColor(QPalette::Window, toQColor(theme->tokens().insetColor()));
    _setupMessage->setPalette(inset);
}

void PipelinesPanel::changeEvent(QEvent *event)
{
    FeatureViewState<PipelinesPanelData>::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        // A new theme: the inks set once are set again and the rebuilt pieces are built anew.
        _applyInks();
        // An empty list never equals the five-part key that _renderHeader compares, so the next
        // header render builds the chips again with icons in the new colours.
        _chipsShown.clear();
        requestRender();
    }
}

// The bloc is shut down here, while the panel's own members still exist. A panel that never got
// its bloc skips the step.
PipelinesPanel::~PipelinesPanel()
{
    if (hasFeature())
        bloc().shutDown();
}

// Resolving starts from the event loop, after this function has returned and the bloc has an
// owner. With the bloc as the context object, Qt drops the queued call if the bloc is destroyed
// first.
std::unique_ptr<PipelinesPanel::Bloc> PipelinesPanel::createFeatureBloc()
{
    auto made = std::make_unique<PipelinesPanelBloc>(_page.data(), _hooks);
    PipelinesPanelBloc *holder = made.get();
    QMetaObject::invokeMethod(holder, [holder] { detach(holder->resolve()); }, Qt::QueuedConnection);
    return made;
}

// Shared by the connect button and Return in the host and project fields. It tests the same two
// conditions that disable the button, since Return would otherwise start a second attempt while
// one is running or the remote is still being resolved.
void PipelinesPanel::_enter()
{
    if (!bloc().ci().busy && !bloc().value().resolving)
        detach(bloc().connectAccount());
}

// Builds the form's fixed structure. Texts that name the provider, the account choices and the
// enabled states are left to _renderSetup, because they change with the bloc's data.
void PipelinesPanel::_buildSetup()
{
    const AppThemeRef theme = appThemeOf(this);
    _setupScroll = new QScrollArea(_body);
    _setupScroll->setFrameShape(QFrame::NoFrame);
    _setupScroll->setWidgetResizable(true);
    auto *holder = new QWidget(_setupScroll);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(16, 20, 16, 20);
    _card = new QWidget(holder);
    _card->setObjectName(u"ci-connect-card"_s);
    _card->setMaximumWidth(560);
    centre->addWidget(_card, 1, Qt::AlignTop);
    auto *column = new QVBoxLayout(_card);
    column->setSpacing(10);

    _setupGlyph = new QLabel(_card);
    column->addWidget(_setupGlyph);
    _setupTitle = new QLabel(_card);
    _setupTitle->setObjectName(u"ci-connect-heading"_s);
    _setupTitle->setFont(theme->text.titleLarge);
    _setupTitle->setWordWrap(true);
    column->addWidget(_setupTitle);
    _setupSubtitle = new QLabel(_card);
    column->addWidget(_setupSubtitle);

    auto *providerRow = new QHBoxLayout;
    _provider = new AppSegmented<CiProvider>(
        CiProvider::gitlab,
        {{CiProvider::gitlab, u"GitLab"_s, std::nullopt, u"ci-provider-gitlab"_s, std::nullopt},
         {CiProvider::github, u"GitHub"_s, std::nullopt, u"ci-provider-github"_s, std::nullopt}},
        _card);
    // The choice goes to the bloc, and _renderSetup then sets the control from data.provider, so
    // the bloc's data decides what is shown.
    _provider->connectChangeRequested(this, [this](const CiProvider &provider) { bloc().switchProvider(provider); });
    _provider->setObjectName(u"ci-provider"_s);
    providerRow->addWidget(new LabeledField(u"Provider"_s, _provider, false, _card));
    providerRow->addStretch(1);
    // The menu lists the remotes read when it opens.
    _remotesButton = new AppMenuButton<int>(
        [this] {
            std::vector<AppMenuEntry<int>> entries{AppMenuHeader{u"Git remotes"_s}};
            const QList<CiNamedRemote> &remotes = bloc().value().remotes;
            // The entry's value is the remote's position in the bloc's list, which is what
            // pickRemote takes.
            for (int i = 0; i < remotes.size(); ++i) {
                // The scheme is cut from a copy of the host so that the detail reads as host,
                // slash, project; the remote itself is unchanged.
                QString host = remotes[i].remote.host;
                host.remove(u"https://"_s);
                entries.push_back(AppMenuItem<int>{.value = i,
                                                   .label = remotes[i].name,
                                                   .icon = AppIcon::rocket,
                                                   .detail = host + u'/' + remotes[i].remote.project,
                                                   .key = u"ci-remote-"_s + remotes[i].name});
            }
            return entries;
        },
        [this](const int &index) { bloc().pickRemote(index); }, _card, AppMenuAlign::end);
    _remotesButton->setObjectName(u"ci-remotes"_s);
    setAppTooltip(_remotesButton, u"Fill in from a Git remote"_s);
    _remotesButton->setText(u"Git remotes"_s);
    _remotesButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    providerRow->addWidget(_remotesButton, 0, Qt::AlignBottom);
    column->addLayout(providerRow);

    // Label and field are wrapped in one box, so that _renderSetup can move them together between
    // the row and the column.
    _hostBox = new QWidget(_card);
    auto *hostColumn = new QVBoxLayout(_hostBox);
    hostColumn->setContentsMargins(0, 0, 0, 0);
    _hostLabel = new QLabel(_hostBox);
    hostColumn->addWidget(_hostLabel);
    hostColumn->addWidget(_field(CiField::host));
    _projectBox = new QWidget(_card);
    auto *projectColumn = new QVBoxLayout(_projectBox);
    projectColumn->setContentsMargins(0, 0, 0, 0);
    _projectLabel = new QLabel(_projectBox);
    projectColumn->addWidget(_projectLabel);
    projectColumn->addWidget(_field(CiField::project));
    // Both layouts stay in the card for good and one of them is empty at a time. The boxes start
    // in the row, and the first render at a width below 520 moves them to the column.
    _formRow = new QHBoxLayout;
    _formColumn = new QVBoxLayout;
    column->addLayout(_formRow);
    column->addLayout(_formColumn);
    _formRow->addWidget(_hostBox, 1);
    _formRow->addWidget(_projectBox, 1);

    auto *connectRow = new QHBoxLayout;
    _connection = new AppSelect<QString>(_card);
    _connection->setObjectName(u"ci-connection"_s);
    // An empty id arrives here when the entry for a new connection is picked.
    _connection->connectChangeRequested(this, [this](const QString &id) { detach(bloc().choose(id)); });
    connectRow->addWidget(new LabeledField(u"Connection"_s, _connection, true, _card), 1);
    _connect = new QPushButton(_card);
    _connect->setObjectName(u"ci-connect"_s);
    _connect->setDefault(true);
    connect(_connect, &QPushButton::clicked, this, [this] { _enter(); });
    connectRow->addWidget(_connect, 0, Qt::AlignBottom);
    column->addLayout(connectRow);

    _savedRow = new QWidget(_card);
    auto *savedRow = new QHBoxLayout(_savedRow);
    savedRow->setContentsMargins(0, 0, 0, 0);
    _verify = new QPushButton(u"Verify saved connection"_s, _savedRow);
    _verify->setObjectName(u"verify-saved-connection"_s);
    _verify->setFlat(true);
    connect(_verify, &QPushButton::clicked, this, [this] { detach(bloc().bindChosen()); });
    savedRow->addWidget(_verify);
    _removeToken = new QPushButton(u"Remove saved token…"_s, _savedRow);
    _removeToken->setObjectName(u"remove-saved-token"_s);
    _removeToken->setFlat(true);
    // Flat and destructive: the style draws the label in the palette's button text, the error colour.
    _removeToken->setProperty("destructive", true);
    connect(_removeToken, &QPushButton::clicked, this, [this] { detach(bloc().removeToken()); });
    savedRow->addWidget(_removeToken);
    savedRow->addStretch(1);
    column->addWidget(_savedRow);

    _setupMessage = new QLabel(_card);
    _setupMessage->setObjectName(u"ci-setup-message"_s);
    _setupMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _setupMessage->setWordWrap(true);
    _setupMessage->setMargin(10);
    _setupMessage->setAutoFillBackground(true);
    column->addWidget(_setupMessage);

    _setupNote = new QLabel(u"CI connections, Git identity and installed provider-app logins are separate."_s, _card);
    _setupNote->setWordWrap(true);
    column->addWidget(_setupNote);
    column->addStretch(1);
    _setupScroll->setWidget(holder);
}

// Places the filter line edits from CiField::ref onwards; the host and project edits belong to the
// setup form. The constructor must have created them before this runs.
void PipelinesPanel::_buildHeader()
{
    const AppThemeRef theme = appThemeOf(this);
    auto *headerFrame = new QFrame(this);
    headerFrame->setFrameShape(QFrame::NoFrame);
    _header = headerFrame;
    _header->setObjectName(u"ci-header"_s);
    auto *column = new QVBoxLayout(_header);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    auto *first = new QHBoxLayout;
    auto *title = new QLabel(u"Pipelines"_s, _header);
    QFont titleFont = theme->text.bodyMedium;
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    first->addWidget(title);
    _providerName = new QLabel(_header);
    first->addWidget(_providerName);
    _readOnly = new QLabel(u"Read only"_s, _header);
    _readOnly->setObjectName(u"ci-read-only"_s);
    first->addWidget(_readOnly);
    first->addStretch(1);
    _filtersButton = headerButton(u"ci-filters"_s, AppIcon::filter, u"Filters"_s, _header);
    // The toggle is worked out from the bloc's state at the moment of the click, so the button
    // holds no state of its own.
    connect(_filtersButton, &QToolButton::clicked, this, [this] { bloc().setFiltersOpen(!bloc().value().filtersOpen); });
    _liveButton = headerButton(u"ci-live"_s, AppIcon::sync, u"Live updates on"_s, _header);
    connect(_liveButton, &QToolButton::clicked, this, [this] { bloc().ci().setLive(!bloc().ci().live); });
    _refreshButton = headerButton(u"ci-refresh"_s, AppIcon::refresh, u"Refresh pipelines"_s, _header);
    connect(_refreshButton, &QToolButton::clicked, this, [this] { detach(bloc().ci().refresh()); });
    _connectionsButton = headerButton(u"ci-connections"_s, AppIcon::settings, u"Connections"_s, _header);
    connect(_connectionsButton, &QToolButton::clicked, this, [this] { bloc().showConnections(); });
    for (QToolButton *button : {_filtersButton, _liveButton, _refreshButton, _connectionsButton})
        first->addWidget(button);
    column->addLayout(first);
    _identity = new ElidedLabel(QString(), _header);
    _identity->setObjectName(u"ci-identity"_s);
    column->addWidget(_identity);
    _chips = new QWidget(_header);
    _chips->setObjectName(u"ci-chips"_s);
    auto *chips = new QHBoxLayout(_chips);
    chips->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_chips);

    // The filter controls wrap onto further lines and scroll when taller than 190 px.
    _filterRow = new QScrollArea(_header);
    _filterRow->setObjectName(u"ci-filter-row"_s);
    auto *filterScroll = static_cast<QScrollArea *>(_filterRow);
    filterScroll->setFrameShape(QFrame::NoFrame);
    filterScroll->setWidgetResizable(true);
    filterScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *filterControls = new QWidget(filterScroll);
    _filterLines = new QVBoxLayout(filterControls);
    _filterLines->setContentsMargins(0, 0, 0, 0);
    _filterLines->setSpacing(8);
    // Indexed by CiField, like the edits. The two zeros stand for host and project, which the loop
    // skips; ref gets 180 and the next field 240.
    const int widths[] = {0, 0, 180, 240, 180, 230, 220};
    for (int i = static_cast<int>(CiField::ref); i < ciFieldCount; ++i) {
        auto *box = new QWidget(filterControls);
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        _filterLabels[i] = new QLabel(box);
        boxColumn->addWidget(_filterLabels[i]);
        boxColumn->addWidget(_fields[i]);
        box->setFixedWidth(widths[i]);
        // The order of insertion is the reading order: the fields, then status, the apply button
        // and the note. _flowFilters breaks lines but never reorders.
        _filterControls.push_back(box);
    }
    _statusFilter = new AppSelect<QString>(filterControls);
    _statusFilter->setObjectName(u"ci-status-filter"_s);
    _statusFilter->connectChangeRequested(this, [this](const QString &status) { bloc().setStatus(status); });
    auto *statusBox = new LabeledField(u"Status"_s, _statusFilter, false, filterControls);
    statusBox->setFixedWidth(160);
    _filterControls.push_back(statusBox);
    _apply = new QPushButton(u"Apply filters"_s, filterControls);
    _apply->setObjectName(u"ci-apply-filters"_s);
    connect(_apply, &QPushButton::clicked, this, [this] { detach(bloc().applyFilters()); });
    _filterControls.push_back(_apply);
    _githubNote = new QLabel(u"GitHub returns up to 1,000 runs for filtered searches."_s, filterControls);
    _filterControls.push_back(_githubNote);
    filterScroll->setWidget(filterControls);
    column->addWidget(_filterRow);
}

// Works in two passes: the first finds where lines break, the second rebuilds the rows from those
// breaks. With a width of 600 and controls hinting 180, 240 and 180, the first two reach 180 + 12
// + 240 = 432; the third would reach 624, so it opens a new line and the breaks are {2}.
void PipelinesPanel::_flowFilters(int width)
{
    // Greedy lines: a control goes on the next line when it does not fit beside the last one.
    constexpr int gap = 12;
    // Holds the index of the first control on each line after the first, so an empty list means a
    // single line.
    std::vector<int> breaks;
    int x = 0;
    for (std::size_t i = 0; i < _filterControls.size(); ++i) {
        QWidget *control = _filterControls[i];
        // isHidden tells whether the note itself was hidden. isVisible would also be false while a
        // parent is not shown yet, and the note would then be left out of the measuring by
        // mistake.
        if (control == _githubNote && _githubNote->isHidden())
            continue;
        const int w = control->sizeHint().width();
        // The test for x > 0 lets a control wider than the whole line stand alone on it, without
        // an empty line before it.
        if (x > 0 && x + gap + w > width) {
            breaks.push_back(int(i));
            x = 0;
        }
        x += (x > 0 ? gap : 0) + w;
    }
    // Resizing usually leaves the breaks as they were, and then the rows stay untouched. The count
    // check is for the first call, where a single line gives an empty list equal to the initial
    // one though no row exists yet.
    if (breaks == _filterBreaks && _filterLines->count() > 0)
        return;
    _filterBreaks = breaks;
    // takeAt passes ownership of the layout items to this loop. Deleting an item frees only the
    // layout's record of a control; the control stays a child of the scroll area's content and is
    // placed again below.
    while (QLayoutItem *line = _filterLines->takeAt(0)) {
        if (QLayout *row = line->layout())
            while (QLayoutItem *item = row->takeAt(0))
                delete item;
        delete line;
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(gap);
    _filterLines->addLayout(row);
    std::size_t next = 0;
    for (std::size_t i = 0; i < _filterControls.size(); ++i) {
        // A break index closes the current row with a stretch, which keeps its controls to the
        // left, and opens the next row before the control is added.
        if (next < breaks.size() && int(i) == breaks[next]) {
            row->addStretch(1);
            row = new QHBoxLayout;
            row->setSpacing(gap);
            _filterLines->addLayout(row);
            ++next;
        }
        QWidget *control = _filterControls[i];
        // The button and the note have no caption above them, so they are aligned to the bottom,
        // level with the inputs of the captioned controls.
        row->addWidget(control, 0, control == _apply || control == _githubNote ? Qt::AlignBottom : Qt::Alignment());
    }
    row->addStretch(1);
    // The layout is brought up to date first, so that the height read next belongs to the new rows
    // and not to the old ones.
    _filterLines->activate();
    const int tall = _filterLines->parentWidget()->sizeHint().height();
    // The scroll area fits its content up to the cap: rows 120 high give 122, while rows 240 high
    // give 190 and scroll.
    _filterRow->setFixedHeight(std::min(190, tall + 2));
}

// Creates the runs, the divider and the details side by side. The divider's range here is just a
// start; _renderRuns narrows it to the panel's width and hides the divider in the narrow layout.
void PipelinesPanel::_buildRuns()
{
    _connected = new QWidget(_body);
    auto *row = new QHBoxLayout(_connected);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _runsPane = new CiRunsPane(_connected);
    row->addWidget(_runsPane);
    PanelDividerOptions options;
    options.label = u"Pipeline runs width"_s;
    options.value = runsDefault;
    options.min = runsMin;
    options.max = 360;
    options.defaultValue = runsDefault;
    _divider = addPanelDivider(row, u"ci-runs-divider"_s, options, _connected);
    // Dragging does not resize the list directly. The value is saved with the page, and the
    // requested render applies it through runsWidth, so a narrow panel limits the width shown
    // without overwriting the saved one.
    connect(_divider, &PanelDivider::changeRequested, this, [this](double value) {
        if (!_page)
            return;
        _page->sizes.ciRunsWidth = value;
        _page->markChanged();
        requestRender();
    });
    _details = new CiRunDetails(_page.data(), _connected);
    // The details take what the runs leave and never widen the panel.
    _details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    row->addWidget(_details, 1);
}

void PipelinesPanel::resizeEvent(QResizeEvent *event)
{
    FeatureViewState<PipelinesPanelData>::resizeEvent(event);
    // The width decides the layout switches, the chip limit and the filter lines. A change of
    // height alone is handled by the Qt layouts and needs no render.
    if (event->size().width() != event->oldSize().width())
        requestRender();
}

// Brings the widgets in line with the bloc. It may run any number of times, so it sets values
// outright and never relies on what an earlier render left.
void PipelinesPanel::buildFeature(const State &state)
{
    // Before there is data the widgets stay as they were.
    if (!state.data())
        return;
    const PipelinesPanelData &data = *state.data();
    PipelineController &ci = bloc().ci();
    const QString message = bloc().message();
    // Having an identity is what counts as connected. It chooses the page below and is what allows
    // _renderHeader to read the identity without a check.
    const bool connected = ci.identity.has_value();
    for (int i = 0; i < ciFieldCount; ++i) {
        setIfDifferent(_fields[i], data.fields[i]);
        _fields[i]->setEnabled(!ci.busy);
    }
    _header->setVisible(connected);
    _headerLine->setVisible(connected);
    // The one message has two places: this notice when connected, and the box in the form
    // otherwise.
    _noticeScroll->setVisible(connected && !message.isEmpty());
    _notice->setText(message);
    _edge->setBusy(ci.busy || data.resolving);
    // The cast gives both branches the common type QWidget that the conditional expression needs.
    _body->setCurrentWidget(connected ? static_cast<QWidget *>(_connected) : _setupScroll);
    if (connected) {
        _renderHeader(data);
        _renderRuns();
    } else {
        _renderSetup(data, message);
    }
}

// Called while there is no identity. Most controls follow the controller's busy flag; the connect
// button also waits until the remote is resolved.
void PipelinesPanel::_renderSetup(const PipelinesPanelData &data, const QString &message)
{
    PipelinesPanelBloc &holder = bloc();
    const bool busy = holder.ci().busy;
    const QString label = holder.providerLabel();
    _setupTitle->setText(u"Connect "_s + label + u" to see pipelines"_s);
    _setupSubtitle->setText(busy ? u"Checking account and project access…"_s
                                 : u"Runs, jobs and logs of this project, read only."_s);
    _provider->setValue(data.provider);
    _provider->setEnabled(!busy);

    _remotesButton->setVisible(!data.remotes.isEmpty());
    _remotesButton->setEnabled(!busy);

    _hostLabel->setText(label + u" HTTPS host"_s);
    _projectLabel->setText(data.provider == CiProvider::github ? u"Owner / repository"_s : u"Group / project"_s);
    const bool side = width() >= sideBySideForm;
    QLayout *want = side ? static_cast<QLayout *>(_formRow) : _formColumn;
    // The boxes move only when the wanted layout does not hold them yet, so the work is done on
    // crossing 520 pixels and not at each render. Both leave the old layout before they join the
    // new one, and host goes first to keep the order.
    if (_hostBox->parentWidget() && want->indexOf(_hostBox) < 0) {
        QLayout *from = side ? static_cast<QLayout *>(_formColumn) : _formRow;
        from->removeWidget(_hostBox);
        from->removeWidget(_projectBox);
        want->addWidget(_hostBox);
        want->addWidget(_projectBox);
    }

    std::vector<AppSelectOption<QString>> options;
    options.push_back({.value = QString(), .label = u"New connection"_s, .icon = AppIcon::add, .key = u"ci-connection-new"_s});
    // Tracks whether the chosen account is still among the saved ones. If it is not, the select
    // falls back to the empty value of the entry for a new connection instead of a value it does
    // not list.
    bool listed = false;
    for (const AccountProfile &account : holder.accounts()) {
        listed = listed || account.id == data.accountId;
        options.push_back({.value = account.id,
                           .label = account.label,
                           .icon = AppIcon::rocket,
                           .description = account.login.isEmpty() ? QString() : u"@"_s + account.login,
                           .key = u"ci-connection-"_s + account.id});
    }
    _connection->setOptions(std::move(options));
    _connection->setValue(listed ? data.accountId : QString());
    _connection->setEnabled(!busy);
    _connect->setText(u"Connect "_s + label);
    _connect->setEnabled(!busy && !data.resolving);
    _savedRow->setVisible(!data.accountId.isEmpty());
    _verify->setEnabled(!busy);
    _removeToken->setEnabled(!busy);
    _setupMessage->setVisible(!message.isEmpty());
    _setupMessage->setText(message);
}

// Requires an identity, which buildFeature has checked. The chips read the applied selection,
// while the filter controls below read the pending values in data, so the two can differ until the
// filters are applied.
void PipelinesPanel::_renderHeader(const PipelinesPanelData &data)
{
    PipelinesPanelBloc &holder = bloc();
    PipelineController &ci = holder.ci();
    const AppThemeRef theme = appThemeOf(this);
    const CiIdentity &identity = *ci.identity;
    _providerName->setText(holder.providerLabel());
    _readOnly->setVisible(width() >= readOnlyThreshold);
    setAppTooltip(_filtersButton, data.filtersOpen ? u"Hide filters"_s : u"Filters"_s);
    _filtersButton->setIcon(appIcon(AppIcon::filter, data.filtersOpen ? theme->color(SchemeRole::primary)
                                                                      : theme->look.secondaryText));
    setAppTooltip(_liveButton, ci.live ? u"Live updates on"_s : u"Live updates off"_s);
    _liveButton->setIcon(appIcon(AppIcon::sync, ci.live ? theme->color(SchemeRole::primary) : theme->look.secondaryText));
    _refreshButton->setEnabled(!ci.busy);
    _identity->setText(identity.projectPath + u" · @"_s + identity.login);
    setAppTooltip(_identity,
                  identity.host + u"\nProject #"_s + identity.projectId + u" · Account #"_s + identity.userId);

    // Chips show what was applied, not what the fields hold; they are rebuilt only when that changes.
    const CiSelection &applied = ci.selection;
    // Leaves 100 pixels of the panel free but never goes below 60: a panel of 500 allows chips of
    // 400, and one of 120 still allows 60.
    const int chipLimit = std::max(60, width() - 100);
    const QString statusLabel =
        applied.status.isEmpty() ? QString() : ciStatusOptionLabel(data.provider, applied.status);
    // The key holds what a chip's look or behaviour depends on. The busy flag is part of it
    // because busy chips have no delete button, so they must be rebuilt when the work starts and
    // when it ends.
    const QStringList chipsKey{applied.ref, applied.sha, statusLabel, QString::number(ci.busy),
                               QString::number(chipLimit)};
    if (chipsKey != _chipsShown) {
        _chipsShown = chipsKey;
        QLayout *chips = _chips->layout();
        clearLayoutLater(chips);
        auto chip = [&](const QString &key, const QString &text, const QString &tooltip, std::function<void()> remove) {
            // While busy, an empty function takes the place of the removal, and CiFilterChip then
            // leaves out its button.
            auto *made = new CiFilterChip(text, ci.busy ? std::function<void()>() : std::move(remove), _chips);
            made->setObjectName(key);
            made->setMaximumWidth(chipLimit);
            if (!tooltip.isEmpty())
                setAppTooltip(made->label(), tooltip);
            chips->addWidget(made);
        };
        if (!applied.ref.isEmpty())
            chip(u"ci-chip-ref"_s, u"Branch: "_s + applied.ref, applied.ref,
                 [this] { bloc().clearChip(CiField::ref); });
        if (!applied.sha.isEmpty())
            chip(u"ci-chip-sha"_s, u"SHA: "_s + applied.sha.left(10), QString(),
                 [this] { bloc().clearChip(CiField::sha); });
        if (!applied.status.isEmpty())
            chip(u"ci-chip-status"_s, statusLabel, QString(), [this] { bloc().clearStatusChip(); });
        static_cast<QHBoxLayout *>(chips)->addStretch(1);
    }
    _chips->setVisible(!applied.ref.isEmpty() || !applied.sha.isEmpty() || !applied.status.isEmpty());

    _filterRow->setVisible(data.filtersOpen);
    const bool github = data.provider == CiProvider::github;
    // Positions match CiField, so the first two entries are fillers that the loop below never
    // reads.
    const QString labels[] = {QString(), QString(), github ? u"Branch"_s : u"Branch / tag"_s, u"Exact commit SHA"_s,
                              u"Actor / username"_s,
                              github ? u"Event (push, pull_request…)"_s : u"Source (push, web, schedule…)"_s,
                              github ? u"Workflow ID / filename"_s : u"Pipeline name"_s};
    for (int i = static_cast<int>(CiField::ref); i < ciFieldCount; ++i)
        _filterLabels[i]->setText(labels[i]);
    std::vector<AppSelectOption<QString>> statuses;
    for (const CiStatusOption &option : ciStatusOptions(data.provider))
        statuses.push_back({.value = option.value, .label = option.label});
    _statusFilter->setOptions(std::move(statuses));
    _statusFilter->setValue(data.status);
    _apply->setEnabled(!ci.busy);
    // Must come before _flowFilters, which leaves a hidden note out when it measures the lines.
    _githubNote->setVisible(github);
    // The 24 pixels are the header's side margins of 12 each, so a panel of 900 flows its filters
    // into 876. Closed filters are not measured; opening them renders again and flows them then.
    if (data.filtersOpen)
        _flowFilters(std::max(200, width() - 24));
}

// Chooses between two layouts of the same widgets. Each branch sets visibility and width for both
// panes, so a panel can cross the threshold in either direction.
void PipelinesPanel::_renderRuns()
{
    PipelinesPanelBloc &holder = bloc();
    PipelineController &ci = holder.ci();
    const bool wide = width() >= wideThreshold;
    if (wide) {
        // Without a page there is no saved width, and the default of 260 is used.
        const double saved = _page ? _page->sizes.ciRunsWidth : runsDefault;
        const double shown = runsWidth(width(), saved);
        _runsPane->setFixedWidth(int(shown));
        // The upper bound repeats the limit in runsWidth, so the divider cannot be dragged past
        // what would be shown. At a width of 1000 both stop at 320; if one formula changes, the
        // other has to follow.
        _divider->setBounds(runsMin, std::clamp(0.32 * width(), runsMin, 360.0));
        _divider->setValue(shown);
        _runsPane->render(holder);
        _details->render(holder, false);
        _runsPane->show();
        _divider->show();
        _details->show();
        return;
    }
    // Narrow: the runs alone until a run is picked, then its details with a way back.
    _divider->hide();
    // Undoes the setFixedWidth of the wide layout, which had set both minimum and maximum.
    // Otherwise the list would keep its old width instead of filling the narrow panel.
    _runsPane->setMinimumWidth(0);
    _runsPane->setMaximumWidth(QWIDGETSIZE_MAX);
    _runsPane->setVisible(!ci.run);
    _details->setVisible(ci.run.has_value());
    // Only the pane on view is rendered; the other is brought up to date by the render that shows
    // it.
    if (ci.run)
        _details->render(holder, true);
    else
        _runsPane->render(holder);
}

}  // namespace quorl
