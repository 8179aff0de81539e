"""Files of members read and written as streams, as gzip.GzipFile and
lzma.LZMAFile read and write theirs: BrylloFile and open().

Reading restores the members as their bytes arrive, through a
Decompressor, and refuses what `bry -d` refuses, at the read that meets
it; read() of all the rest of a regular file, from a member's start,
restores it in one call from the file's mapping, as decompress() does in
memory. On a seekable file whose every member has its check record, a seek
decodes only the member that holds the offset, found from the records
(read from the file's end, a few KiB a member); on any other seekable file
a seek forward reads on, and one backward reads again from the start.
Writing streams through a Compressor, which holds one block (64 MiB unless
block_size says otherwise) whatever the input's length; the whole blocks
of a write are coded where they are, by compress(), and the end of a write
of bytes shorter than a block is held by reference until the next write or
close(): the file is the same.
"""
from __future__ import annotations

import bisect
import builtins
import io
import os
import stat
from typing import IO, Any, Literal, Optional, Union, overload

from bryllo._bryllo import (BrylloError, Compressor, Decompressor, compress, decompress, error,
                            members_from_records_read)

__all__ = ["BrylloFile", "open"]

# How much of the underlying file one read takes (and the size of the
# buffer over the restored bytes), and the most restored bytes one call of
# the Decompressor hands over. With that limit the Decompressor feeds the
# library 64 KiB at a time, which restores faster than pieces of 1 MiB fed
# whole (measured in doc/performance.md, "From Python").
READ_BYTES = 128 * 1024
RESTORED_BYTES = 1 << 20
# The Compressor's block for block_size 0 (bryllo_c.h: members of 64 MiB).
STREAM_BLOCK_BYTES = 64 << 20
# The least input one compress() call codes when a write hands over whole
# blocks: enough for every core, with a result of bounded size.
WHOLE_BLOCKS_BYTES = 64 << 20
# The statuses this layer raises by itself.
TRAILING_GARBAGE, RECORD_MISSING = 19, 21

StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class _Reader(io.RawIOBase):
    """The restored bytes of a file as a raw stream, for io.BufferedReader.

    Each read of the underlying file is restored as it comes, at most
    RESTORED_BYTES at a time, and held until read: read and readinto copy
    each restored byte once, from there."""

    def __init__(self, fp: IO[bytes], threads: int) -> None:
        super().__init__()
        self._fp = fp
        self._threads = threads
        # Where the file begins in fp, to which a read from the start goes.
        self._base = fp.tell() if fp.seekable() else 0
        # The members' places from their records: (restored offset, file
        # offset) of each, or None when not looked for yet, False when the
        # file is not one whose members the records give.
        self._members: Any = None
        self._size = -1  # the restored bytes, once known
        self._restart(0)

    def _restart(self, position: int) -> None:
        """Reads on from where fp is, a member's start, which restores from position on."""
        self._decompressor = Decompressor(threads=self._threads)
        # Restored bytes of the last read, of which those from _taken on
        # were not read yet.
        self._restored = b""
        self._taken = 0
        self._untouched = True  # nothing read from fp since its member's start
        self._flushed = False  # the file's end was reached and found whole
        self._pos = position
        self._ended = False

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def _ready(self) -> int:
        """How many restored bytes are ready to read, restoring the next
        read's when none are; 0 only at the file's end."""
        while self._taken == len(self._restored):
            if self._flushed:
                self._ended = True
                self._size = self._pos
                return 0
            decompressor = self._decompressor
            if not decompressor.needs_input:
                # Restored from what was read before, and held back by the limit.
                self._restored = decompressor.decompress(b"", RESTORED_BYTES)
            else:
                chunk = self._fp.read(READ_BYTES)
                self._untouched = False
                if chunk:
                    self._restored = decompressor.decompress(chunk, RESTORED_BYTES)
                else:
                    # The file's end: a member cut short raises here.
                    self._restored = decompressor.flush()
                    self._flushed = True
            self._taken = 0
            # Data after the last member that is none refuses the file, as
            # `bry -d` refuses it.
            if decompressor.unused_data:
                raise error(TRAILING_GARBAGE)
        return len(self._restored) - self._taken

    def _take(self, most: int) -> bytes:
        """Up to most of the bytes ready to read, read."""
        at = self._taken
        length = min(most, len(self._restored) - at)
        data = self._restored if at == 0 and length == len(self._restored) else self._restored[at:at + length]
        self._taken += length
        self._pos += length
        return data

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as byte_view:
            if not len(byte_view) or not self._ready():
                return 0
            at = self._taken
            length = min(len(byte_view), len(self._restored) - at)
            with memoryview(self._restored) as restored:
                byte_view[:length] = restored[at:at + length]
        self._taken += length
        self._pos += length
        return length

    def read(self, size: int = -1) -> bytes:
        if size < 0:
            return self.readall()
        if not size or not self._ready():
            return b""
        return self._take(size)

    def readall(self) -> bytes:
        whole = self._restore_rest_mapped()
        if whole is not None:
            return whole
        pieces = []
        while self._ready():
            pieces.append(self._take(len(self._restored)))
        return b"".join(pieces)

    def _restore_rest_mapped(self) -> Optional[bytes]:
        """The rest of the file restored in one call, as decompress() restores
        it in memory: on every core, into the result at its size, with the
        refusals of a read. Only from a member's start of a regular file
        opened with open() (whose fileno() is the very bytes read), which is
        read whole for the call; None for any other. The file is read, not
        mapped, so that another process that cuts it short meanwhile makes a
        file cut short, never a fault in this one."""
        fp = self._fp
        if not self._untouched or self._taken != len(self._restored) or self._flushed:
            return None
        if type(fp) not in (io.BufferedReader, io.BufferedRandom, io.FileIO) or not fp.seekable():
            return None
        if type(fp) is not io.FileIO and type(fp.raw) is not io.FileIO:  # type: ignore[attr-defined]
            return None
        descriptor = fp.fileno()
        start = fp.tell()
        if not stat.S_ISREG(os.fstat(descriptor).st_mode) or os.fstat(descriptor).st_size <= start:
            return None
        restored = decompress(fp.read(), self._threads)
        self._untouched = False
        self._flushed = self._ended = True
        self._pos += len(restored)
        self._size = self._pos
        return restored

    def _skip(self, offset: int) -> None:
        """Reads on up to offset, or to the end, without making the bytes."""
        while self._pos < offset and self._ready():
            length = min(offset - self._pos, len(self._restored) - self._taken)
            self._taken += length
            self._pos += length

    def tell(self) -> int:
        return self._pos

    def _index(self) -> Any:
        """The members from the records, or False where they do not give them."""
        if self._members is None:
            self._members = False
            fp = self._fp
            if fp.seekable():
                here = fp.tell()
                try:
                    size = fp.seek(0, io.SEEK_END) - self._base

                    def read(offset: int, length: int) -> bytes:
                        fp.seek(self._base + offset)
                        return fp.read(length)

                    try:
                        found = members_from_records_read(size, read)
                    except BrylloError as refused:
                        if refused.status != RECORD_MISSING:
                            raise
                    else:
                        starts, offsets, restored = [], [], 0
                        for offset, _, restored_size, _ in found:
                            starts.append(restored)
                            offsets.append(offset)
                            restored += restored_size
                        self._members = (starts, offsets, restored)
                finally:
                    fp.seek(here)
        return self._members

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            offset += self._restored_size()
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence (%r, should be %d, %d or %d)" % (whence, io.SEEK_SET, io.SEEK_CUR,
                                                                          io.SEEK_END))
        offset = max(offset, 0)
        index = self._index()
        if index:
            starts, offsets, _ = index
            # The member that holds the offset (the last for one past the
            # end); reading on within the member that is being read.
            target = max(bisect.bisect_right(starts, offset) - 1, 0) if starts else 0
            current = max(bisect.bisect_right(starts, self._pos) - 1, 0) if starts else 0
            if starts and (offset < self._pos or target != current):
                self._fp.seek(self._base + offsets[target])
                self._restart(starts[target])
        elif offset < self._pos:
            self._fp.seek(self._base)
            self._restart(0)
        self._skip(offset)
        return self._pos

    def _restored_size(self) -> int:
        if self._size < 0:
            index = self._index()
            if index:
                self._size = index[2]
            else:
                self._skip(1 << 64)
        return self._size


