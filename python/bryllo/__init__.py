"""Bryllo: files coded with one static Huffman code per member, in the shape
of the standard library's zlib, lzma, bz2 and gzip.

    import bryllo
    file = bryllo.compress(data)               # what `bry` writes: a checked member
    assert bryllo.decompress(file) == data     # what `bry -d` restores

    restorer = bryllo.Decompressor()           # a file that arrives in pieces
    for chunk in chunks:
        sink.write(restorer.decompress(chunk))
    restorer.flush()                           # raises if the file was cut short

    with bryllo.open("notes.txt.bry", "wt") as out:   # and "rb", "wb", "ab", "rt", ...
        out.write(text)

Every refusal raises BrylloError, whose .status and .text say why.
"""
from bryllo._bryllo import (BrylloError, Compressor, Decompressor, __version__, compress, decompress,
                            library_version)
from bryllo._file import BrylloFile, open

__all__ = ["BrylloError", "BrylloFile", "Compressor", "Decompressor", "__version__", "compress", "decompress",
           "library_version", "open"]
