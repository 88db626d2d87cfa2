#include "features/workbench/presentation/commit_composer.h"
#include "shared/kit/custom_tooltip.h"

#include "features/workbench/presentation/change_list_model.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

QString filesWord(qsizetype count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

// One change, not interactive: its status letter, its path and a dot in its status colour.
class FileSummary : public QWidget {
public:
    FileSummary(GitChange change, QWidget *parent) : QWidget(parent), _change(std::move(change))
    {
        setFixedHeight(_change.oldPath ? 40 : 28);
        setAppTooltip(this, _change.displayPath());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppThemeRef theme = appThemeOf(this);
        paintChangeStatusBadge(painter, QRectF(0, 0, 18, height()), _change, *theme);
        paintChangePathLabel(painter, QRectF(24, 0, width() - 24 - 17, height()), _change, false, *theme);
        painter.setPen(Qt::NoPen);
        painter.setBrush(changeStatusColor(*theme, _change));
        painter.drawEllipse(QPointF(width() - 8, height() / 2.0), 4.5, 4.5);
    }

private:
    GitChange _change;
};

QLabel *composerLabel(QWidget *parent, QFont font)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

void CommitMessageText::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT changed();
}

CommitMessageParts CommitMessageParts::of(const QString &message)
{
    const qsizetype feed = message.indexOf(u'\n');
    if (feed < 0)
        return {message, QString()};
    QString description = message.mid(feed + 1);
    if (description.startsWith(u'\n'))
        description.remove(0, 1);
    return {message.left(feed), description};
}

QString CommitMessageParts::message() const
{
    return description.isEmpty() ? summary : summary + QStringLiteral("\n\n") + description;
}

CommitComposer::CommitComposer(CommitMessageText *message, CommitComposerInputs inputs, std::function<void()> commit,
                               std::function<void()> amend, QWidget *parent)
    : QWidget(parent),
      _message(message),
      _inputs(std::move(inputs)),
      _onCommit(std::move(commit)),
      _onAmend(std::move(amend))
{
    const bool inspector = _inputs.inspector;
    setObjectName(inspector ? QStringLiteral("commit-composer-inspector") : QStringLiteral("commit-composer"));
    auto *column = new QVBoxLayout(this);
    const int margin = inspector ? 16 : 10;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(6);
    _branch = composerLabel(this, appTextFont(inspector ? 15 : 13, QFont::DemiBold));
    column->addWidget(_branch);
    _author = composerLabel(this, appTextFont(12));
    _author->setWordWrap(true);
    _counts = composerLabel(this, appTextFont(12, inspector ? QFont::DemiBold : QFont::Normal));
    if (!inspector)
        column->addWidget(_author);
    else
        column->addWidget(_counts);

    if (inspector) {
        column->addWidget(composerLabel(this, appTextFont(12, QFont::DemiBold)));
        static_cast<QLabel *>(column->itemAt(column->count() - 1)->widget())->setText(QStringLiteral("Commit message"));
        _summaryBlock = new QPlainTextEdit(this);
        _summaryBlock->setPlaceholderText(QStringLiteral("Summary"));
        _summaryBlock->setFixedHeight(QFontMetrics(_summaryBlock->font()).lineSpacing() * 4 + 16);
        _summaryField = _summaryBlock;
    } else {
        _summaryLine = new QLineEdit(this);
        _summaryLine->setPlaceholderText(QStringLiteral("Summary"));
        _summaryField = _summaryLine;
    }
    _summaryField->setObjectName(QStringLiteral("commit-message"));
    column->addWidget(_summaryField);
    if (inspector) {
        auto *caption = composerLabel(this, appTextFont(12, QFont::DemiBold));
        caption->setText(QStringLiteral("Description (optional)"));
        column->addWidget(caption);
    }
    _description = new QPlainTextEdit(this);
    _description->setObjectName(QStringLiteral("commit-description"));
    _description->setPlaceholderText(QStringLiteral("Description (optional)"));
    const int line = QFontMetrics(_description->font()).lineSpacing();
    _description->setFixedHeight(line * (inspector ? 6 : 3) + 16);
    column->addWidget(_description);
    if (!inspector)
        column->addWidget(_counts);

    auto *commitRow = new QHBoxLayout;
    commitRow->setSpacing(4);
    _commit = new QPushButton(this);
    _commit->setObjectName(QStringLiteral("commit-staged"));
    _commit->setDefault(true);
    commitRow->addWidget(_commit, 1);
    _actions = new AppMenuButton<QString>([this] { return actionEntries(); },
                                          [this](const QString &value) {
                                              if (value == u"amend" && !_inputs.busy && _inputs.hasHead && _onAmend)
                                                  _onAmend();
                                          },
                                          this, AppMenuAlign::end);
    _actions->setObjectName(QStringLiteral("commit-actions"));
    setAppTooltip(_actions, QStringLiteral("Commit actions"));
    _actions->setAutoRaise(true);
    _actions->setFixedSize(32, 32);
    commitRow->addWidget(_actions);
    column->addLayout(commitRow);
    connect(_commit, &QPushButton::clicked, this, [this] {
        if (!blockedReason() && _onCommit)
            _onCommit();
    });

    if (inspector) {
        _files = new QWidget(this);
        _fileList = new QVBoxLayout(_files);
        _fileList->setContentsMargins(0, 8, 0, 0);
        _fileList->setSpacing(2);
        column->addWidget(_files);
        column->addWidget(_author);
    }
    column->addStretch(1);

    if (_summaryLine)
        connect(_summaryLine, &QLineEdit::textChanged, this, [this] { write(); });
    if (_summaryBlock)
        connect(_summaryBlock, &QPlainTextEdit::textChanged, this, [this] { write(); });
    connect(_description, &QPlainTextEdit::textChanged, this, [this] { write(); });
    if (_message)
        connect(_message, &CommitMessageText::changed, this, [this] {
            read();
            rebuild();
        });
    read();
    rebuild();
}

