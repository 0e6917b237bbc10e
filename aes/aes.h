// AES-128 block cipher (FIPS-197) and cipher-block chaining (NIST SP 800-38A
// section 6.2) over whole 16-byte blocks, with no padding.
//
// Table-based: the S-box lookups index memory by secret bytes, so this cipher
// is not constant-time and leaks through the cache to a co-located attacker.
//
// Every routine keeps its working context on its own stack and wipes it
// before returning: the routines are reentrant and may run on any number of
// threads at once. None allocates.
#ifndef VORLA_AES_AES_H
#define VORLA_AES_AES_H

#include <stddef.h>
#include <stdint.h>

enum {
  aes_block_size = 16,
  aes128_key_size = 16,
  aes128_rounds = 10,
  aes128_round_keys_size = aes_block_size * (aes128_rounds + 1),
};

#pragma pack(push, 1)
// aes_context is the working data of one call: the block being transformed
// (always inside the caller's output), the key last given, the chaining block
// (the vector, then the last ciphertext block) and the expanded key, round
// key r at bytes 16r to 16r + 15 (keys 1 to 9 row by row, see aes_key.cpp).
// Nothing in it outlives the call.
struct aes_context {
  uint8_t* state;
  const uint8_t* key;
  const uint8_t* chain;
  uint8_t round_keys[aes128_round_keys_size];
};
#pragma pack(pop)

// aes128_cbc_encrypt encrypts length bytes of input into output under key and
// iv (16 bytes each). On return input holds the plaintext XOR the chaining
// blocks (block 0 XOR iv, block k XOR ciphertext block k - 1): pass a scratch
// copy. Only whole blocks are processed: a trailing partial block (length mod
// 16 bytes) is neither read nor written. output and input must not overlap.
void aes128_cbc_encrypt(uint8_t* output, uint8_t* input, size_t length, const uint8_t* key,
                        const uint8_t* iv);

// aes128_cbc_decrypt decrypts length bytes of input into output under key and
// iv; input is left unchanged. Partial blocks and overlap as for encryption.
void aes128_cbc_decrypt(uint8_t* output, const uint8_t* input, size_t length, const uint8_t* key,
                        const uint8_t* iv);

// aes128_ecb_encrypt encrypts the one 16-byte block at input into output.
void aes128_ecb_encrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);

// aes128_ecb_decrypt decrypts the one 16-byte block at input into output.
void aes128_ecb_decrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);

#endif
