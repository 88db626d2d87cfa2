#pragma once

// What save-and-pull exchanges with its progress dialog: the steps of one run, the observable
// progress and cancel switch, what a finished run returns, and what the user reviewed before it.

#include "core/git/git_model.h"
#include "core/git/saved_pull.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quorl {

// The steps of one save-and-pull, in their order.
enum class SavedPullStep { fetching, backingUp, saving, updating, restoring };

// The progress and cancel switch of one run, used on the UI thread only. The dialog creates it,
// save-and-pull advances it, the stop button cancels it; listeners hear every change.
class SavedPullControl : public QObject {
    Q_OBJECT

public:
    explicit SavedPullControl(QObject *parent = nullptr) : QObject(parent) {}

    SavedPullStep value() const { return _value; }
    // Setting the step it already holds notifies nobody.
    void setValue(SavedPullStep value);
    bool cancelled() const { return _cancelled; }
    // Sets cancelled and notifies, on every call.
    void cancel();

    QMetaObject::Connection addListener(std::function<void()> listener);
    void removeListener(const QMetaObject::Connection &listener);
    // Drops every listener.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    SavedPullStep _value = SavedPullStep::fetching;
    bool _cancelled = false;
};

// What a finished save-and-pull returns: the sentence to show, and the journal when one was
// written.
struct SavedPullOutcome {
    QString message;
    std::optional<SavedPullRecord> record;

    bool operator==(const SavedPullOutcome &) const = default;
};

// What the user reviewed before a save-and-pull.
struct SavedPullPlan {
    QString branch;
    QString base;         // the HEAD commit id
    QString fingerprint;  // the backup fingerprint of the checkout
    QString tracking;     // the upstream's full reference, NUL, the remote's name
    bool backupsEnabled = false;
    QList<GitChange> changes;

    bool operator==(const SavedPullPlan &) const = default;
};

}  // namespace quorl
