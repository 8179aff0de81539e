"""The Python module bryllo: round trips over every kind of buffer, the
containers the program writes, the thread count, refusals with their
status, memory that cannot be had, the streaming Decompressor, and the
version and type stubs.

BRYLLO_BINARY, when set, names the program bryllo, whose files compress()
must match byte for byte."""
import array
import ast
import os
import pathlib
import platform
import re
import subprocess
import sys
import threading

import pytest

import bryllo

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIGNATURE_INCORRECT, HEADER_INCOMPLETE, DATA_INCOMPLETE, TRAILING_GARBAGE = 1, 2, 10, 19


def skewed(size):
    state, out = 1, bytearray(size)
    for k in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[k] = (state >> 8) & 0xFF if (state >> 16) % 7 == 0 else ord("e")
    return bytes(out)


INPUTS = {
    "empty": b"",
    "one byte": b"a",
    "abracadabra": b"abracadabra",
    "one value": b"q" * 100000,
    "every value evenly": bytes(range(256)) * 256,
    "skewed": skewed(300000),
}


@pytest.mark.parametrize("name", INPUTS)
def test_round_trip(name):
    data = INPUTS[name]
    container = bryllo.compress(data)
    assert container[:4] == b"MkVa"
    assert int.from_bytes(container[4:8], "little") == len(data)
    assert bryllo.decompress(container) == data


def test_abracadabra_is_the_88_byte_container_and_its_record():
    container = bryllo.compress(b"abracadabra", check=False)
    assert len(container) == 88 and int.from_bytes(container[8:12], "little") == 9
    # doc/format.md's checked member: the mark, then the 24-byte record.
    member = bryllo.compress(b"abracadabra")
    assert member[:10] == container[:10] and member[10:12] == b"\x01\x00" and member[12:88] == container[12:]
    assert member[88:] == bytes.fromhex("42727943 0b000000 5800000000000000 d2098d6fb54cde29")


@pytest.mark.skipif("BRYLLO_BINARY" not in os.environ, reason="BRYLLO_BINARY names no program")
@pytest.mark.parametrize("name", ["empty", "abracadabra", "skewed"])
def test_the_container_is_the_programs_file(name, tmp_path):
    (tmp_path / "in").write_bytes(INPUTS[name])
    # The program's exit code is the same whatever happens: the file tells.
    subprocess.run([os.environ["BRYLLO_BINARY"], "in", "out"], cwd=tmp_path, capture_output=True)
    assert bryllo.compress(INPUTS[name], check=False) == (tmp_path / "out").read_bytes()


BUFFERS = {
    "bytes": lambda data: data,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "a slice of a memoryview": lambda data: memoryview(b"xx" + data + b"yy")[2:-2],
    "array.array": lambda data: array.array("B", data),
}


@pytest.mark.parametrize("kind", BUFFERS)
def test_any_contiguous_buffer(kind):
    data = INPUTS["skewed"]
    container = bryllo.compress(BUFFERS[kind](data))
    assert container == bryllo.compress(data)
    assert bryllo.decompress(BUFFERS[kind](container)) == data
    restorer = bryllo.Decompressor()
    assert restorer.decompress(BUFFERS[kind](container)) == data


def test_no_buffer_and_a_scattered_one_are_refused():
    with pytest.raises(TypeError):
        bryllo.compress("text")
    with pytest.raises((TypeError, BufferError)):
        bryllo.compress(memoryview(b"abcdef")[::2])


@pytest.mark.parametrize("call", ["compress", "decompress"])
def test_other_threads_run_while_the_library_works(call):
    # The call holds its input's buffer for as long as it runs; another
    # Python thread can only see that hold if the interpreter lock was let
    # go meanwhile (a bytearray with an export refuses to grow).
    # A machine too busy to run this thread during one call gets a few more
    # calls to show the hold in; a call that keeps the lock never shows it.
    source = bytearray(INPUTS["skewed"] * 200)
    if call == "decompress":
        source = bytearray(bryllo.compress(source))
    held = False
    for _ in range(5):
        data = bytearray(source)
        worker = threading.Thread(target=getattr(bryllo, call), args=(data,), kwargs={"threads": 1})
        worker.start()
        while worker.is_alive() and not held:
            try:
                data.append(0)
                data.pop()
            except BufferError:
                held = True
        worker.join()
        if held:
            break
    assert held


