#pragma once

// SHA-256 and SHA-1 fed in pieces, AES-256-GCM and secure random bytes (OpenSSL 3).

#include <QByteArray>

#include <memory>
#include <optional>

namespace quorl {

class Digest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest &&) noexcept;
    Digest &operator=(Digest &&) noexcept;

    void add(QByteArrayView bytes);
    // The raw digest; the object can be reused afterwards (it starts again).
    QByteArray finish();
    QByteArray finishHex() { return finish().toHex(); }

    static QByteArray sha256(QByteArrayView bytes);
    static QByteArray sha1(QByteArrayView bytes);

private:
    struct State;
    std::unique_ptr<State> _state;
    Algorithm _algorithm;
};

struct SealedBox {
    QByteArray ciphertext;
    QByteArray tag;  // 16 bytes
};

// AES-256-GCM with a 32-byte key and a 12-byte nonce; aad is authenticated, not encrypted.
SealedBox aesGcmEncrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad);
// None only when the tag does not verify (a wrong key, label or any changed byte); a key, nonce or tag
// of the wrong size throws ArgumentError and a failure of the library throws StateError.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                                     QByteArrayView tag, QByteArrayView aad);

QByteArray secureRandomBytes(qsizetype count);

}  // namespace quorl