class BrylloFile(io.BufferedIOBase):
    """A file of Bryllo members, as gzip.GzipFile and lzma.LZMAFile are of theirs.

    filename is a path (str, bytes or os.PathLike) or a file object to read
    from or write to. mode is "r" (or "rb") to read, "w", "x" or "a" (with
    "b" or not) to write, create or append: a file is its members one after
    another, so appending adds members. threads, check and block_size are
    those of compress(): writing makes a member of each block_size bytes (0:
    64 MiB), with its check record unless check is False.
    """

    def __init__(self, filename: Union[StrOrBytesPath, IO[bytes]], mode: str = "r", *, threads: int = 0,
                 check: bool = True, block_size: int = 0) -> None:
        super().__init__()
        self._fp: Optional[IO[bytes]] = None
        self._close_fp = False
        self._reading = False
        self._compressor: Optional[Compressor] = None
        self._buffer: Optional[io.BufferedReader] = None
        self._pos = 0
        # Writing: the settings, the block, the members written and the
        # bytes the Compressor holds that no member has yet (0 to a block);
        # and, while it holds none, the end of a write of bytes (immutable,
        # so held by reference) shorter than a block, which the next write
        # feeds to it first and close() codes where it is.
        self._settings = (threads, check, block_size)
        self._block = block_size or STREAM_BLOCK_BYTES
        self._members = 0
        self._held = 0
        self._tail: Optional[memoryview] = None
        if mode in ("r", "rb"):
            self._reading = True
            mode = "rb"
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode = mode[0] + "b"
            self._compressor = Compressor(threads=threads, check=check, block_size=block_size)
        else:
            raise ValueError("invalid mode: %r" % (mode,))
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._close_fp = True
        elif hasattr(filename, "read" if self._reading else "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, PathLike or file object")
        self._mode = "rb" if self._reading else "wb"
        if self._reading:
            self._buffer = io.BufferedReader(_Reader(self._fp, threads), READ_BYTES)

    # ---- State ----

    @property
    def closed(self) -> bool:
        return self._fp is None

    @property
    def name(self) -> Any:
        self._check_open()
        return self._fp.name  # type: ignore[union-attr]

    @property
    def mode(self) -> str:
        return self._mode

    def fileno(self) -> int:
        self._check_open()
        return self._fp.fileno()  # type: ignore[union-attr]

    def readable(self) -> bool:
        self._check_open()
        return self._reading

    def writable(self) -> bool:
        self._check_open()
        return not self._reading

    def seekable(self) -> bool:
        self._check_open()
        return self._reading and self._buffer.seekable()  # type: ignore[union-attr]

    def _check_open(self) -> None:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self) -> io.BufferedReader:
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("File not open for reading")
        return self._buffer  # type: ignore[return-value]

    def close(self) -> None:
        """Ends the file: writing, the last member is written. Closes the
        underlying file only when it was opened by name here."""
        if self._fp is None:
            return
        try:
            if self._compressor is not None:
                # The last member, of what is held, or the empty input's
                # member of a file that got no byte.
                if self._tail is not None:
                    threads, check, _ = self._settings
                    with self._tail as tail:
                        self._fp.write(compress(tail, threads, check, self._block))
                    self._tail = None
                elif self._held or not self._members:
                    self._fp.write(self._compressor.flush())
                self._compressor = None
            elif self._buffer is not None:
                self._buffer.close()
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None
                super().close()

    # ---- Reading ----

    def read(self, size: Optional[int] = -1) -> bytes:
        return self._check_reading().read(-1 if size is None else size)

    def read1(self, size: int = -1) -> bytes:
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._check_reading().read1(size)

    def readinto(self, b: Any) -> int:
        return self._check_reading().readinto(b)

    def readinto1(self, b: Any) -> int:
        return self._check_reading().readinto1(b)

    def peek(self, size: int = -1) -> bytes:
        return self._check_reading().peek(size)

    def readline(self, size: Optional[int] = -1) -> bytes:
        return self._check_reading().readline(-1 if size is None else size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """A position in the restored bytes: forward reads on, or on a file
        whose members all have their records decodes only the member that
        holds it; backward does the same, or reads again from the start."""
        buffer = self._check_reading()
        if not buffer.seekable():
            raise io.UnsupportedOperation("the underlying file cannot seek")
        return buffer.seek(offset, whence)

    def tell(self) -> int:
        self._check_open()
        return self._buffer.tell() if self._reading else self._pos  # type: ignore[union-attr]

    # ---- Writing ----

    def write(self, data: Any) -> int:
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("File not open for writing")
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        if self._tail is not None and length:
            tail, self._tail = self._tail, None
            with tail:
                self._feed(tail, len(tail))
        block = self._block
        # The bytes that fill the block held, and the whole blocks after them.
        fill = (block - self._held) % block
        whole = (length - fill) // block if length > fill else 0
        if whole and (not isinstance(data, memoryview) or data.c_contiguous):
            self._write_whole_blocks(data, fill, whole)
        elif isinstance(data, bytes) and length and not self._held:
            self._tail = memoryview(data)
        else:
            self._feed(data, length)
        self._pos += length
        return length

    def _feed(self, data: Any, length: int) -> None:
        """Writes through the Compressor, which codes each block once full
        and once a byte after it came."""
        out = self._compressor.compress(data)  # type: ignore[union-attr]
        if out:
            self._fp.write(out)  # type: ignore[union-attr]
        if length:
            done = (self._held + length - 1) // self._block
            self._members += done
            self._held += length - done * self._block

    def _write_whole_blocks(self, data: Any, fill: int, whole: int) -> None:
        """Writes the data that fills the block held and then whole blocks,
        coded where they are by compress() rather than copied into the
        Compressor's block; the rest goes to a new Compressor, or is held
        as the tail. A member's bytes depend on its block alone, so the
        file is the one the Compressor writes."""
        threads, check, block_size = self._settings
        fp = self._fp
        with memoryview(data) as view, view.cast("B") as data_bytes:
            if self._held:
                # The Compressor's block, completed, is its last member.
                self._feed(data_bytes[:fill], fill)
                fp.write(self._compressor.flush())  # type: ignore[union-attr]
                self._members += 1
            self._compressor = Compressor(threads=threads, check=check, block_size=block_size)
            self._held = 0
            step = max(WHOLE_BLOCKS_BYTES // self._block, 1) * self._block
            end = fill + whole * self._block
            for at in range(fill, end, step):
                with data_bytes[at:min(at + step, end)] as blocks:
                    fp.write(compress(blocks, threads, check, self._block))  # type: ignore[union-attr]
            self._members += whole
            if end < len(data_bytes):
                if isinstance(data, bytes):
                    self._tail = memoryview(data)[end:]
                else:
                    self._feed(data_bytes[end:], len(data_bytes) - end)


@overload
def open(file: Union[StrOrBytesPath, IO[bytes]],
         mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = "rb", *, threads: int = 0, check: bool = True,
         block_size: int = 0, encoding: None = None, errors: None = None, newline: None = None) -> BrylloFile: ...


@overload
def open(file: Union[StrOrBytesPath, IO[bytes]], mode: Literal["rt", "wt", "xt", "at"], *, threads: int = 0,
         check: bool = True, block_size: int = 0, encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> io.TextIOWrapper: ...


def open(file: Union[StrOrBytesPath, IO[bytes]], mode: str = "rb", *, threads: int = 0, check: bool = True,
         block_size: int = 0, encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[BrylloFile, io.TextIOWrapper]:
    """A BrylloFile in a binary mode ("r", "rb", "w", "wb", "x", "xb", "a",
    "ab"), or in a text mode ("rt", "wt", "xt", "at") the same wrapped in an
    io.TextIOWrapper with the encoding, errors and newline given, as
    gzip.open and lzma.open do."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % (mode,))
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = BrylloFile(file, mode.replace("t", ""), threads=threads, check=check, block_size=block_size)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
