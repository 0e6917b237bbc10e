#!/usr/bin/env python3
"""How often `vorla-host verify` calls a token valid that is not one the
module made of that text: damaged tokens (one Base64 digit changed) and
tokens of another key, with and without --bytes.

    bench/verify-rates.py [--host build/native/bin/vorla-host]
                          [--other build/native/bin/other_key/Vorla.so] [-n N]

Prints one Markdown row per case: the tokens tried, those called valid, and
the rate. A token has no authentication: these are the odds of a mistake
passing, not a bound on what an attacker can do.
"""
import argparse
import os
import random
import subprocess
import sys

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
PRINTABLE = bytes(range(0x20, 0x7F))
TAG = 5  # "[sx01"

# Digit k of the 44 covers bits 6k to 6k+5 of the 32 cipher bytes: digits
# 0-20 lie in the first block, 21 straddles both, 22-42 lie in the second;
# 43 is the "=".
FIRST_BLOCK = range(0, 21)
SECOND_BLOCK = range(22, 43)
ANY_DIGIT = range(0, 43)


def run(args, data):
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode not in (0, 1):
        sys.exit("%s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done


def tokens_of(host, module, texts):
    args = [host] + (["--module", module] if module else []) + ["encode", "-z"]
    out = run(args, b"".join(t + b"\0" for t in texts)).stdout
    return [t for t in out.split(b"\0") if t]


def valid_count(host, tokens, any_bytes):
    args = [host, "verify", "-q", "-z"] + (["--bytes"] if any_bytes else [])
    err = run(args, b"".join(t + b"\0" for t in tokens)).stderr.decode()
    # "vorla-host: verify: N valid, M invalid"
    words = err.strip().splitlines()[-1].split()
    return int(words[-4])


def damaged(tokens, digits, rng):
    out = []
    for t in tokens:
        t = bytearray(t)
        at = TAG + rng.choice(digits)
        old = chr(t[at])
        t[at] = ord(rng.choice(ALPHABET.replace(old, "")))
        out.append(bytes(t))
    return out


def texts(rng, n, shortest, longest):
    return [bytes(rng.choice(PRINTABLE) for _ in range(rng.randint(shortest, longest))) for _ in range(n)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bin_dir = os.path.join(here, "..", "build", "native", "bin")
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default=os.path.join(bin_dir, "vorla-host"))
    p.add_argument("--other", default=os.path.join(bin_dir, "other_key", "Vorla.so"),
                   help="a module of another key")
    p.add_argument("-n", type=int, default=2000000, help="tokens tried per case")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    rng = random.Random(a.seed)

    # A pool of texts, each damaged many times in different places.
    pool = max(1, min(a.n, 20000))
    long_texts = texts(rng, pool, 16, 32)
    short_texts = texts(rng, pool, 0, 15)
    long_tokens = tokens_of(a.host, None, long_texts)
    short_tokens = tokens_of(a.host, None, short_texts)

    def repeated(tokens):
        return [tokens[i % len(tokens)] for i in range(a.n)]

    cases = [
        ("one digit changed in the first block (characters 6-26), text of 16-32 bytes",
         lambda: damaged(repeated(long_tokens), FIRST_BLOCK, rng)),
        ("one digit changed in the second block (characters 28-48), text of 16-32 bytes",
         lambda: damaged(repeated(long_tokens), SECOND_BLOCK, rng)),
        ("one digit changed anywhere (characters 6-48), text of 0-15 bytes",
         lambda: damaged(repeated(short_tokens), ANY_DIGIT, rng)),
        ("a token of another key, text of 0-32 bytes",
         lambda: tokens_of(a.host, a.other, texts(rng, a.n, 0, 32))),
    ]
    print("| case | tried | valid | rate | valid with --bytes | rate with --bytes |")
    print("|---|---|---|---|---|---|")
    for name, make in cases:
        tried = make()
        row = [name, str(len(tried))]
        for any_bytes in (False, True):
            passed = valid_count(a.host, tried, any_bytes)
            row += [str(passed), "1 in %d" % round(len(tried) / passed) if passed else "none"]
        print("| " + " | ".join(row) + " |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
