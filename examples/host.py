#!/usr/bin/env python3
"""A VORLA host in Python 3 with ctypes: loads the module given as its
argument, binds it through MAGIC_BIND, checks the record, encodes a text and
decodes the token through the table, prints both and releases them with
vorla_free.

    python3 examples/host.py build/native/bin/Vorla.so 'hello, VORLA'
"""
import ctypes
import os
import sys


class BIND_FUNCTION(ctypes.Structure):
    _pack_ = 1  # byte-packed, native pointers: 14 bytes with 4-byte pointers, 26 with 8
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("function", ctypes.c_void_p),
        ("argument_count", ctypes.c_uint16),
        ("type_string", ctypes.c_char_p),
    ]


class BIND_MODULE(ctypes.Structure):
    _pack_ = 1  # 20 bytes with 4-byte pointers, 28 with 8
    _fields_ = [
        ("leading", ctypes.c_uint8 * 10),
        ("function_count", ctypes.c_uint16),
        ("functions", ctypes.POINTER(BIND_FUNCTION)),
        ("name", ctypes.c_char_p),
    ]


POINTER_SIZE = ctypes.sizeof(ctypes.c_void_p)
assert ctypes.sizeof(BIND_FUNCTION) == 3 * POINTER_SIZE + 2
assert ctypes.sizeof(BIND_MODULE) == 12 + 2 * POINTER_SIZE

# encode and decode return a block the host owns: take it as a plain pointer,
# so that it can go back to vorla_free, and read the string from it.
CODEC = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)


def main(argv):
    if len(argv) < 2:
        print("usage: host.py MODULE [TEXT]", file=sys.stderr)
        return 2
    # The argument's bytes as the system gave them, UTF-8 or not.
    text = os.fsencode(argv[2] if len(argv) > 2 else "hello, VORLA")
    module = ctypes.CDLL(argv[1])  # cdecl on every system

    module.MAGIC_BIND.restype = ctypes.POINTER(BIND_MODULE)
    module.MAGIC_BIND.argtypes = []
    module.vorla_free.restype = None
    module.vorla_free.argtypes = [ctypes.c_void_p]
    record = module.MAGIC_BIND().contents
    table = {}
    for i in range(record.function_count):
        entry = record.functions[i]
        table[entry.name.decode()] = entry
    if record.name != b"VORLA" or any(
        name not in table or table[name].argument_count != 1 for name in ("encode", "decode")
    ):
        print("host.py: %s does not bind as VORLA with encode and decode" % argv[1], file=sys.stderr)
        return 1
    encode = CODEC(table["encode"].function)
    decode = CODEC(table["decode"].function)

    token = encode(text)
    back = decode(ctypes.string_at(token)) if token else None
    if not token or not back:
        print("host.py: the module's heap could not supply a block", file=sys.stderr)
        module.vorla_free(token)
        return 1
    print("module %s, %d functions" % (record.name.decode(), record.function_count))
    print("token  %s" % ctypes.string_at(token).decode())
    print("text   %s" % ctypes.string_at(back).decode(errors="backslashreplace"))
    module.vorla_free(token)
    module.vorla_free(back)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
