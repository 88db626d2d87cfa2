#pragma once

// The one memory budget of all image work in the process: every decoded image, every comparison
// mask and the file bytes of a load hold a share of it while they live. A reservation that would
// take the bytes in use above the limit is refused before anything is allocated, with a sentence
// that names its cause: the request is too large on its own, or other comparisons hold the rest.
// Safe from any thread.

#include <QString>
#include <QtGlobal>

namespace quorl {

class ImageBudget {
public:
    static constexpr qint64 defaultLimit = 402'653'184;  // 384 MiB

    // A share of the budget, given back when the hold is released or destroyed. Move-only.
    class Hold {
    public:
        Hold() = default;
        ~Hold() { release(); }
        Hold(Hold &&other) noexcept : _bytes(other._bytes) { other._bytes = 0; }
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        qint64 bytes() const { return _bytes; }
        // Gives the bytes back; a second call does nothing.
        void release() noexcept;

    private:
        friend class ImageBudget;
        explicit Hold(qint64 bytes) : _bytes(bytes) {}
        qint64 _bytes = 0;
    };

    // Reserves size bytes (0 or more). own: what the requester already holds of the budget (the
    // rest of its pair or load), so that a refusal says whether closing other comparisons can help.
    // Throws GitFailure with inUseMessage() when size + own fit the limit but the bytes in use do
    // not leave room, else with tooLargeMessage(). A total of exactly the limit is allowed.
    static Hold reserve(qint64 size, qint64 own = 0);

    static qint64 inUse();
    static qint64 limit();
    // The most that was ever in use since the start or the last resetPeak().
    static qint64 peak();
    static void resetPeak();
    // Replaces the limit (tests run with a small one); reservations already made stay.
    static void setLimit(qint64 bytes);

    // "Image memory budget is in use. Close another comparison and retry."
    static QString inUseMessage();
    // "Comparison exceeds the shared 384 MiB image budget. Use smaller images.", with the limit.
    static QString tooLargeMessage();
};

}  // namespace quorl
