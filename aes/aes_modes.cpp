// CBC (NIST SP 800-38A section 6.2) and single-block ECB over the cipher.
#include <string.h>

#include "aes_internal.h"

static_assert(sizeof(aes_context) % sizeof(uintptr_t) == 0, "secure_wipe clears whole words");

void aes_xor_block(uint8_t* dst, const uint8_t* src) {
  aes_store64(dst, aes_load64(dst) ^ aes_load64(src));
  aes_store64(dst + 8, aes_load64(dst + 8) ^ aes_load64(src + 8));
}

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
  secure_wipe(&ctx, sizeof ctx);
}

// ecb_block runs one cipher direction on the block copied to output.
static void ecb_block(const uint8_t* input, const uint8_t* key, uint8_t* output,
                      void (*direction)(aes_context*)) {
  aes_context ctx;
  memcpy(output, input, aes_block_size);
  start(&ctx, output, key, nullptr);
  direction(&ctx);
  secure_wipe(&ctx, sizeof ctx);
}

void aes128_ecb_encrypt(const uint8_t* input, const uint8_t* key, uint8_t* output) {
  ecb_block(input, key, output, aes_cipher);
}

void aes128_ecb_decrypt(const uint8_t* input, const uint8_t* key, uint8_t* output) {
  ecb_block(input, key, output, aes_inv_cipher);
}
