// What the cipher and the built module leave behind. Each call runs on a
// thread whose stack this test owns, filled with a pattern first; afterwards
// no part of a round key, of a state between the rounds, of the text or of
// the text as CBC left it may be found there. Each wipe the codec and the
// cipher do is seen missing here when it is dropped.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "aes/aes_internal.h"
#include "aes/aes_tables.h"
#include "plugin/bind.h"
#include "token_behaviour.h"
#include "token_settings.h"
#include "stack_check.h"

namespace {

constexpr size_t window = 8;  // a piece this long found by chance: 1 in 2^64 a place
const char secret[] = "Geheimnis: 0123456789abcdefghijk";  // 32 bytes

typedef std::vector<uint8_t> block;

block transposed(const block& b) {
  block t(16);
  for (size_t r = 0; r < 4; r++) {
    for (size_t c = 0; c < 4; c++) t[4 * r + c] = b[4 * c + r];
  }
  return t;
}

block xored(block a, const uint8_t* b) {
  for (size_t i = 0; i < 16; i++) a[i] ^= b[i];
  return a;
}

uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

uint8_t multiply(uint8_t x, uint8_t by) {
  uint8_t product = 0;
  for (; by != 0; by >>= 1, x = xtime(x)) {
    if (by & 1) product ^= x;
  }
  return product;
}

// The FIPS-197 steps on a block as FIPS-197 lays it out, byte i in row i % 4
// of column i / 4, written plainly: the states between them are what a
// missing wipe leaves.
block sub_shift(const block& s, const uint8_t* box, int direction) {
  block t(16);
  for (size_t r = 0; r < 4; r++) {
    for (size_t c = 0; c < 4; c++) t[4 * c + r] = box[s[4 * ((c + 4 + size_t(direction) * r) % 4) + r]];
  }
  return t;
}

block mix(const block& s, const uint8_t m[4]) {
  block t(16);
  for (size_t c = 0; c < 4; c++) {
    for (size_t r = 0; r < 4; r++) {
      uint8_t v = 0;
      for (size_t k = 0; k < 4; k++) v ^= multiply(s[4 * c + k], m[(k + 4 - r) % 4]);
      t[4 * c + r] = v;
    }
  }
  return t;
}

const uint8_t forward_mix[4] = {2, 3, 1, 1};
const uint8_t inverse_mix[4] = {14, 11, 13, 9};

// round_keys are the eleven round keys of key, as FIPS-197 lays them out.
std::vector<block> round_keys(const uint8_t* key) {
  aes_context ctx{};
  ctx.key = key;
  aes_key_expansion(&ctx);
  std::vector<block> keys(11);
  // The expansion keeps keys 1 to 9 by rows.
  for (size_t r = 0; r <= 10; r++) {
    block k(ctx.round_keys + 16 * r, ctx.round_keys + 16 * r + 16);
    keys[r] = r == 0 || r == 10 ? k : transposed(k);
  }
  secure_wipe(&ctx, sizeof ctx);
  return keys;
}

// cipher_states are the states between the steps of Cipher (or InvCipher)
// of one block, output excluded.
std::vector<block> cipher_states(const std::vector<block>& keys, block s, bool inverse) {
  std::vector<block> states;
  if (!inverse) {
    s = xored(s, keys[0].data());
    for (size_t round = 1; round <= 10; round++) {
      states.push_back(s);
      s = sub_shift(s, aes_sbox, 1);
      states.push_back(s);
      if (round < 10) s = mix(s, forward_mix);
      s = xored(s, keys[round].data());
    }
  } else {
    s = xored(s, keys[10].data());
    for (size_t round = 9; round + 1 > 0; round--) {
      states.push_back(s);
      s = sub_shift(s, aes_inv_sbox, -1);
      states.push_back(s);
      s = xored(s, keys[round].data());
      if (round > 0) {
        states.push_back(s);
        s = mix(s, inverse_mix);
      }
    }
  }
  return states;
}

// A secret and its name; it is looked for as it is and with its 4 by 4
// bytes transposed, as the cipher keeps states and keys by rows too.
struct secret_piece {
  std::string name;
  block bytes;
};

void add_secret(std::vector<secret_piece>* all, const std::string& name, const block& b) {
  all->push_back({name, b});
  all->push_back({name + " by rows", transposed(b)});
}

// key_secrets are the round keys of key and the states between the rounds
// of each block given, encrypted (or decrypted).
std::vector<secret_piece> key_secrets(const uint8_t* key, const std::vector<block>& inputs, bool inverse) {
  std::vector<secret_piece> all;
  std::vector<block> keys = round_keys(key);
  for (size_t r = 0; r <= 10; r++) add_secret(&all, "round key " + std::to_string(r), keys[r]);
  for (size_t b = 0; b < inputs.size(); b++) {
    std::vector<block> states = cipher_states(keys, inputs[b], inverse);
    // The first is the input XOR round key 0 (10), which both of them give.
    for (size_t i = 0; i < states.size(); i++) {
      add_secret(&all, "block " + std::to_string(b) + " state " + std::to_string(i), states[i]);
    }
  }
  return all;
}

// leftovers names each secret of which a piece of window bytes lies in the
// stack.
std::vector<std::string> leftovers(const uint8_t* stack, const std::vector<secret_piece>& secrets) {
  std::vector<std::string> found;
  for (const secret_piece& s : secrets) {
    for (size_t from = 0; from + window <= s.bytes.size(); from += window) {
      if (memmem(stack, stack_size, s.bytes.data() + from, window) != nullptr) {
        found.push_back(s.name);
        break;
      }
    }
  }
  return found;
}

// The cipher's buffers lie on the heap, so only what the cipher itself put
// on the stack is found there.
struct cipher_call {
  aes_context ctx;
  uint8_t key[16];
  uint8_t iv[16];
  uint8_t input[32];
  uint8_t output[32];
};

cipher_call* new_call() {
  cipher_call* c = new cipher_call;
  for (size_t i = 0; i < 16; i++) {
    c->key[i] = uint8_t(0x31 * i + 7);
    c->iv[i] = uint8_t(0x17 * i + 3);
  }
  memcpy(c->input, secret, 32);
  c->ctx.key = c->key;
  return c;
}

TEST(Wipes, CipherLeavesNoRoundKeyOrStateOnTheStack) {
  SKIP_UNLESS_OPTIMISED();
  owned_stack stack;
  ASSERT_NE(stack.bytes, nullptr);
  const struct {
    const char* name;
    void (*call)(void*);
    size_t blocks;
    bool inverse;
  } calls[] = {
      {"aes_key_expansion", [](void* p) { aes_key_expansion(&static_cast<cipher_call*>(p)->ctx); }, 0,
       false},
      {"aes128_cbc_encrypt", [](void* p) {
         cipher_call* c = static_cast<cipher_call*>(p);
         aes128_cbc_encrypt(c->output, c->input, 32, c->key, c->iv);
       }, 2, false},
      {"aes128_cbc_decrypt", [](void* p) {
         cipher_call* c = static_cast<cipher_call*>(p);
         aes128_cbc_decrypt(c->output, c->input, 32, c->key, c->iv);
       }, 2, true},
      {"aes128_ecb_encrypt", [](void* p) {
         cipher_call* c = static_cast<cipher_call*>(p);
         aes128_ecb_encrypt(c->input, c->key, c->output);
       }, 1, false},
      {"aes128_ecb_decrypt", [](void* p) {
         cipher_call* c = static_cast<cipher_call*>(p);
         aes128_ecb_decrypt(c->input, c->key, c->output);
       }, 1, true},
  };
  for (const auto& call : calls) {
    cipher_call* c = new_call();
    // The blocks each Cipher call takes: CBC encryption chains them first.
    std::vector<block> inputs;
    block previous(c->iv, c->iv + 16);
    for (size_t b = 0; b < call.blocks; b++) {
      block in(c->input + 16 * b, c->input + 16 * b + 16);
      inputs.push_back(std::string(call.name).find("cbc_encrypt") != std::string::npos
                           ? xored(in, previous.data())
                           : in);
      if (b == 0) run_on_stack(stack.bytes, call.call, c);
      previous.assign(c->output + 16 * b, c->output + 16 * b + 16);
    }
    if (call.blocks == 0) run_on_stack(stack.bytes, call.call, c);
    EXPECT_EQ(leftovers(stack.bytes, key_secrets(c->key, inputs, call.inverse)), std::vector<std::string>{})
        << call.name;
    secure_wipe(&c->ctx, sizeof c->ctx);
    delete c;
  }
}

// The calls on the stack under test do nothing but call, so that no later
// frame covers what the codec left.
struct codec_call {
  const char* token;
  char* result;
  vorla_codec_fn function;  // for a call through another binding
};

// leave_a_copy copies the secret into its frame and leaves it there.
__attribute__((noinline)) void leave_a_copy(void*) {
  char copy[sizeof secret];
  memcpy(copy, secret, sizeof secret);
  __asm__ __volatile__("" : : "r"(copy) : "memory");
  __asm__ __volatile__("" : : : "memory");
}

TEST(Wipes, CodecLeavesNothingSecretOnTheStack) {
  SKIP_UNLESS_OPTIMISED();
  owned_stack stack;
  ASSERT_NE(stack.bytes, nullptr);
  std::vector<secret_piece> secrets;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(secret);
  add_secret(&secrets, "the text's first block", block(text, text + 16));
  add_secret(&secrets, "the text's second block", block(text + 16, text + 32));
  add_secret(&secrets, "the first block XOR the vector", xored(block(text, text + 16), token_iv));
  std::vector<block> keys = round_keys(token_key);
  for (size_t r = 0; r <= 10; r++) add_secret(&secrets, "round key " + std::to_string(r), keys[r]);

  const std::string token = take(codec_under_test.encode(secret), 50);
  const struct {
    const char* name;
    void (*call)(void*);
    codec_call arguments;
    size_t result_size;  // of the block it returns
    std::string result;
  } calls[] = {
      {"encode", [](void* p) {
         codec_call* c = static_cast<codec_call*>(p);
         c->result = codec_under_test.encode(c->token);
       }, {secret, nullptr, nullptr}, 64, token},
      {"decode", [](void* p) {
         codec_call* c = static_cast<codec_call*>(p);
         c->result = codec_under_test.decode(c->token);
       }, {token.c_str(), nullptr, nullptr}, 128, secret},
  };
  for (const auto& call : calls) {
    codec_call c = call.arguments;
    run_on_stack(stack.bytes, call.call, &c);
    ASSERT_NE(c.result, nullptr);
    EXPECT_EQ(take(c.result, call.result_size).c_str(), call.result) << call.name;
    EXPECT_EQ(leftovers(stack.bytes, secrets), std::vector<std::string>{}) << "after " << call.name;
  }

  // The scan sees a secret that is there.
  run_on_stack(stack.bytes, leave_a_copy, nullptr);
  EXPECT_EQ(leftovers(stack.bytes, secrets),
            (std::vector<std::string>{"the text's first block", "the text's second block"}));
}

// A host that loads the module lazily: the module's first call of each C
// library function would go through the dynamic linker's resolver, which
// saves the vector registers on the stack, the text among them, unless the
// module is bound at load.
TEST(Wipes, LazyHostFindsNoTextOnTheStack) {
  SKIP_UNLESS_OPTIMISED();
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(codec_under_test.encode), &info), 0);
  // A copy, so that it is loaded anew rather than found bound already.
  char copy[] = "/tmp/vorla-lazy-XXXXXX";
  int fd = mkstemp(copy);
  ASSERT_GE(fd, 0);
  FILE* from = fopen(info.dli_fname, "rb");
  ASSERT_NE(from, nullptr) << info.dli_fname;
  char piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, from)) > 0) ASSERT_EQ(write(fd, piece, n), ssize_t(n));
  fclose(from);
  close(fd);
  void* module = dlopen(copy, RTLD_LAZY | RTLD_LOCAL);
  unlink(copy);
  ASSERT_NE(module, nullptr) << dlerror();
  codec_call c{secret, nullptr, nullptr};
  void* encode_symbol = dlsym(module, "encode");
  void* release_symbol = dlsym(module, "vorla_free");
  ASSERT_TRUE(encode_symbol && release_symbol);
  memcpy(&c.function, &encode_symbol, sizeof c.function);
  vorla_free_fn release;
  memcpy(&release, &release_symbol, sizeof release);

  owned_stack stack;
  ASSERT_NE(stack.bytes, nullptr);
  run_on_stack(stack.bytes, [](void* p) {
    codec_call* call = static_cast<codec_call*>(p);
    call->result = call->function(call->token);
  }, &c);
  ASSERT_NE(c.result, nullptr);
  release(c.result);
  std::vector<secret_piece> secrets;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(secret);
  add_secret(&secrets, "the text's first block", block(text, text + 16));
  add_secret(&secrets, "the text's second block", block(text + 16, text + 32));
  EXPECT_EQ(leftovers(stack.bytes, secrets), std::vector<std::string>{});
  dlclose(module);
}

}  // namespace
#endif
