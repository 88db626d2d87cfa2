/*
 * Wraps OpenSSL's EVP interface for hashing, AES-256-GCM and random bytes. A Digest keeps its
 * context between add calls, and finish resets it for the next message; the static functions run
 * that cycle once. Sealing and opening follow the same steps in the same order: set up, associated
 * data, text, tag. Wrong sizes throw ArgumentError, library failures end in cryptoFailed, and a
 * tag that does not verify is an ordinary empty result.
 */
#include "core/storage/crypto.h"

#include "core/state/errors.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Pool threads may still end after main has returned. OpenSSL's own clean-up at exit frees the
// thread-local state of every thread, and a thread that ends after it frees its part again, so
// the library is started without that clean-up before anything else uses it.
[[maybe_unused]] const bool cryptoStarted = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

const EVP_MD *mdOf(Digest::Algorithm algorithm) { return algorithm == Digest::Algorithm::sha256 ? EVP_sha256() : EVP_sha1(); }

// Frees the context on each way out, throws included. Allocation may give null, which the users
// test before their first call; freeing null does nothing.
struct CipherContext {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

[[noreturn]] void cryptoFailed() { throw StateError(u"The cryptography library failed."_s); }

}  // namespace

struct Digest::State {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm algorithm) : _state(std::make_unique<State>()), _algorithm(algorithm)
{
    if (!_state->ctx || EVP_DigestInit_ex(_state->ctx, mdOf(algorithm), nullptr) != 1)
        cryptoFailed();
}

// These are defined here because unique_ptr needs the complete State to destroy it. A moved-from
// Digest has no state left and may only be assigned to or destroyed.
Digest::~Digest() = default;
Digest::Digest(Digest &&) noexcept = default;
Digest &Digest::operator=(Digest &&) noexcept = default;

void Digest::add(QByteArrayView bytes)
{
    // An empty view may carry a null pointer, so it is skipped; it would not change the digest
    // anyway.
    if (!bytes.isEmpty() && EVP_DigestUpdate(_state->ctx, bytes.data(), size_t(bytes.size())) != 1)
        cryptoFailed();
}

// A finalised context takes no more data, so it is initialised again at once with the same
// algorithm. The length comes from the library: 32 bytes for SHA-256, 20 for SHA-1.
QByteArray Digest::finish()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_state->ctx, out, &length) != 1
        || EVP_DigestInit_ex(_state->ctx, mdOf(_algorithm), nullptr) != 1)
        cryptoFailed();
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QByteArray Digest::sha256(QByteArrayView bytes)
{
    Digest d(Algorithm::sha256);
    d.add(bytes);
    return d.finish();
}

QByteArray Digest::sha1(QByteArrayView bytes)
{
    Digest d(Algorithm::sha1);
    d.add(bytes);
    return d.finish();
}

// The caller must never use a nonce twice with the same key: in GCM that gives away relations
// between the plaintexts and makes forged tags possible. Nothing here can detect it.
SealedBox aesGcmEncrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad)
{
    if (key.size() != 32 || nonce.size() != 12)
        throw ArgumentError(u"AES-GCM needs a 32-byte key and a 12-byte nonce"_s);
    // OpenSSL takes these lengths as int, so a larger size would be cut by the casts below.
    if (plaintext.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max())
        throw ArgumentError(u"AES-GCM input is too large"_s);
    CipherContext c;
    int length = 0;
    SealedBox box;
    // GCM adds no padding: the ciphertext is exactly as long as the plaintext.
    box.ciphertext.resize(plaintext.size());
    box.tag.resize(16);
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    const auto *n = reinterpret_cast<const unsigned char *>(nonce.data());
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce is handed over.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k, n) != 1)
        cryptoFailed();
    // A null output buffer marks the input as associated data, which must go in before any text.
    if (!aad.isEmpty()
        && EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(aad.data()), int(aad.size())) != 1)
        cryptoFailed();
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char *>(box.ciphertext.data()), &length,
                              reinterpret_cast<const unsigned char *>(plaintext.data()), int(plaintext.size())) != 1)
            cryptoFailed();
        written = length;
    }
    // The final step adds no bytes in GCM but completes the tag, which can be fetched only
    // afterwards.
    if (EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char *>(box.ciphertext.data()) + written, &length) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, box.tag.data()) != 1)
        cryptoFailed();
    return box;
}

// Decrypts into plain before the tag has been checked, so plain may leave this function only after
// the final step succeeds. The aad must be the same bytes as at sealing.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                                     QByteArrayView tag, QByteArrayView aad)
{
    if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16)
        throw ArgumentError(u"AES-GCM needs a 32-byte key, a 12-byte nonce and a 16-byte tag"_s);
    if (ciphertext.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max())
        throw ArgumentError(u"AES-GCM input is too large"_s);
    CipherContext c;
    int length = 0;
    QByteArray plain(ciphertext.size(), Qt::Uninitialized);
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    const auto *n = reinterpret_cast<const unsigned char *>(nonce.data());
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, k, n) != 1)
        cryptoFailed();
    if (!aad.isEmpty()
        && EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(aad.data()), int(aad.size())) != 1)
        cryptoFailed();
    int written = 0;
    if (!ciphertext.isEmpty()) {
        if (EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
                              reinterpret_cast<const unsigned char *>(ciphertext.data()), int(ciphertext.size())) != 1)
            cryptoFailed();
        written = length;
    }
    // The control call wants a writable pointer, hence the copy. The expected tag must be set
    // before the final step, which compares it.
    QByteArray tagCopy = tag.toByteArray();
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) != 1)
        cryptoFailed();
    // In GCM mode the final step fails only when the tag does not verify.
    if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char *>(plain.data()) + written, &length) != 1)
        return std::nullopt;
    return plain;
}

// A failing generator throws instead of returning weaker bytes; a count of 0 gives an empty array.
QByteArray secureRandomBytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), int(count)) != 1)
        cryptoFailed();
    return out;
}

}  // namespace quorl
