#pragma once

// The review text dialog: one multi-line field for an inline comment or a reply, "Cancel" and
// "Save". Save returns the text exactly as typed, blank or not; the callers decide what is empty.

#include "core/platform/async.h"

#include <QDialog>
#include <QString>

#include <QCoroTask>

#include <optional>

class QPlainTextEdit;

namespace quorl {

// _ReviewTextDialog.
class ReviewTextDialog : public QDialog {
    Q_OBJECT

public:
    ReviewTextDialog(const QString &title, const QString &initial, QWidget *parent = nullptr);
    ~ReviewTextDialog() override;

    QPlainTextEdit *field() const { return _text; }
    // Completes with the saved text, or none when the dialog went another way.
    Future<std::optional<QString>> result() const { return _result.future(); }

protected:
    void done(int code) override;

private:
    QPlainTextEdit *_text = nullptr;
    Completer<std::optional<QString>> _result;
    std::optional<QString> _saved;
};

// Shows the dialog over parent, window-modal, and completes with its result.
QCoro::Task<std::optional<QString>> composeReviewText(QWidget *parent, QString title);

}  // namespace quorl
