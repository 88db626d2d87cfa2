/*
 * Shows up to three stacked banners and redraws them from the value passed to render(). The
 * constructor builds the widgets once, and render() then sets their visibility, texts and colours.
 * Buttons for saving, drafts, review and dismissal only emit signals, leaving the work to the
 * owner, while the error details open in a dialog here. The full error text is kept apart from the
 * shortened label, for the dialog and errorText().
 */
#include "features/repository/presentation/page_banners.h"

#include "core/platform/text.h"
#include "features/git_workflow/presentation/pull_recovery_dialog.h"
#include "features/repository/presentation/page_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QFrame *banner(QWidget *parent, const QString &name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    // A plain child widget doesn't fill its background by default, so without this the Window
    // colour set by paintBanner() would not show.
    frame->setAutoFillBackground(true);
    return frame;
}

// The fill of a banner: the error container, the error colour when the theme has none.
void paintBanner(QFrame *banner, const AppThemeRef &theme)
{
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, theme->color(SchemeRole::errorContainer));
    palette.setColor(QPalette::WindowText, theme->color(SchemeRole::onErrorContainer));
    banner->setPalette(palette);
    // Labels get their ink one by one, beside the frame's palette. The search is recursive, so
    // labels in nested children are coloured too.
    for (QLabel *label : banner->findChildren<QLabel *>())
        setTextInk(label, theme->color(SchemeRole::onErrorContainer));
}

}  // namespace

PageBanners::PageBanners(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _saveBanner = banner(this, u"save-problem-banner"_s);
    auto *save = new QVBoxLayout(_saveBanner);
    save->setContentsMargins(12, 12, 12, 12);
    save->setSpacing(8);
    _saveText = new QLabel(_saveBanner);
    _saveText->setWordWrap(true);
    save->addWidget(_saveText);
    auto *saveButtons = new QHBoxLayout;
    saveButtons->setSpacing(8);
    auto *retry = new QPushButton(u"Retry saving"_s, _saveBanner);
    auto *copy = new QPushButton(u"Copy window drafts"_s, _saveBanner);
    // Signals are connected straight to signals, so a click reaches the owner with no handling
    // here.
    connect(retry, &QPushButton::clicked, this, &PageBanners::retrySavingRequested);
    connect(copy, &QPushButton::clicked, this, &PageBanners::copyDraftsRequested);
    saveButtons->addWidget(retry);
    saveButtons->addWidget(copy);
    saveButtons->addStretch(1);
    save->addLayout(saveButtons);
    // Hidden from the start, as is the error banner, so neither appears before a render() that
    // brings a problem.
    _saveBanner->hide();
    column->addWidget(_saveBanner);

    _pullNotice = new SavedPullNotice(this);
    column->addWidget(_pullNotice);

    _errorBanner = banner(this, u"error-banner"_s);
    auto *error = new QHBoxLayout(_errorBanner);
    error->setContentsMargins(10, 10, 10, 10);
    _errorText = new QLabel(_errorBanner);
    _errorText->setObjectName(u"error-line"_s);
    _errorText->setWordWrap(true);
    _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->addWidget(_errorText, 1);
    QToolButton *details = pageIconButton(AppIcon::info, u"Show error details"_s, _errorBanner);
    QToolButton *dismiss = pageIconButton(AppIcon::close, u"Dismiss error"_s, _errorBanner);
    connect(details, &QToolButton::clicked, this, [this] { _showDetails(); });
    // Dismissing doesn't hide the banner by itself: it goes away at the next render() whose value
    // has no error.
    connect(dismiss, &QToolButton::clicked, this, &PageBanners::dismissRequested);
    error->addWidget(details, 0, Qt::AlignTop);
    error->addWidget(dismiss, 0, Qt::AlignTop);
    _errorBanner->hide();
    column->addWidget(_errorBanner);
}

// isVisible() is also false while a parent is hidden, so the text then reads as empty even though
// _errorFull is set.
QString PageBanners::errorText() const { return _errorBanner->isVisible() ? _errorFull : QString(); }

void PageBanners::render(const PageBannersValue &value)
{
    // The theme is read at each call and the banner colours are set nowhere else, so a theme
    // change shows in them only after another render().
    const AppThemeRef theme = appThemeOf(this);
    _saveBanner->setVisible(value.saveProblem.has_value());
    if (value.saveProblem)
        _saveText->setText(withoutUrlUserInfo(*value.saveProblem));
    paintBanner(_saveBanner, theme);

    // Stays empty unless there is a repository and its pull can be reviewed; the notice then
    // receives no review action.
    std::function<void()> review;
    if (value.pullRepository && value.canReviewPull)
        review = [this] { Q_EMIT reviewPullRequested(); };
    // Without a repository the service is passed as null too, so the notice never gets a service
    // with no repository to use it on.
    _pullNotice->setInputs(value.pullRepository ? value.savedPull : nullptr, value.pullRepository, value.readCount,
                           std::move(review));

    // Filtered once, before it is stored, so the label, the details dialog and its clipboard copy
    // all work from the same text.
    _errorFull = value.error ? withoutUrlUserInfo(*value.error) : QString();
    _errorBanner->setVisible(value.error.has_value());
    // At most three lines in the banner; the details dialog holds the whole text.
    const QStringList lines = _errorFull.split(u'\n');
    // Counts line breaks, not wrapped rows: five lines become the first three with "…" after the
    // third, while three lines stay unchanged.
    _errorText->setText(lines.size() > 3 ? lines.mid(0, 3).join(u'\n') + u"…"_s : _errorFull);
    paintBanner(_errorBanner, theme);
    // paintBanner() reaches only the palette and labels, so the icons of the two tool buttons are
    // recoloured here to match.
    for (QToolButton *button : _errorBanner->findChildren<QToolButton *>())
        setPageIcon(button, theme->color(SchemeRole::onErrorContainer));
}

void PageBanners::_showDetails()
{
    auto *dialog = new QDialog(this);
    dialog->setWindowTitle(u"Operation details"_s);
    // Each opening makes a new dialog, which deletes itself on closing. As a child of the banners
    // it also goes when they are destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit(_errorFull, dialog);
    text->setReadOnly(true);
    text->setFixedSize(640, 360);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    auto *copy = new QPushButton(u"Copy details"_s, dialog);
    auto *close = new QPushButton(u"Close"_s, dialog);
    // The copy is captured by value because render() can replace _errorFull while the dialog is
    // open; the button then still copies the text the dialog was opened with.
    const QString full = _errorFull;
    connect(copy, &QPushButton::clicked, dialog, [full] { QGuiApplication::clipboard()->setText(full); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addStretch(1);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    column->addLayout(buttons);
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once instead of running a nested event loop, so the dialog must live on the heap.
    dialog->open();
}

}  // namespace quorl
