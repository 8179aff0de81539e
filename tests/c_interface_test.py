"""The C interface from Python's ctypes, on the shared library named first on
the command line (a path, or a SONAME the loader finds), whose version is
the second: the README's example, a refused container, a buffer too
small, a file of members written and read, and the version. Prints one line per failed check; exit status 1
when there was one."""
import ctypes
import os
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.bryllo_compress_bound.restype = ctypes.c_uint64
lib.bryllo_compress_bound.argtypes = [ctypes.c_uint64]
lib.bryllo_compress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                ctypes.POINTER(ctypes.c_size_t)]
lib.bryllo_restored_size.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
lib.bryllo_restore.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                               ctypes.POINTER(ctypes.c_size_t)]
lib.bryllo_status_text.restype = ctypes.c_char_p
lib.bryllo_status_text.argtypes = [ctypes.c_int]
lib.bryllo_version_number.restype = ctypes.c_uint

OK, SIGNATURE_INCORRECT, TRAILING_GARBAGE, OUTPUT_TOO_SMALL = 0, 1, 19, 20
failures = 0


def check(ok, what):
    global failures
    if not ok:
        print("FAILED:", what)
        failures += 1


def compress(data):
    buffer = ctypes.create_string_buffer(lib.bryllo_compress_bound(len(data)))
    size = ctypes.c_size_t()
    status = lib.bryllo_compress(data, len(data), buffer, len(buffer), ctypes.byref(size))
    return status, buffer.raw[:size.value]


def restore(container):
    size = ctypes.c_size_t()
    status = lib.bryllo_restored_size(container, len(container), ctypes.byref(size))
    if status != OK:
        return status, b""
    output = ctypes.create_string_buffer(max(size.value, 1))
    status = lib.bryllo_restore(container, len(container), output, len(output), ctypes.byref(size))
    return status, output.raw[:size.value]


# The library's own file as one input, when it is named by a path rather
# than by its SONAME.
inputs = [b"", b"a", b"abracadabra", bytes(range(256)) * 64]
if os.path.exists(sys.argv[1]):
    inputs.append(open(sys.argv[1], "rb").read())
for data in inputs:
    status, container = compress(data)
    check(status == OK and container[:4] == b"MkVa" and len(container) <= lib.bryllo_compress_bound(len(data)),
          "compress %d bytes" % len(data))
    status, restored = restore(container)
    check(status == OK and restored == data, "restore %d bytes" % len(data))

status, container = compress(b"abracadabra")
check(restore(b"XkVa" + container[4:])[0] == SIGNATURE_INCORRECT, "a wrong signature is refused")
check(lib.bryllo_status_text(SIGNATURE_INCORRECT) == b"the container does not begin with the signature MkVa",
      "the text of a wrong signature")
small = ctypes.create_string_buffer(len(container) - 1)
needed = ctypes.c_size_t()
check(lib.bryllo_compress(b"abracadabra", 11, small, len(small), ctypes.byref(needed)) == OUTPUT_TOO_SMALL
      and needed.value == len(container), "a buffer too small is refused with the size it needs")
# The file calls with their default options (NULL): a checked member of
# abracadabra, doc/format.md's 112 bytes, and its restore.
lib.bryllo_file_bound.restype = ctypes.c_uint64
lib.bryllo_file_bound.argtypes = [ctypes.c_uint64, ctypes.c_void_p]
lib.bryllo_compress_file.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                     ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p]
lib.bryllo_restore_file.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                    ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p, ctypes.c_void_p]
file_buffer = ctypes.create_string_buffer(lib.bryllo_file_bound(11, None))
file_size = ctypes.c_size_t()
check(lib.bryllo_compress_file(b"abracadabra", 11, file_buffer, len(file_buffer), ctypes.byref(file_size), None) == OK
      and file_size.value == 112 and file_buffer.raw[88:92] == b"BryC", "a checked member of abracadabra")
member = file_buffer.raw[:file_size.value]
output = ctypes.create_string_buffer(64)
restored_size = ctypes.c_size_t()
check(lib.bryllo_restore_file(member * 2, 224, output, len(output), ctypes.byref(restored_size), None, None) == OK
      and output.raw[:restored_size.value] == b"abracadabra" * 2, "two members restored")
check(lib.bryllo_restore_file(member + b"x", 113, output, len(output), ctypes.byref(restored_size), None, None)
      == TRAILING_GARBAGE and restored_size.value == 0, "trailing garbage refused")

major, minor, patch = (int(part) for part in sys.argv[2].split("."))
check(lib.bryllo_version_number() == major * 10000 + minor * 100 + patch, "the version number")

if failures == 0:
    print("all checks passed")
sys.exit(1 if failures else 0)
