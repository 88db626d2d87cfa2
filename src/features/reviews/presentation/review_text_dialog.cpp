/*
 * Asks for a piece of text in a window-modal dialog and returns it to a coroutine. Save stores the
 * text and accepts, done completes the shared result, and composeReviewText resumes with it.
 * Cancelling or deleting the dialog gives no text.
 */
#include "features/reviews/presentation/review_text_dialog.h"

#include "shared/kit/small_controls.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

ReviewTextDialog::ReviewTextDialog(const QString &title, const QString &initial, QWidget *parent) : QDialog(parent)
{
    setObjectName(u"review-text-dialog"_s);
    setWindowTitle(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(u"review-text-title"_s);
    heading->setWordWrap(true);
    QFont font = heading->font();
    font.setPixelSize(17);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    _text = new QPlainTextEdit(this);
    _text->setObjectName(u"review-text"_s);
    _text->setPlainText(initial);
    _text->setTabChangesFocus(true);
    // Room for three to eight lines. With a line spacing of 16, a frame of 1 and a margin of 4,
    // the extra is 14, so the height runs from 62 to 142.
    const int line = QFontMetrics(_text->font()).lineSpacing();
    const int frame = 2 * (_text->frameWidth() + int(_text->document()->documentMargin())) + 4;
    _text->setFixedWidth(560);
    _text->setMinimumHeight(3 * line + frame);
    _text->setMaximumHeight(8 * line + frame);
    column->addWidget(_text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = dialogButton(u"Cancel"_s, u"review-text-cancel"_s, false, this);
    QPushButton *save = dialogButton(u"Save"_s, u"review-text-save"_s, true, this);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The text is stored before accept, because accept calls done, which reads it. An empty field
    // yields an empty string, not a missing one.
    connect(save, &QPushButton::clicked, this, [this] {
        _saved = _text->toPlainText();
        accept();
    });
    _text->setFocus();
}

// Releases a waiting caller when the dialog is destroyed without done, for example along with its
// parent.
ReviewTextDialog::~ReviewTextDialog() { _result.complete(std::nullopt); }

void ReviewTextDialog::done(int code)
{
    QDialog::done(code);
    _result.complete(code == QDialog::Accepted ? _saved : std::nullopt);
}

QCoro::Task<std::optional<QString>> composeReviewText(QWidget *parent, QString title)
{
    auto *dialog = new ReviewTextDialog(title, QString(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Taken before opening, since the dialog deletes itself on close and must not be touched after
    // the wait.
    const Future<std::optional<QString>> result = dialog->result();
    dialog->open();
    dialog->field()->setFocus();
    const std::optional<QString> text = co_await result;
    co_return text;
}

}  // namespace quorl