@pytest.mark.parametrize("threads", [1, 2, 7])
def test_every_thread_count_gives_the_same_bytes(threads):
    data = INPUTS["skewed"] * 8
    container = bryllo.compress(data)
    assert bryllo.compress(data, threads=threads) == container
    assert bryllo.decompress(container, threads=threads) == data


@pytest.mark.parametrize("call", [bryllo.compress, bryllo.decompress])
def test_a_negative_thread_count_is_refused(call):
    with pytest.raises(ValueError):
        call(bryllo.compress(b"abc"), threads=-1)


CONTAINER = bryllo.compress(b"abracadabra", check=False)
REFUSED = {
    "a wrong signature": (b"XkVa" + CONTAINER[4:], SIGNATURE_INCORRECT),
    "no bytes": (b"", SIGNATURE_INCORRECT),
    "a cut header": (CONTAINER[:8], HEADER_INCOMPLETE),
    "a missing last word": (CONTAINER[:-4], DATA_INCOMPLETE),
}


@pytest.mark.parametrize("name", REFUSED)
def test_a_refused_container_carries_its_status(name):
    container, status = REFUSED[name]
    with pytest.raises(bryllo.BrylloError) as refused:
        bryllo.decompress(container)
    assert refused.value.status == status
    assert str(refused.value) == refused.value.text and refused.value.text
    if status == SIGNATURE_INCORRECT:
        assert refused.value.text == "the container does not begin with the signature MkVa"


@pytest.mark.parametrize("piece", [1, 5, 64, 1 << 20])
@pytest.mark.parametrize("name", ["abracadabra", "one value", "skewed"])
def test_a_decompressor_fed_in_pieces(name, piece):
    data = INPUTS[name]
    container = bryllo.compress(data)
    restorer = bryllo.Decompressor()
    restored = []
    for at in range(0, len(container), piece):
        assert not restorer.eof
        restored.append(restorer.decompress(container[at:at + piece]))
    assert restorer.eof and b"".join(restored) == data
    assert restorer.decompress(b"after the end") == b"" and restorer.eof
    assert restorer.flush() == b""


def stream_outcome(file):
    """What a Decompressor fed the whole file restores: (status, bytes)."""
    restorer = bryllo.Decompressor()
    try:
        restored = restorer.decompress(file) + restorer.flush()
    except bryllo.BrylloError as refused:
        return refused.status, None
    return (TRAILING_GARBAGE, None) if restorer.unused_data else (0, restored)


def claiming(container, size):
    """The container with its header's restored size (bytes 4 to 8) replaced."""
    return container[:4] + size.to_bytes(4, "little") + container[8:]


BARE = bryllo.compress(INPUTS["skewed"], check=False)
BARE_FILES = {
    "one bare member": BARE,
    "one bare member and zero padding": BARE + bytes(100),
    "two bare members": BARE + CONTAINER,
    "a bare member, then a checked one": CONTAINER + bryllo.compress(INPUTS["one value"]),
    "an empty bare member first": bryllo.compress(b"", check=False) + BARE,
    "a bare member and garbage": BARE + b"junk",
    "a bare member cut short": BARE[:-3],
    "a header that claims a byte more": claiming(CONTAINER, 12),
    "a header that claims 4 GiB": claiming(CONTAINER, (1 << 32) - 1),
}


@pytest.mark.parametrize("name", BARE_FILES)
def test_decompress_sizes_a_file_without_records_as_a_stream_restores_it(name):
    # decompress() makes its result at the size a bare file's first header
    # says (or a first restore finds); the outcome is the Decompressor's,
    # which never asks for the size.
    file = BARE_FILES[name]
    expected = stream_outcome(file)
    try:
        outcome = 0, bryllo.decompress(file)
    except bryllo.BrylloError as refused:
        outcome = refused.status, None
    assert outcome == expected
    if name.startswith(("one", "two", "a bare member,", "an empty")):
        assert expected[0] == 0


