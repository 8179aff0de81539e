"""The module's files against the program bry (BRY_BINARY): the files bry
writes are read with bry -d's outcome (the same bytes, or the same status)
through decompress(), a Decompressor fed in pieces and open(); the files
the module writes are tested and restored by bry; the streams give the
one-shot calls' bytes; the Decompressor's end and limits behave as lzma's
on the same shapes; and BrylloFile reads, seeks and writes as a file."""
import array
import gzip
import io
import lzma
import os
import pathlib
import random
import subprocess
import sys
import threading

import pytest

import bryllo

BRY = os.environ.get("BRY_BINARY")
needs_bry = pytest.mark.skipif(BRY is None, reason="BRY_BINARY names no program")

OK, TRAILING_GARBAGE = 0, 19
# bry's message for each status it reports, after "bry: NAME: ".
BRY_MESSAGES = {
    "not a Bryllo container (bad signature)": 1,
    "not a Bryllo container (header cut short)": 2,
    "damaged container (more than 511 tree entries)": 3,
    "damaged container (tree entries cut short)": 4,
    "damaged container (bytes to restore but no tree)": 5,
    "damaged container (a tree entry's id is out of range)": 6,
    "damaged container (two tree entries have one id)": 7,
    "damaged container (a tree entry names a child that is missing)": 8,
    "damaged container (the entries do not form one tree)": 9,
    "damaged container (compressed data cut short)": 10,
    "checksum mismatch": 18,
    "check record missing": 21,
}


def drawn(size, seed, values=256):
    return random.Random(seed).randbytes(size).translate(bytes(k % values for k in range(256)))


def bry(*arguments, input=None, cwd=None):
    return subprocess.run([BRY, *arguments], input=input, cwd=cwd, capture_output=True)


def bry_member(data, check=True):
    run = bry("-c", *([] if check else ["--no-check"]), input=data)
    assert run.returncode == 0, run.stderr
    return run.stdout


def bry_outcomes(files, folder):
    """bry -dc on each file in one shell: (status, bytes, garbage offset or None)."""
    for k, data in enumerate(files):
        (folder / ("%d.bry" % k)).write_bytes(data)
    script = 'for f in *.bry; do "$0" -dc "$f" > "$f.out" 2> "$f.err"; echo $? > "$f.rc"; done'
    subprocess.run(["sh", "-c", script, BRY], cwd=folder, check=True)
    outcomes = []
    for k in range(len(files)):
        name = folder / ("%d.bry" % k)
        code = int((folder / (name.name + ".rc")).read_text())
        error = (folder / (name.name + ".err")).read_text()
        if code == 0:
            assert error == ""
            outcomes.append((OK, (folder / (name.name + ".out")).read_bytes(), None))
            continue
        assert code == 1, error
        message = error.strip().split(": ", 2)[2]
        if message.startswith("trailing garbage at byte "):
            outcomes.append((TRAILING_GARBAGE, None, int(message.rsplit(" ", 1)[1])))
        else:
            outcomes.append((BRY_MESSAGES[message], None, None))
    return outcomes


def outcome_of(call):
    try:
        return OK, call()
    except bryllo.BrylloError as refused:
        return refused.status, None


def decompressor_outcome(data, piece):
    """A Decompressor fed in pieces: the status, the bytes, where the file ended."""
    restorer = bryllo.Decompressor()
    restored = []
    fed = 0
    try:
        for at in range(0, len(data), piece):
            restored.append(restorer.decompress(data[at:at + piece]))
            fed = min(at + piece, len(data))
            if restorer.unused_data:
                break
        restored.append(restorer.flush())
    except bryllo.BrylloError as refused:
        return refused.status, None, None
    if restorer.unused_data:
        assert data[fed - len(restorer.unused_data):fed] == restorer.unused_data
        return TRAILING_GARBAGE, None, fed - len(restorer.unused_data)
    return OK, b"".join(restored), None


def file_outcome(data, path=None):
    """open() on the bytes in memory, or written to path: the status, the bytes."""
    if path is None:
        with bryllo.open(io.BytesIO(data)) as read:
            return outcome_of(read.read)
    path.write_bytes(data)
    with bryllo.open(path) as read:
        return outcome_of(read.read)


@pytest.fixture(scope="module")
def members():
    if BRY is None:
        pytest.skip("BRY_BINARY names no program")
    return {
        "abracadabra": bry_member(b"abracadabra"),
        "text unchecked": bry_member(b"hello, hello, hello", check=False),
        "empty": bry_member(b""),
        "drawn": bry_member(drawn(300000, 1, 40)),
    }


