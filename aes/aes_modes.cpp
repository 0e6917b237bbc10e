// CBC (NIST SP 800-38A section 6.2) and single-block ECB over the cipher.
#include <string.h>

#include "aes_internal.h"
#include "aes_state.h"

static_assert(sizeof(aes_context) % sizeof(uintptr_t) == 0, "secure_wipe clears whole words");

// In the state's own width: the cipher then reads the block back from stores
// of its own width, which are forwarded to it, where a 16-byte load over two
// 8-byte stores waits for both to reach the cache.
void aes_xor_block(uint8_t* dst, const uint8_t* src) {
  aes_state_store(dst, aes_state_xor(aes_state_load(dst), aes_state_load(src)));
}

// wipe_spills zeroes what the cipher's calls left on the stack beyond their
// named buffers. A 32-bit machine with SSE2 has too few general registers for
// the key schedule beside a state, and the compiler spills round keys to the
// stack. A frame of its own, made by the same caller at the same depth and
// larger than theirs (at most 160 bytes, measured), covers theirs, zeroed in
// 16-byte stores. Elsewhere nothing secret is spilled (tests/test_wipes.cpp);
// a wipe there would cost i686 without SSE2 a twentieth of its time.
#if VORLA_AES_SSE2 && UINTPTR_MAX <= 0xffffffffu
static AES_NOINLINE void wipe_spills() {
  uint8_t frame[12 * aes_block_size];
  AES_UNROLL
  for (int i = 0; i < 12; i++) aes_state_store(frame + aes_block_size * i, _mm_setzero_si128());
  aes_in_memory(frame);
}
#else
static void wipe_spills() {}
#endif

// start points the context at the caller's buffers and expands the key.
static void start(aes_context* ctx, uint8_t* output, const uint8_t* key, const uint8_t* chain) {
  ctx->state = output;
  ctx->key = key;
  ctx->chain = chain;
  aes_key_expansion(ctx);
}

void aes128_cbc_encrypt(uint8_t* output, uint8_t* input, size_t length, const uint8_t* key,
                        const uint8_t* iv) {
  aes_context ctx;
  ctx.state = output;
  ctx.key = key;
  ctx.chain = iv;
  // The first block expands the key as it is encrypted; the later ones use
  // the round keys it left. With no block no round key is needed.
  for (size_t block = 0; block < length / aes_block_size; block++) {
    aes_xor_block(input, ctx.chain);
    memcpy(ctx.state, input, aes_block_size);
    if (block == 0) {
      aes_cipher_expanding(&ctx);
    } else {
      aes_cipher(&ctx);
    }
    ctx.chain = ctx.state;
    ctx.state += aes_block_size;
    input += aes_block_size;
  }
  wipe_spills();
  secure_wipe(&ctx, sizeof ctx);
}

void aes128_cbc_decrypt(uint8_t* output, const uint8_t* input, size_t length, const uint8_t* key,
                        const uint8_t* iv) {
  aes_context ctx;
  start(&ctx, output, key, iv);
  size_t left = length / aes_block_size;
  // Two blocks at a time while two are left: unlike encryption, no block
  // waits for the one before. input is untouched, so its ciphertext blocks
  // serve as the chain.
  for (; left >= 2; left -= 2) {
    memcpy(ctx.state, input, 2 * aes_block_size);
    aes_inv_cipher_pair(&ctx);
    aes_xor_block(ctx.state, ctx.chain);
    aes_xor_block(ctx.state + aes_block_size, input);
    ctx.chain = input + aes_block_size;
    ctx.state += 2 * aes_block_size;
    input += 2 * aes_block_size;
  }
  if (left == 1) {
    memcpy(ctx.state, input, aes_block_size);
    aes_inv_cipher(&ctx);
    aes_xor_block(ctx.state, ctx.chain);
  }
  wipe_spills();
  secure_wipe(&ctx, sizeof ctx);
}

// ecb_block runs one cipher direction on the block copied to output.
static void ecb_block(const uint8_t* input, const uint8_t* key, uint8_t* output,
                      void (*direction)(aes_context*)) {
  aes_context ctx;
  memcpy(output, input, aes_block_size);
  start(&ctx, output, key, nullptr);
  direction(&ctx);
  wipe_spills();
  secure_wipe(&ctx, sizeof ctx);
}

void aes128_ecb_encrypt(const uint8_t* input, const uint8_t* key, uint8_t* output) {
  ecb_block(input, key, output, aes_cipher);
}

void aes128_ecb_decrypt(const uint8_t* input, const uint8_t* key, uint8_t* output) {
  ecb_block(input, key, output, aes_inv_cipher);
}
