// bench_stages: where the time of one encode and one decode goes. Each stage
// of the module's work (the key expansion, each block's rounds, Base64, the
// result block) runs alone in a loop, beside the whole calls of the module and
// of the lean OpenSSL peer, in rounds that take the stages in a new order each
// time, on one core; the median of the rounds is the figure.
//
//   bench_stages [ROUNDS [CALLS]]   the table: ns and TSC ticks per call
//   bench_stages stage K N          N calls of stage K (from 0, in the
//                                   table's order), for callgrind
//   bench_stages names              the stages, one a line, in that order
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "aes/aes.h"
#include "aes/aes_internal.h"
#include "base64/b64.h"
#include "bound_module.h"
#include "timing.h"
#if VORLA_WITH_OPENSSL
#include "reference.h"
#endif

namespace {

// The key and vector do not change the work; these are FIPS-197's.
const uint8_t key[aes128_key_size] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t iv[aes_block_size] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bound_module bound;
char* token;  // the module's token of bench_text
uint8_t plain[32], cipher[32], scratch[32];
char digits[48];
aes_context ctx;

// kept makes the compiler treat p as read and written: the work on it stays.
inline void kept(const void* p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }

void key_expansion() {
  ctx.key = key;
  aes_key_expansion(&ctx);
  kept(&ctx);
}

void first_block() {
  ctx.key = key;
  ctx.state = cipher;
  memcpy(cipher, plain, aes_block_size);
  aes_cipher_expanding(&ctx);
  kept(cipher);
}

void second_block() {
  ctx.state = cipher + aes_block_size;
  aes_cipher(&ctx);
  kept(cipher);
}

void inverse_pair() {
  ctx.state = scratch;
  memcpy(scratch, cipher, sizeof scratch);
  aes_inv_cipher_pair(&ctx);
  kept(scratch);
}

void cbc_encrypt() {
  memcpy(scratch, plain, sizeof scratch);
  aes128_cbc_encrypt(cipher, scratch, sizeof scratch, key, iv);
  kept(cipher);
}

void cbc_decrypt() {
  aes128_cbc_decrypt(scratch, cipher, sizeof cipher, key, iv);
  kept(scratch);
}

void base64_encode() {
  b64_encoder e;
  b64_encoder_init(&e);
  size_t n = b64_encode_chunk(cipher, sizeof cipher, digits, &e);
  b64_encode_finish(digits + n, &e);
  kept(digits);
}

void base64_decode() {
  b64_decoder d;
  b64_decoder_init(&d);
  b64_decode_chunk(token + 5, 43, scratch, &d);
  kept(scratch);
}

void encode_block() {
  void* p = malloc(VORLA_ENCODE_RESULT_SIZE);
  kept(p);
  free(p);
}

// The module's own: decode of no token is its zeroed result block alone.
void decode_block() { free(bound.decode(nullptr)); }

void module_encode() { free(bound.encode(bench_text)); }
void module_decode() { free(bound.decode(token)); }
#if VORLA_WITH_OPENSSL
void lean_encode_call() { free(lean_encode(bench_text)); }
void lean_decode_call() { free(lean_decode(token)); }
#endif

struct stage {
  const char* name;
  void (*run)();
};

const stage stages[] = {
    {"encode: module, whole call", module_encode},
#if VORLA_WITH_OPENSSL
    {"encode: lean peer, whole call", lean_encode_call},
#endif
    {"encode: CBC of 32 bytes (both blocks, key expanded)", cbc_encrypt},
    {"encode: block 1, key expanded as it goes", first_block},
    {"encode: block 2", second_block},
    {"encode: Base64 of 32 bytes", base64_encode},
    {"encode: result block (malloc 64, free)", encode_block},
    {"decode: module, whole call", module_decode},
#if VORLA_WITH_OPENSSL
    {"decode: lean peer, whole call", lean_decode_call},
#endif
    {"decode: CBC of 32 bytes (key expansion, both blocks)", cbc_decrypt},
    {"decode: key expansion", key_expansion},
    {"decode: both blocks' inverse rounds", inverse_pair},
    {"decode: Base64 of 43 digits", base64_decode},
    {"decode: result block (decode of a null token: malloc 128, zeroed; free)", decode_block},
};
constexpr size_t stage_count = sizeof stages / sizeof stages[0];

uint64_t ticks() {
#if defined(__i386__) || defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

struct timing {
  double ns;
  double ticks;
};

timing time_stage(const stage& s, long calls) {
  const uint64_t t0 = ticks();
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; i++) s.run();
  const auto end = std::chrono::steady_clock::now();
  const uint64_t t1 = ticks();
  return {std::chrono::duration<double, std::nano>(end - start).count() / double(calls),
          double(t1 - t0) / double(calls)};
}


}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!bind_module(module_default_path(), &bound, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  token = bound.encode(bench_text);
  memcpy(plain, bench_text, strlen(bench_text));
  cbc_encrypt();
  key_expansion();

  if (argc == 2 && strcmp(argv[1], "names") == 0) {
    for (const stage& s : stages) printf("%s\n", s.name);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "stage") == 0) {
    const size_t k = size_t(strtoul(argv[2], nullptr, 10));
    const long n = strtol(argv[3], nullptr, 10);
    if (k >= stage_count) {
      fprintf(stderr, "%s: no stage %zu\n", argv[0], k);
      return 2;
    }
    for (long i = 0; i < n; i++) stages[k].run();
    return 0;
  }
  const long rounds = argc > 1 ? strtol(argv[1], nullptr, 10) : 9;
  const long calls = argc > 2 ? strtol(argv[2], nullptr, 10) : 200000;
  stay_on_this_core();
  for (const stage& s : stages) time_stage(s, calls / 10);  // warm
  std::vector<std::vector<double>> ns(stage_count), tk(stage_count);
  for (long r = 0; r < rounds; r++) {
    // Each round starts at another stage: a drift of the machine's speed
    // falls on all of them alike.
    for (size_t k = 0; k < stage_count; k++) {
      const size_t i = (k + size_t(r)) % stage_count;
      timing t = time_stage(stages[i], calls);
      ns[i].push_back(t.ns);
      tk[i].push_back(t.ticks);
    }
  }
  printf("| stage | ns per call | TSC ticks per call | spread of ns (min-max) |\n|---|---|---|---|\n");
  for (size_t i = 0; i < stage_count; i++) {
    printf("| %s | %.1f | %.0f | %.1f-%.1f |\n", stages[i].name, median(ns[i]), median(tk[i]),
           *std::min_element(ns[i].begin(), ns[i].end()), *std::max_element(ns[i].begin(), ns[i].end()));
  }
  free(token);
  return 0;
}
