"""Bryllo: one file's bytes coded with a single static Huffman code.

    import bryllo
    container = bryllo.compress(data)          # exactly what `bryllo in out` writes
    assert bryllo.decompress(container) == data

    restorer = bryllo.Decompressor()           # a container that arrives in pieces
    for chunk in chunks:
        sink.write(restorer.decompress(chunk))
    restorer.flush()                           # raises if the container was cut short

Every refusal raises BrylloError, whose .status and .text say why.
"""
from bryllo._bryllo import BrylloError, Decompressor, __version__, compress, decompress, library_version

__all__ = ["BrylloError", "Decompressor", "__version__", "compress", "decompress", "library_version"]