CommitComposer::~CommitComposer()
{
    if (_message)
        disconnect(_message, nullptr, this, nullptr);
}

QString CommitComposer::summaryText() const { return _summaryLine ? _summaryLine->text() : _summaryBlock->toPlainText(); }
QString CommitComposer::descriptionText() const { return _description->toPlainText(); }

void CommitComposer::setSummaryText(const QString &text)
{
    if (_summaryLine)
        _summaryLine->setText(text);
    else
        _summaryBlock->setPlainText(text);
}

void CommitComposer::setDescriptionText(const QString &text) { _description->setPlainText(text); }

void CommitComposer::read()
{
    if (_guard || !_message)
        return;
    _guard = true;
    const CommitMessageParts parts = CommitMessageParts::of(_message->text());
    if (summaryText() != parts.summary)
        setSummaryText(parts.summary);
    if (descriptionText() != parts.description)
        setDescriptionText(parts.description);
    _guard = false;
}

void CommitComposer::write()
{
    if (_guard || !_message)
        return;
    _guard = true;
    _message->setText(CommitMessageParts{summaryText(), descriptionText()}.message());
    _guard = false;
    rebuild();
}

void CommitComposer::setInputs(CommitComposerInputs inputs)
{
    const bool inspector = _inputs.inspector;
    _inputs = std::move(inputs);
    _inputs.inspector = inspector;  // the form is fixed when the composer is made
    rebuild();
}

std::optional<QString> CommitComposer::blockedReason() const
{
    if (_inputs.busy)
        return QStringLiteral("Repository operation in progress");
    if (_inputs.staged.isEmpty())
        return QStringLiteral("Stage files to commit");
    if (summaryText().trimmed().isEmpty())
        return QStringLiteral("Enter a commit summary");
    return std::nullopt;
}

QString CommitComposer::buttonText() const
{
    return QStringLiteral("Commit ") + QString::number(_inputs.staged.size()) + u' ' + filesWord(_inputs.staged.size());
}

std::vector<AppMenuEntry<QString>> CommitComposer::actionEntries() const
{
    AppMenuItem<QString> amend;
    amend.value = QStringLiteral("amend");
    amend.label = QStringLiteral("Amend latest commit…");
    amend.enabled = _inputs.hasHead && !_inputs.busy;
    amend.key = QStringLiteral("commit-amend");
    return {amend};
}

void CommitComposer::rebuild()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    _branch->setText(QStringLiteral("Commit to ") + _inputs.branch);
    _author->setText(_inputs.author);
    setAppTooltip(_author, _inputs.author);
    setTextInk(_author, secondary);
    if (_inputs.inspector)
        _counts->setText(QStringLiteral("● ") + QString::number(_inputs.staged.size()) + u' '
                         + filesWord(_inputs.staged.size()) + QStringLiteral(" staged\n   ")
                         + QString::number(_inputs.unstaged.size()) + QStringLiteral(" unstaged ")
                         + filesWord(_inputs.unstaged.size()));
    else
        _counts->setText(QString::number(_inputs.staged.size()) + QStringLiteral(" staged · ")
                         + QString::number(_inputs.unstaged.size()) + QStringLiteral(" not staged"));
    setTextInk(_counts, secondary);
    const std::optional<QString> reason = blockedReason();
    _commit->setText(buttonText());
    _commit->setEnabled(!reason);
    setAppTooltip(_commit, reason.value_or(QStringLiteral("Commit staged content only")));
    _actions->setIcon(appIcon(AppIcon::moreVert, secondary));
    if (_fileList) {
        while (QLayoutItem *item = _fileList->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto heading = [&](const QString &text) {
            auto *label = composerLabel(_files, appTextFont(12, QFont::DemiBold));
            label->setText(text);
            _fileList->addWidget(label);
        };
        heading(QStringLiteral("Staged files (") + QString::number(_inputs.staged.size()) + u')');
        for (const GitChange &change : std::as_const(_inputs.staged))
            _fileList->addWidget(new FileSummary(change, _files));
        heading(QStringLiteral("Unstaged files (") + QString::number(_inputs.unstaged.size()) + u')');
        for (const GitChange &change : std::as_const(_inputs.unstaged))
            _fileList->addWidget(new FileSummary(change, _files));
        auto *branch = composerLabel(_files, appTextFont(12));
        branch->setText(_inputs.branch);
        _fileList->addWidget(branch);
    }
}

}  // namespace quorl
