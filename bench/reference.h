// The token operations as a user would write them on OpenSSL's EVP
// interface: a new cipher context per call, AES-128-CBC without padding under
// the module's key and vector, EVP_EncodeBlock / EVP_DecodeBlock, and the
// result blocks the module returns (64 and 128 bytes, zero-filled past the
// result, from malloc).
#ifndef VORLA_BENCH_REFERENCE_H
#define VORLA_BENCH_REFERENCE_H

// reference_encode makes the token of the first 32 bytes of text.
char* reference_encode(const char* text);

// reference_decode reads a well-formed token: "[sx01", 44 Base64 characters
// and "]". Unlike the module it does not skip stray characters; anything
// else gives the empty text.
char* reference_decode(const char* token);

// lean_encode and lean_decode make the same tokens as a careful host would
// on the same interface: the cipher fetched once, then per call only a new
// EVP_CIPHER_CTX and the key set-up. The leanest honest peer.
char* lean_encode(const char* text);
char* lean_decode(const char* token);

#endif