def file_table(m):
    small = m["abracadabra"] + m["text unchecked"]
    table = {
        "one member": m["abracadabra"],
        "several members": m["abracadabra"] + m["text unchecked"] + m["empty"] + m["drawn"],
        "a member without a record": m["text unchecked"],
        "zero padding": m["abracadabra"] + bytes(5000),
        "one zero byte": m["drawn"] + bytes(1),
        "garbage after": m["abracadabra"] + b"garbage",
        "zeros, then garbage": m["drawn"] + bytes(300) + b"x",
        "a signature cut short after": m["abracadabra"] + b"MkV",
        "no bytes": b"",
    }
    for cut in range(len(small)):
        table["cut at %d" % cut] = small[:cut]
    one = m["abracadabra"]
    for bit in range(8 * len(one)):
        flipped = bytearray(one)
        flipped[bit // 8] ^= 1 << (bit % 8)
        table["bit %d flipped" % bit] = bytes(flipped)
    return table


@needs_bry
def test_every_way_of_reading_gives_what_bry_gives(members, tmp_path):
    table = file_table(members)
    names = list(table)
    expected = dict(zip(names, bry_outcomes([table[name] for name in names], tmp_path)))
    seen = set()
    for name in names:
        data = table[name]
        status, restored, garbage_at = expected[name]
        seen.add(status)
        assert outcome_of(lambda: bryllo.decompress(data)) == (status, restored), name
        for piece in (1, 7, max(len(data), 1)):
            if piece == 1 and len(data) > 5000:
                piece = 4096  # byte by byte through 300000 bytes adds no case
            assert decompressor_outcome(data, piece) == (status, restored, garbage_at), (name, piece)
        assert file_outcome(data) == (status, restored), name
        # A file on disk is restored in one call from its mapping.
        assert file_outcome(data, tmp_path / "read.bry") == (status, restored), name
    # The table reaches the refusals it is there for.
    assert {OK, TRAILING_GARBAGE, 1, 2, 4, 10, 18, 21} <= seen


@needs_bry
@pytest.mark.parametrize("check", [True, False])
def test_what_the_module_writes_bry_tests_and_restores(check, tmp_path):
    data = drawn(200000, 2, 30) + b"the end\n" * 1000
    block = {"block_size": 65536}
    written = {
        "compress": bryllo.compress(data, check=check),
        "compress in blocks": bryllo.compress(data, check=check, **block),
    }
    compressor = bryllo.Compressor(check=check, **block)
    written["Compressor"] = b"".join(compressor.compress(data[at:at + 9999]) for at in range(0, len(data), 9999))
    written["Compressor"] += compressor.flush()
    with bryllo.open(tmp_path / "open.bry", "wb", check=check, **block) as out:
        for at in range(0, len(data), 12345):
            out.write(data[at:at + 12345])
    written["open"] = (tmp_path / "open.bry").read_bytes()
    for name, file in written.items():
        (tmp_path / "f.bry").write_bytes(file)
        tested = bry("-tv", "f.bry", cwd=tmp_path)
        assert tested.returncode == 0, (name, tested.stderr)
        assert (b"(no check)" in tested.stderr) != check, name
        assert bry("-dc", "f.bry", cwd=tmp_path).stdout == data, name
    assert written["Compressor"] == written["compress in blocks"] == written["open"]


@pytest.mark.parametrize("block_size", [0, 1000, 65536, 1 << 20])
@pytest.mark.parametrize("check", [True, False])
def test_streaming_compression_in_any_pieces_gives_the_one_shot_bytes(block_size, check):
    data = drawn(150000, 3, 20) + bytes(range(256)) * 400 + b"z" * 70000
    whole = bryllo.compress(data, check=check, block_size=block_size)
    for piece in (1, 7, 1 << 20):
        if piece == 1 and block_size == 1000:
            data_used = data[:5000]  # 5 members a byte at a time; the rest adds no case
        else:
            data_used = data
        compressor = bryllo.Compressor(check=check, block_size=block_size)
        out = [compressor.compress(data_used[at:at + piece]) for at in range(0, len(data_used), piece)]
        out.append(compressor.flush())
        expected = whole if data_used is data else bryllo.compress(data_used, check=check, block_size=block_size)
        assert b"".join(out) == expected, piece
    assert bryllo.decompress(whole) == data
    with pytest.raises(ValueError):
        compressor.compress(b"after the end")


# Writes into a file of blocks of 1000 bytes: whole blocks in one write are
# coded where they are, the rest goes through a Compressor.
WRITES = {
    "nothing": [],
    "an empty write": [b""],
    "one block": [1000],
    "two blocks": [2000],
    "a block and a byte": [1001],
    "a byte, then blocks and a half": [1, 3500],
    "a block held, then two more": [1000, 2000],
    "a block held, then a byte": [1000, 1],
    "pieces, then blocks that fill the held one": [300, 400, 2300, 5],
    "blocks, an empty write, blocks": [2000, b"", 3000],
    "a view of blocks": [memoryview(bytes(range(256)) * 12)],
    "an array of blocks": [array.array("I", range(750))],
}


@pytest.mark.parametrize("check", [True, False])
@pytest.mark.parametrize("name", WRITES)
def test_a_file_written_in_any_writes_is_the_one_shot_file(name, check):
    source = drawn(20000, 4, 40)
    pieces, at = [], 0
    for write in WRITES[name]:
        if isinstance(write, int):
            write, at = source[at:at + write], at + write
        pieces.append(write)
    sink = io.BytesIO()
    with bryllo.BrylloFile(sink, "wb", check=check, block_size=1000) as out:
        for piece in pieces:
            out.write(piece)
        assert out.tell() == sum(memoryview(piece).nbytes for piece in pieces)
    data = b"".join(bytes(memoryview(piece)) for piece in pieces)
    assert sink.getvalue() == bryllo.compress(data, check=check, block_size=1000)


def test_a_write_is_of_the_bytes_given_whatever_the_caller_changes_after():
    source = drawn(3500, 5, 40)
    sink = io.BytesIO()
    with bryllo.BrylloFile(sink, "wb", block_size=1000) as out:
        for piece in (bytearray(source[:500]), bytearray(source[500:])):
            out.write(piece)
            piece[:] = bytes(len(piece))
    assert sink.getvalue() == bryllo.compress(source, block_size=1000)


def test_block_size_0_is_the_compressors_block():
    data = bytes(bryllo._file.STREAM_BLOCK_BYTES) + b"the rest"
    compressor = bryllo.Compressor()
    file = compressor.compress(data) + compressor.flush()
    assert [member[2] for member in bryllo._bryllo.members_from_records(file)] == [len(data) - 8, 8]
    sink = io.BytesIO()
    with bryllo.BrylloFile(sink, "wb") as out:
        out.write(data)
    assert sink.getvalue() == file


def test_a_compressor_of_nothing_writes_an_empty_inputs_member():
    compressor = bryllo.Compressor()
    assert compressor.compress(b"") == b""
    assert compressor.flush() == bryllo.compress(b"")
    assert len(bryllo.compress(b"")) == 12 + 24


# ---- The Decompressor's end, against lzma's on the same shapes ----


def lzma_pair(data):
    return lzma.compress(data), lzma.LZMADecompressor


def bryllo_pair(data):
    return bryllo.compress(data, block_size=50000), bryllo.Decompressor


PAIRS = {"lzma": lzma_pair, "bryllo": bryllo_pair}
DATA = drawn(120000, 4, 16) + b"x" * 100000


@pytest.mark.parametrize("module", PAIRS)
def test_data_after_the_end_is_unused_data(module):
    packed, make = PAIRS[module](DATA)
    restorer = make()
    assert not restorer.eof and restorer.unused_data == b""
    assert restorer.decompress(packed + b"something else") == DATA
    assert restorer.eof and restorer.unused_data == b"something else"
    assert not restorer.needs_input
    with pytest.raises(EOFError):
        restorer.decompress(b"more")


@pytest.mark.parametrize("module", PAIRS)
@pytest.mark.parametrize("max_length", [0, 1, 1000, 65536])
def test_max_length_holds_the_rest_back(module, max_length):
    packed, make = PAIRS[module](DATA)
    restorer = make()
    fed = len(packed) // 3
    pieces = [restorer.decompress(packed[:fed], max_length)]
    later = max_length or 1000  # 0 returns nothing, ever
    # Until the data has all been given and the end is reached. (A file of
    # several members may also be at an end between them, where it could
    # stop: eof says that much and no more.)
    for _ in range(10 ** 6):
        if restorer.eof and fed == len(packed):
            break
        if restorer.needs_input:
            piece = packed[fed:fed + 20000]
            fed += len(piece)
        else:
            piece = b""
        pieces.append(restorer.decompress(piece, later))
        assert len(pieces[-1]) <= later
    assert restorer.eof and b"".join(pieces) == DATA and fed == len(packed)
    assert len(pieces[0]) <= max_length


@pytest.mark.parametrize("module", PAIRS)
def test_needs_input_once_everything_is_out(module):
    packed, make = PAIRS[module](DATA)
    restorer = make()
    half = restorer.decompress(packed[: len(packed) // 2])
    assert restorer.needs_input and not restorer.eof and DATA.startswith(half)
    first = restorer.decompress(packed[len(packed) // 2:], 10)
    assert len(first) == 10 and not restorer.needs_input
    rest = restorer.decompress(b"")
    assert half + first + rest == DATA and restorer.eof


def test_garbage_found_over_several_pieces_is_unused_data_whole():
    # The zeros that began it and the byte that refused them came apart.
    # The tail, and how many of its bytes tell that it is no member (all
    # of them when only the end tells).
    file = bryllo.compress(b"abracadabra")
    for tail, telling in ((bytes(3) + b"x", 4), (bytes(5000) + b"xyz", 5001), (b"ab", 2), (b"MkV", 3)):
        restorer = bryllo.Decompressor()
        restored = b"".join(restorer.decompress(file[k:k + 1]) for k in range(len(file)))
        for k in range(len(tail)):
            restored += restorer.decompress(tail[k:k + 1])
            if restorer.unused_data:
                assert k + 1 == telling
                break
        restored += restorer.flush()
        assert restored == b"abracadabra" and restorer.eof and restorer.unused_data == tail[:telling], tail


def test_a_member_without_a_record_is_whole_once_flushed():
    restorer = bryllo.Decompressor()
    assert restorer.decompress(bryllo.compress(b"abracadabra", check=False)) == b"abracadabra"
    assert not restorer.eof  # a record may still follow
    assert restorer.flush() == b"" and restorer.eof


def test_a_decompressor_cut_inside_a_member_raises_on_flush_and_refuses_for_good():
    file = bryllo.compress(DATA)
    restorer = bryllo.Decompressor()
    restorer.decompress(file[:-30])
    with pytest.raises(bryllo.BrylloError):
        restorer.flush()
    with pytest.raises(ValueError):
        restorer.decompress(b"")
    broken = bryllo.Decompressor()
    for _ in range(2):
        with pytest.raises(bryllo.BrylloError) as refused:
            broken.decompress(b"XkVa" + file[4:])
        assert refused.value.status == 1


@pytest.mark.parametrize("call", ["Compressor", "Decompressor"])
def test_the_streams_let_other_threads_run(call):
    # As for the one-shot calls: another thread sees the call's hold on its
    # input only if the interpreter lock was let go. A machine too busy to
    # run this thread during one call gets a few more calls to show it in;
    # a call that keeps the lock never shows it.
    source = bytearray(drawn(1 << 16, 5, 50) * 400)
    if call == "Decompressor":
        source = bytearray(bryllo.compress(source, threads=1))
    held = False
    for _ in range(5):
        data = bytearray(source)
        if call == "Compressor":
            stream, work = bryllo.Compressor(threads=1, block_size=1 << 20), "compress"
        else:
            stream, work = bryllo.Decompressor(threads=1), "decompress"
        worker = threading.Thread(target=getattr(stream, work), args=(data,))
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


# ---- BrylloFile and open() ----


class CountingFile(io.BytesIO):
    """A file object that counts the bytes read from it."""

    def __init__(self, data):
        super().__init__(data)
        self.bytes_read = 0

    def read(self, size=-1):
        data = super().read(size)
        self.bytes_read += len(data)
        return data


BLOCK = 1 << 19
SEEKED = drawn(5 * BLOCK + 1234, 6, 64)


@pytest.mark.parametrize("check", [True, False])
def test_seeks_forward_and_back_read_the_right_bytes(check):
    file = bryllo.compress(SEEKED, check=check, block_size=BLOCK)
    chooser = random.Random(7)
    with bryllo.open(io.BytesIO(file)) as read:
        assert read.seekable()
        for _ in range(60):
            where, length = chooser.randrange(len(SEEKED) + 100), chooser.randrange(3 * BLOCK)
            assert read.seek(where) == min(where, len(SEEKED))
            assert read.read(length) == SEEKED[where:where + length]
            assert read.tell() == min(where + length, len(SEEKED))
        assert read.seek(-10, io.SEEK_END) == len(SEEKED) - 10 and read.read() == SEEKED[-10:]
        read.seek(100)
        assert read.seek(-50, io.SEEK_CUR) == 50 and read.read(5) == SEEKED[50:55]


FAR = 8 << 20  # members of many reads each
FAR_DATA = drawn(3 * FAR + 777, 10, 64)


@pytest.mark.parametrize("where", ["memory", "disk"])
def test_seeks_far_into_members_read_the_right_bytes(where, tmp_path):
    file = bryllo.compress(FAR_DATA, block_size=FAR)
    if where == "disk":
        (tmp_path / "far.bry").write_bytes(file)
        source = bryllo.open(tmp_path / "far.bry")
    else:
        source = bryllo.open(io.BytesIO(file))
    chooser = random.Random(11)
    with source as read:
        for _ in range(30):
            where, length = chooser.randrange(len(FAR_DATA) + 100), chooser.randrange(FAR // 2)
            assert read.seek(where) == min(where, len(FAR_DATA))
            assert read.read(length) == FAR_DATA[where:where + length]
        assert read.seek(FAR + 5) == FAR + 5 and read.read() == FAR_DATA[FAR + 5:]
        assert read.seek(-3, io.SEEK_END) == len(FAR_DATA) - 3 and read.read() == FAR_DATA[-3:]


def test_a_seek_decodes_only_the_member_that_holds_the_offset():
    one_read = bryllo._file.READ_BYTES  # what the file reads of the underlying one at a time
    block = 4 * one_read
    data = drawn(5 * block + 1234, 6, 64)
    file = bryllo.compress(data, block_size=block)
    members = bryllo._bryllo.members_from_records(file)
    assert len(members) == 6
    underlying = CountingFile(file)
    with bryllo.BrylloFile(underlying) as read:
        read.seek(5 * block + 1000)
        assert read.read(10) == data[5 * block + 1000:5 * block + 1010]
        # The records and heads, then the last member alone.
        assert underlying.bytes_read <= 6 * (24 + 12 + 8 * 511) + members[5][1] + one_read
        underlying.bytes_read = 0
        read.seek(block + 5)
        assert read.read(10) == data[block + 5:block + 15]
        # The member that holds the offset, read up to its end at most.
        assert underlying.bytes_read <= members[1][1] + one_read
        underlying.bytes_read = 0
        read.seek(block + 100)
        assert read.read(10) == data[block + 100:block + 110] and underlying.bytes_read <= one_read
    assert members[1][1] > 2 * one_read and len(file) > 5 * members[1][1]


def test_members_are_listed_from_the_records_without_reading_the_file():
    block = drawn(1 << 20, 8)
    file = bryllo.compress(block * 16, block_size=1 << 20)
    reads = []

    def read(offset, length):
        reads.append(length)
        return file[offset:offset + length]

    listed = bryllo._bryllo.members_from_records_read(len(file), read)
    assert listed == bryllo._bryllo.members_from_records(file)
    assert [m[2] for m in listed] == [1 << 20] * 16 and len(reads) == 16 * 3
    assert sum(reads) <= 16 * (24 + 12 + 8 * 511)
    with pytest.raises(bryllo.BrylloError) as refused:
        bryllo._bryllo.members_from_records_read(len(file) + 1, lambda offset, length: bytes(length))
    assert refused.value.status == 21
    with pytest.raises(ZeroDivisionError):
        bryllo._bryllo.members_from_records_read(len(file), lambda offset, length: 1 // 0)


def test_a_file_reads_as_a_file(tmp_path):
    lines = [b"line %d\n" % k for k in range(20000)]
    data = b"".join(lines)
    path = tmp_path / "lines.bry"
    path.write_bytes(bryllo.compress(data, block_size=30000))
    with bryllo.open(path) as read:
        assert read.readable() and not read.writable() and read.seekable()
        assert read.mode == "rb" and read.name == str(path) and read.fileno() >= 0
        assert read.readline() == lines[0] and read.read1(5) == lines[1][:5]
        buffer = bytearray(7)
        assert read.readinto(buffer) == 7 and bytes(buffer) == data[len(lines[0]) + 5:len(lines[0]) + 12]
        read.seek(0)
        assert list(read) == lines
        assert read.read() == b""
        # read() from a member's start restores the rest in one call, and
        # the file reads on from where that leaves it.
        assert read.seek(0) == 0 and read.read() == data and read.tell() == len(data)
        assert read.read() == b"" and read.seek(-6, io.SEEK_END) == len(data) - 6
        assert read.read() == lines[-1][-6:]
        assert read.seek(5) == 5 and read.read(3) == data[5:8] and read.read() == data[8:]
    assert read.closed
    with pytest.raises(ValueError):
        read.read()
    with path.open("rb") as underlying:
        with bryllo.BrylloFile(underlying) as read:
            assert read.read(10) == data[:10]
        assert not underlying.closed  # a file object given stays open
    after = tmp_path / "after.bry"
    after.write_bytes(b"a prefix" + path.read_bytes())
    with after.open("rb") as underlying:
        underlying.seek(8)
        with bryllo.BrylloFile(underlying) as read:  # the file begins where the file object is
            assert read.read() == data
            assert read.seek(3) == 3 and read.read() == data[3:]
    # A file object whose fileno() is another file's bytes is read through.
    zipped = tmp_path / "lines.bry.gz"
    zipped.write_bytes(gzip.compress(path.read_bytes()))
    with gzip.open(zipped) as underlying, bryllo.BrylloFile(underlying) as read:
        assert read.read() == data
    with bryllo.open(path, "rt", encoding="ascii", newline="") as text:
        assert text.readlines() == [line.decode() for line in lines]


def test_a_file_writes_as_a_file(tmp_path):
    path = tmp_path / "out.bry"
    with bryllo.open(path, "wb", block_size=1000) as out:
        assert out.writable() and not out.readable() and not out.seekable() and out.mode == "wb"
        assert out.write(b"x" * 2500) == 2500 and out.write(memoryview(b"abc")) == 3 and out.tell() == 2503
        with pytest.raises(io.UnsupportedOperation):
            out.read()
    assert bryllo.decompress(path.read_bytes()) == b"x" * 2500 + b"abc"
    assert len(bryllo._bryllo.members_from_records(path.read_bytes())) == 3
    with bryllo.open(path, "ab") as out:
        out.write(b"appended")
    assert bryllo.decompress(path.read_bytes()) == b"x" * 2500 + b"abcappended"
    with pytest.raises(FileExistsError):
        bryllo.open(path, "xb")
    with bryllo.open(tmp_path / "new.bry", "xt", encoding="utf-8") as out:
        out.write("h\u00e9llo\n")
    assert bryllo.decompress((tmp_path / "new.bry").read_bytes()) == "h\u00e9llo\n".encode()
    sink = io.BytesIO()
    with bryllo.BrylloFile(sink, "w", check=False) as out:
        out.write(b"abracadabra")
    assert sink.getvalue() == bryllo.compress(b"abracadabra", check=False) and not sink.closed
    for mode in ("rw", "br", "r+"):
        with pytest.raises(ValueError):
            bryllo.open(path, mode)
    with pytest.raises(ValueError):
        bryllo.open(path, "rb", encoding="utf-8")


def test_a_file_that_cannot_seek_reads_forward_only():
    class Pipe(io.RawIOBase):
        def __init__(self, data):
            self.data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            return self.data.readinto(b)

    with bryllo.open(Pipe(bryllo.compress(SEEKED, block_size=BLOCK))) as read:
        assert not read.seekable()
        assert read.read(10) == SEEKED[:10]
        with pytest.raises(io.UnsupportedOperation):
            read.seek(0)


@needs_bry
def test_the_command_line(tmp_path):
    data = drawn(50000, 9, 30)
    (tmp_path / "notes").write_bytes(data)
    module = [sys.executable, "-m", "bryllo"]
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(bryllo.__file__).parents[1]))

    def run(*arguments, input=None):
        return subprocess.run([*module, *arguments], cwd=tmp_path, input=input, capture_output=True, env=environment)

    assert run("notes").returncode == 0
    assert (tmp_path / "notes").exists() and bry("-dc", "notes.bry", cwd=tmp_path).stdout == data
    (tmp_path / "notes").unlink()
    assert run("-d", "notes.bry").returncode == 0 and (tmp_path / "notes").read_bytes() == data
    assert run("-c", "notes").stdout == bryllo.compress(data)
    assert run("-dc", input=bryllo.compress(data) * 2).stdout == data * 2
    assert run(input=data).stdout == bryllo.compress(data)
    (tmp_path / "bad.bry").write_bytes(bryllo.compress(data) + b"junk")
    refused = run("-d", "bad.bry", "notes.bry")
    assert refused.returncode == 1 and not (tmp_path / "bad").exists()
    assert refused.stderr.decode().startswith("python3 -m bryllo: bad.bry: ")
    assert run("-d", "notes").returncode == 1
