#pragma once

// The id forms that stored records share: Git object ids, and the time-and-random ids that name
// recovery backups and saved pulls.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>

namespace quorl {

// A Git object id held as its 20 (SHA-1) or 32 (SHA-256) bytes rather than as text: a record of
// a large listing keeps it in place of a string of its own.
class ObjectId {
public:
    ObjectId() = default;

    // 40 or 64 lower-case hexadecimal digits; none for any other text.
    static std::optional<ObjectId> fromHex(QStringView text);
    static std::optional<ObjectId> fromHex(QByteArrayView text);

    // 20 or 32; 0 for the empty id of a default-made one.
    qsizetype size() const { return _size; }
    bool isEmpty() const { return _size == 0; }
    // Whether it is an id of objectFormat ("sha1" or "sha256").
    bool isOf(QStringView objectFormat) const;

    // The lower-case hexadecimal digits.
    QString toString() const;
    std::string toStdString() const;
    QByteArray toHex() const;
    void appendHex(QByteArray &out) const;

    friend bool operator==(const ObjectId &a, const ObjectId &b) = default;
    friend std::strong_ordering operator<=>(const ObjectId &a, const ObjectId &b) = default;
    friend bool operator==(const ObjectId &id, QStringView text) { return id.equalsHex(text); }

private:
    bool equalsHex(QStringView text) const;
    // Writes the 2 * size() digits from to on.
    template<typename Char>
    void writeHex(Char *to) const;

    // The size first, so that the ordering puts SHA-1 ids before SHA-256 ones.
    quint8 _size = 0;
    std::array<quint8, 32> _bytes{};
};

size_t qHash(const ObjectId &id, size_t seed = 0) noexcept;

// Exactly length lower-case hexadecimal digits.
bool isLowerHex(QStringView text, qsizetype length);
// "^\d+-[a-f0-9]+$" with ASCII digits only: decimal digits, "-", lower-case hexadecimal digits.
bool isBackupId(QStringView text);
// 40 or 64 lower-case hexadecimal digits.
bool isObjectId(QStringView text);
// Exactly 40 (sha1) or 64 (sha256) lower-case hexadecimal digits; any other format matches nothing.
bool isObjectIdOf(QStringView text, QStringView objectFormat);

}  // namespace quorl
