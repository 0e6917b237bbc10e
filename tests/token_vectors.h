// Tokens under the development pair (key 2b7e151628aed2a6abf7158809cf4f3c,
// vector 000102030405060708090a0b0c0d0e0f), computed once with the openssl
// command line: zero-pad the text to 32 bytes, `openssl enc -aes-128-cbc
// -nopad`, then `base64`.
#ifndef VORLA_TESTS_TOKEN_VECTORS_H
#define VORLA_TESTS_TOKEN_VECTORS_H

struct token_vector {
  const char* text;
  const char* token;
};

const token_vector development_tokens[] = {
    {"", "[sx01UP5nzJltMrbaCTfpm6/sYNmk2toIkiOfa4s9doDhVnQ=]"},
    {"hello", "[sx01cP8gZUNnn87nYS+YQMyosfpcuh7oxgixF9YlFjQzyCo=]"},
    {"a", "[sx01d/ywENRpopmce/z/HZt8LVjm9TeYVkcH31isaibeMAs=]"},
    {"VORLA", "[sx014Wc+6zvygXyRVePoeBtnUsO7k3jLsSZOR7rsE2zkaDY=]"},
    {"0123456789abcde", "[sx01nJHr7jad6x2y8Llst58DneRNtcjnMGikQKZuqcckGWM=]"},
    {"0123456789abcdef", "[sx01ZHaFSAB67589JY5cNM3CG7E/nhi9mIaO0VT3UlvmPJM=]"},
    {"0123456789abcdef0", "[sx01ZHaFSAB67589JY5cNM3CGyyzZHzKsdcdHckCIKpUK0o=]"},
    {"0123456789abcdef0123456789abcde", "[sx01ZHaFSAB67589JY5cNM3CG0E6EAjVEGuPQ2Fz45LgQes=]"},
    {"0123456789abcdef0123456789abcdef", "[sx01ZHaFSAB67589JY5cNM3CG/3ouwx+TqbksKTVbaQTxKg=]"},
    {"\xe9t\xe9 \xff\x80", "[sx01F/folh9N/KCH3zrN3O3k4AprSUbLG35FC91vdthEJ/w=]"},
};

#endif
