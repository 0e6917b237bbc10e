/*
 * Checks the AES-128 tables, the single-block functions and CBC in layers. The tables are rebuilt
 * from field arithmetic, published vectors fix the outputs, and the later tests cover chaining,
 * equality with block-by-block calls and partial blocks. CBC encryption writes over its input, so
 * a test that needs the plaintext afterwards passes a copy. With VORLA_WITH_OPENSSL set, random
 * inputs are also compared with OpenSSL in both directions; otherwise a test of the same name
 * reports itself skipped.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "aes/aes.h"
#include "aes/aes_tables.h"
#include "hex.h"

#if VORLA_WITH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// GF(2^8) product with the FIPS-197 section 4.2 polynomial, bit by bit: an
// independent route to the tables.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  // p gathers the sum, by XOR, of a times each set bit of b, while a doubles each round.
  uint8_t p = 0;
  for (int i = 0; i < 8; i++) {
    if (b & 1) p ^= a;
    // The top bit must be read before the shift drops it. Folding it back with 0x1b, the low byte
    // of the polynomial 0x11b, reduces the product: for 0x80 times 2, the first round turns a into
    // 0 and then 0x1b, which the second round adds to p.
    bool carry = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1b;
    b >>= 1;
  }
  return p;
}

uint8_t gf_inverse(uint8_t a) {
  // Zero has no inverse, and the S-box construction takes it as 0, so entry 0 comes out as the
  // constant 0x63 alone.
  if (a == 0) return 0;
  for (int b = 1; b < 256; b++) {
    if (gf_mul(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  }
  // Not reached: every nonzero element of the field has an inverse among 1 to 255.
  return 0;
}

uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>(x << n | x >> (8 - n)); }

// FIPS-197 section 5.1.1: inverse in GF(2^8), then the affine transformation.
TEST(AesTables, SboxesFollowFromTheField) {
  for (int x = 0; x < 256; x++) {
    uint8_t b = gf_inverse(static_cast<uint8_t>(x));
    uint8_t s = b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63;
    EXPECT_EQ(aes_sbox[x], s) << "S-box entry " << x;
    // The S-box is a permutation, so as x runs over all 256 bytes s does too, and each inverse
    // entry is checked once.
    EXPECT_EQ(aes_inv_sbox[s], x) << "inverse S-box entry " << int(s);
  }
}

TEST(AesTables, RconArePowersOfX) {
  uint8_t r = 1;
  for (int i = 1; i <= 10; i++) {
    EXPECT_EQ(aes_rcon[i], r) << "Rcon " << i;
    // Doubling in the field, not in plain integers: r runs 1, 2, 4 up to 0x80 at i = 8, then wraps
    // to 0x1b and 0x36 for the last two rounds.
    r = gf_mul(r, 2);
  }
}

// All fields are hex. plain and cipher are compared as text with what to_hex returns, so they must
// be lower case and without spaces.
struct block_case {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix C.1 and appendix B.
const block_case fips197_blocks[] = {
    {"C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
};

TEST(AesEcb, Fips197Vectors) {
  for (const auto& c : fips197_blocks) {
    auto key = from_hex(c.key), plain = from_hex(c.plain), cipher = from_hex(c.cipher);
    uint8_t out[16], back[16];
    aes128_ecb_encrypt(plain.data(), key.data(), out);
    EXPECT_EQ(to_hex(out, 16), c.cipher) << c.name;
    // Decrypts the published ciphertext rather than out, so a mistake made alike in both
    // directions cannot cancel itself.
    aes128_ecb_decrypt(cipher.data(), key.data(), back);
    EXPECT_EQ(to_hex(back, 16), c.plain) << c.name;
  }
}

// Hex fields may hold spaces here, because the test compares them only after a pass through
// from_hex. plain and cipher must have the same whole number of blocks, as one length serves both.
struct cbc_case {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
};

// NIST SP 800-38A F.2.1 (CBC-AES128.Encrypt) and F.2.2 (CBC-AES128.Decrypt)
// share key, vector and blocks; the shorter cases are their prefixes.
#define SP800_38A_KEY "2b7e151628aed2a6abf7158809cf4f3c"
#define SP800_38A_IV "000102030405060708090a0b0c0d0e0f"
const cbc_case sp800_38a_cbc[] = {
    {"F.2.1/F.2.2 four blocks", SP800_38A_KEY, SP800_38A_IV,
     "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"F.2.1/F.2.2 two blocks", SP800_38A_KEY, SP800_38A_IV,
     "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"},
    {"F.2.1/F.2.2 one block", SP800_38A_KEY, SP800_38A_IV,
     "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
};

TEST(AesCbc, Sp800_38aVectors) {
  for (const auto& c : sp800_38a_cbc) {
    auto key = from_hex(c.key), iv = from_hex(c.iv);
    auto plain = from_hex(c.plain), cipher = from_hex(c.cipher);
    std::vector<uint8_t> scratch = plain, out(plain.size()), back(plain.size());
    aes128_cbc_encrypt(out.data(), scratch.data(), plain.size(), key.data(), iv.data());
    EXPECT_EQ(to_hex(out), to_hex(cipher)) << c.name << " encrypt";
    std::vector<uint8_t> input = cipher;
    aes128_cbc_decrypt(back.data(), input.data(), cipher.size(), key.data(), iv.data());
    EXPECT_EQ(to_hex(back), to_hex(plain)) << c.name << " decrypt";
    EXPECT_EQ(input, cipher) << c.name << ": decryption leaves its input unchanged";
  }
}

// After encryption the input holds each plaintext block XOR the block that
// chained into it: the vector, then the previous ciphertext block.
TEST(AesCbc, EncryptionLeavesChainedInput) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<uint8_t> key(16), iv(16), plain(64);
  for (auto* v : {&key, &iv, &plain})
    for (auto& b : *v) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> input = plain, out(64);
  aes128_cbc_encrypt(out.data(), input.data(), 64, key.data(), iv.data());
  for (size_t blk = 0; blk < 4; blk++) {
    // Block 2, for example, is chained with out[16] to out[31], the ciphertext of block 1.
    const uint8_t* chain = blk == 0 ? iv.data() : &out[16 * (blk - 1)];
    for (size_t i = 0; i < 16; i++) {
      EXPECT_EQ(input[16 * blk + i], plain[16 * blk + i] ^ chain[i]) << "block " << blk << " byte " << i;
    }
  }
}

// CBC over the whole buffer equals CBC block by block, each block chained on
// by hand; lengths on and around block boundaries round-trip.
TEST(AesCbc, WholeBufferMatchesBlockByBlock) {
  std::mt19937 rng(12);
  // With 0 blocks the calls get length 0 and the data() of empty vectors, which may be null.
  for (size_t blocks : {0u, 1u, 2u, 3u, 8u}) {
    std::vector<uint8_t> key(16), iv(16), plain(16 * blocks);
    for (auto* v : {&key, &iv, &plain})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> scratch = plain, whole(plain.size()), stepwise(plain.size());
    aes128_cbc_encrypt(whole.data(), scratch.data(), plain.size(), key.data(), iv.data());
    std::vector<uint8_t> chain = iv;
    for (size_t b = 0; b < blocks; b++) {
      // The call overwrites its input, and plain must survive for the round-trip comparison below.
      uint8_t block[16];
      memcpy(block, &plain[16 * b], 16);
      aes128_cbc_encrypt(&stepwise[16 * b], block, 16, key.data(), chain.data());
      // The ciphertext just produced is the vector of the next block.
      chain.assign(&stepwise[16 * b], &stepwise[16 * b] + 16);
    }
    EXPECT_EQ(to_hex(whole), to_hex(stepwise)) << blocks << " blocks";
    std::vector<uint8_t> back(plain.size());
    aes128_cbc_decrypt(back.data(), whole.data(), whole.size(), key.data(), iv.data());
    EXPECT_EQ(back, plain) << blocks << " blocks";
  }
}

// A trailing partial block is neither read nor written.
TEST(AesCbc, PartialBlockIsLeftAlone) {
  const uint8_t key[16] = {1}, iv[16] = {2};
  for (size_t length : {0u, 1u, 15u, 17u, 31u, 33u}) {
    // The two fills differ, so a stray copy from input to output shows up; 48 bytes leave a full
    // block's room past the longest whole part, 32.
    std::vector<uint8_t> in(48, 0x5a), out(48, 0xee);
    aes128_cbc_encrypt(out.data(), in.data(), length, key, iv);
    // Rounds down to whole blocks: 33 gives 32 and 17 gives 16, while 15 gives 0, so there all 48
    // bytes must stay as filled.
    size_t whole = length / 16 * 16;
    for (size_t i = whole; i < 48; i++) {
      ASSERT_EQ(out[i], 0xee) << "length " << length << " output byte " << i;
      ASSERT_EQ(in[i], 0x5a) << "length " << length << " input byte " << i;
    }
    std::vector<uint8_t> back(48, 0xee);
    aes128_cbc_decrypt(back.data(), out.data(), length, key, iv);
    for (size_t i = whole; i < 48; i++) ASSERT_EQ(back[i], 0xee) << "length " << length;
  }
}

TEST(AesEcb, RoundTripRandomBlocks) {
  std::mt19937 rng(13);
  for (int i = 0; i < 200; i++) {
    uint8_t key[16], plain[16], cipher[16], back[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    aes128_ecb_encrypt(plain, key, cipher);
    aes128_ecb_decrypt(cipher, key, back);
    ASSERT_EQ(to_hex(back, 16), to_hex(plain, 16)) << "key " << to_hex(key, 16);
  }
}

#if VORLA_WITH_OPENSSL
// Differential: OpenSSL's AES-128-CBC (padding off) over many seeded random
// keys, vectors and lengths of whole blocks.
std::vector<uint8_t> openssl_cbc(bool encrypt, const std::vector<uint8_t>& key,
                                 const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The spare block keeps the buffer non-empty even when in is empty.
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  // Must come after the init, which sets up the context, and before any data. With padding on,
  // encryption would add a block and decryption would hold back the last one, so the lengths would
  // no longer match ours. It also means in must be whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

TEST(AesOpenSsl, CbcAgreesOnRandomInputs) {
  std::mt19937 rng(14);
  for (int i = 0; i < 2000; i++) {
    // The remainder is 0 to 8, so plain runs from empty to 128 bytes.
    std::vector<uint8_t> key(16), iv(16), plain(16 * (rng() % 9));
    for (auto* v : {&key, &iv, &plain})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> scratch = plain, ours(plain.size());
    aes128_cbc_encrypt(ours.data(), scratch.data(), plain.size(), key.data(), iv.data());
    ASSERT_EQ(to_hex(ours), to_hex(openssl_cbc(true, key, iv, plain)))
        << "key " << to_hex(key) << " iv " << to_hex(iv) << " plain " << to_hex(plain);
    std::vector<uint8_t> back(plain.size());
    aes128_cbc_decrypt(back.data(), ours.data(), ours.size(), key.data(), iv.data());
    ASSERT_EQ(to_hex(back), to_hex(plain)) << "key " << to_hex(key);
    // Decrypting arbitrary bytes is checked too, not only our own ciphertext.
    std::vector<uint8_t> mine(plain.size());
    // plain still holds its random bytes, since the encryption worked on scratch.
    aes128_cbc_decrypt(mine.data(), plain.data(), plain.size(), key.data(), iv.data());
    ASSERT_EQ(to_hex(mine), to_hex(openssl_cbc(false, key, iv, plain))) << "key " << to_hex(key);
  }
}
#else
TEST(AesOpenSsl, CbcAgreesOnRandomInputs) {
  GTEST_SKIP() << "no OpenSSL for this target: the FIPS-197 and SP 800-38A vectors and the CBC properties above carry the proof";
}
#endif

}  // namespace