def test_a_decompressor_cut_short_is_refused_when_flushed():
    restorer = bryllo.Decompressor()
    # abracadabra's codes are one word: nothing restores without all of it.
    assert restorer.decompress(CONTAINER[:-1]) == b""
    assert not restorer.eof
    with pytest.raises(bryllo.BrylloError) as refused:
        restorer.flush()
    assert refused.value.status == DATA_INCOMPLETE
    with pytest.raises(ValueError):
        restorer.decompress(CONTAINER[-1:])


def test_a_decompressor_refuses_a_wrong_signature_at_once_and_again():
    restorer = bryllo.Decompressor()
    for _ in range(2):
        with pytest.raises(bryllo.BrylloError) as refused:
            restorer.decompress(b"XkVa")
        assert refused.value.status == SIGNATURE_INCORRECT
    assert not restorer.eof


# A call whose memory cannot be had, in a child whose address space may grow
# by 64 KiB: glibc's malloc with a fixed threshold maps every block of 128
# KiB or more on its own (no heap already there can hold it), and each call
# below asks the library for one (a compression's tables, a decode's
# buffers, a stream's window), while the few bytes Python itself asks for
# fit in 64 KiB. The child exits without asking for more: 3 for
# MemoryError, 100 + the status for a BrylloError, 0 when the call worked.
NO_MEMORY_CHILD = r"""
import os, random, resource, sys
import bryllo
data = random.Random(7).randbytes(65536)
large = data * 16  # a MiB: its coding needs blocks the heap does not hold
container = bryllo.compress(data)
fed = bryllo.Decompressor()
packer = bryllo.Compressor(threads=1)
calls = {
    "compress": lambda: bryllo.compress(large, threads=1),
    "decompress": lambda: bryllo.decompress(container, threads=1),
    "Compressor": lambda: (packer.compress(data[:1000]), packer.flush()),
    "Decompressor.decompress": lambda: fed.decompress(container),
}
call = calls[sys.argv[1]]
with open("/proc/self/statm") as statm:
    now = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (now + (64 << 10), resource.RLIM_INFINITY))
try:
    call()
    os._exit(0)
except MemoryError:
    os._exit(3)
except bryllo.BrylloError as refused:
    os._exit(100 + refused.status)
"""
NO_MEMORY = 12


@pytest.mark.skipif(not sys.platform.startswith("linux") or platform.libc_ver()[0] != "glibc",
                    reason="the limit and the malloc threshold are Linux's and glibc's")
@pytest.mark.parametrize("call", ["compress", "decompress", "Compressor", "Decompressor.decompress"])
def test_memory_that_cannot_be_had_is_a_memory_error(call):
    child = subprocess.run([sys.executable, "-c", NO_MEMORY_CHILD, call], capture_output=True, text=True,
                           env=dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(128 << 10)))
    assert child.returncode != 100 + NO_MEMORY, "BrylloError for memory that could not be had"
    assert child.returncode != 0, "the call found its memory: the limit proves nothing"
    assert child.returncode == 3, child.stderr


def test_the_version():
    project = (ROOT / "CMakeLists.txt").read_text()
    assert bryllo.__version__ == re.search(r"project\(bryllo VERSION ([0-9.]+)", project).group(1)
    assert bryllo.library_version() == bryllo.__version__


def test_the_stubs_name_what_the_module_has():
    # The C half's stub names each of its public names, and the module
    # exports each of them or defines it in typed Python.
    stub = ast.parse((pathlib.Path(bryllo.__file__).parent / "_bryllo.pyi").read_text())
    names = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    names |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    extension = {name for name in dir(bryllo._bryllo) if not name.startswith("_")} | {"__version__"}
    assert names == extension
    python = ast.parse((pathlib.Path(bryllo.__file__).parent / "_file.py").read_text())
    typed = {node.name for node in python.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(bryllo.__all__) <= names | typed
