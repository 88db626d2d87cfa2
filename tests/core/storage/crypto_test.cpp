/*
 * Tests digests, AES-GCM sealing and the atomic replacement of files. Fixed keys and nonces make
 * the sealing repeatable, and each box is opened both as it was and with one input changed.
 * Opening has two ways to fail: a tag that does not verify gives an empty optional, while an input
 * of the wrong size throws.
 */
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorl;

TEST(Crypto, DigestsFedInPiecesMatchKnownValues)
{
    Digest sha(Digest::Algorithm::sha256);
    // Feeding "a" and then "bc" must give the digest of "abc", wherever the input is split.
    sha.add("a");
    sha.add("bc");
    EXPECT_EQ(sha.finishHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Digest::sha1("abc").toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(Crypto, AesGcmSealsAndRefusesTampering)
{
    const QByteArray key(32, '\x07');
    const QByteArray nonce(12, '\x01');
    const SealedBox box = aesGcmEncrypt(key, nonce, "secret text", "purpose");
    EXPECT_EQ(aesGcmOpen(key, nonce, box.ciphertext, box.tag, "purpose"), QByteArray("secret text"));
    // The purpose is authenticated with the text, so another purpose fails although key, nonce and
    // box all match.
    EXPECT_FALSE(aesGcmOpen(key, nonce, box.ciphertext, box.tag, "other").has_value());
    QByteArray flipped = box.ciphertext;
    flipped[0] = char(flipped[0] ^ 1);
    EXPECT_FALSE(aesGcmOpen(key, nonce, flipped, box.tag, "purpose").has_value());
    const SealedBox empty = aesGcmEncrypt(key, nonce, "", "");
    // An empty text opens to a present but empty value, which is not the missing value of a failed
    // check.
    EXPECT_EQ(aesGcmOpen(key, nonce, empty.ciphertext, empty.tag, ""), QByteArray(""));
    EXPECT_EQ(secureRandomBytes(12).size(), 12);
}

TEST(AtomicFile, ReplacesWholeWithPrivateMode)
{
    test::TempDir dir;
    const QString path = dir.file("state.json");
    writeFileAtomically(path, "one");
    writeFileAtomically(path, "two");
    EXPECT_EQ(readWholeFile(path), QByteArray("two"));
    struct stat st {};
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    // Checked after the second write, so the file that replaced the first one is private too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds three bytes. A limit of 2 is an error, not a shortened read.
    EXPECT_THROW(readWholeFile(path, 2), FileSystemError);
    // The parent folder is not created on the way.
    EXPECT_THROW(writeFileAtomically(dir.file("missing/x"), "x"), FileSystemError);
}

TEST(Crypto, AesGcmOpenTellsATagFailureFromOtherFailures)
{
    const QByteArray key(32, '\x07');
    const QByteArray nonce(12, '\x01');
    const SealedBox box = aesGcmEncrypt(key, nonce, "secret text", "purpose");
    EXPECT_EQ(aesGcmOpen(key, nonce, box.ciphertext, box.tag, "purpose"), QByteArray("secret text"));
    // Only a tag that does not verify gives none.
    EXPECT_FALSE(aesGcmOpen(key, nonce, box.ciphertext, box.tag, "other").has_value());
    QByteArray tag = box.tag;
    // The tag has 16 bytes, so this changes one bit of the last one; a comparison that stopped
    // early would miss it.
    tag[15] = char(tag[15] ^ 0x80);
    EXPECT_FALSE(aesGcmOpen(key, nonce, box.ciphertext, tag, "purpose").has_value());
    // Wrong sizes are a caller's mistake, not a forged file.
    EXPECT_THROW(aesGcmOpen(key.left(31), nonce, box.ciphertext, box.tag, "purpose"), ArgumentError);
    EXPECT_THROW(aesGcmOpen(key, nonce.left(11), box.ciphertext, box.tag, "purpose"), ArgumentError);
    EXPECT_THROW(aesGcmOpen(key, nonce, box.ciphertext, box.tag.left(15), "purpose"), ArgumentError);
}
