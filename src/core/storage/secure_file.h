#pragma once

// An encrypted, authenticated text file: one line "quorl-secure:v1:" + Base64(nonce | tag |
// ciphertext), AES-256-GCM with the purpose label as associated data. The key is the SHA-256
// digest of the installation's key label (see keyLabel()), found once per process. Files sealed
// under the built-in default label, before the installation had a label of its own, still open.

#include "core/platform/child_environment.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace quorl {

class SecureFile {
public:
    static constexpr QStringView prefix = u"quorl-secure:v1:";
    // Where the key label comes from, in this order: the environment variable, the desktop's secret
    // service (under keyLabelSecretName), the file below the user's configuration folder. When none
    // has one, the first write makes a random label and keeps it in the secret service when the
    // session bus offers one, else in that file; until then files open under the built-in default.
    static constexpr const char *keyLabelVariable = quorl::keyLabelVariable;
    static constexpr QStringView keyLabelSecretName = u"key-label";
    static constexpr QStringView keyLabelFileName = u"quorl/key-label";
    // Beside the label file: says that the label is kept in the secret service, so that a session
    // that cannot reach the service never makes a second label.
    static constexpr QStringView keyLabelMarkerFileName = u"quorl/key-label-in-secret-service";
    static constexpr QStringView defaultKeyLabel = u"quorl local secure storage key";
    static constexpr qsizetype keyLabelLength = 30;

    // Touches nothing on disk.
    SecureFile(QString file, QString purposeLabel);

    const QString &file() const { return _file; }
    const QString &purposeLabel() const { return _purposeLabel; }
    // The temporary sibling that a write goes through.
    QString temporaryFile() const { return _file + QStringLiteral(".tmp"); }

    // The stored text, or none when the file does not exist.
    QCoro::Task<std::optional<QString>> read() const;
    // Replaces the content; completes once the new content was read back and renamed into place.
    // On failure the target keeps its earlier content.
    QCoro::Task<> write(QString text) const;
    // Removes the file when it exists.
    QCoro::Task<> remove() const;

    // The same steps, blocking; for code already on a worker thread.
    std::optional<QString> readNow() const;
    void writeNow(const QString &text) const;
    void removeNow() const;

    // The one stored line for text under purposeLabel (fresh nonce), and its reverse. Sealing makes
    // the installation's label when it has none yet; opening never does.
    static QByteArray seal(const QString &text, const QString &purposeLabel);
    static QString open(QByteArrayView stored, const QString &purposeLabel);

    // The installation's key label as kept now, or the built-in default when it has none yet. A
    // label that is not 30 printable ASCII characters throws StateError naming where it came from
    // (never the label itself).
    static QString keyLabel();
    // Makes the next use find the key label again (the key is otherwise kept for the process).
    static void forgetKey();

private:
    QString _file;
    QString _purposeLabel;
};

}  // namespace quorl
