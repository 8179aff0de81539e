"""The Python module bryllo, a C extension over the library's C interface.

Builds against a library that is already built or installed; nothing is
downloaded. After `cmake --workflow --preset release` in the source tree:

    python3 setup.py build --build-lib ../build/python build_ext \\
        --include-dirs ../include:../build/release/include --library-dirs ../build/release --libraries stdc++

puts the package, its Python files and the extension, in ../build/python
(a static libbryllo.a needs the C++ runtime named; a shared one does not).
With the Debian package libbryllo-dev installed, `python3 setup.py build`
finds everything on its own.
"""
import pathlib
import re

from setuptools import Extension, setup

here = pathlib.Path(__file__).resolve().parent
project = (here.parent / "CMakeLists.txt").read_text()
version = re.search(r"project\(bryllo VERSION ([0-9.]+)", project).group(1)

setup(
    name="bryllo",
    version=version,
    description="static Huffman file compressor: compress(), decompress(), streaming Compressor and Decompressor, open()",
    license="Expat",
    packages=["bryllo"],
    package_data={"bryllo": ["py.typed", "_bryllo.pyi"]},
    ext_modules=[Extension("bryllo._bryllo", sources=["bryllo/_bryllo.c"], libraries=["bryllo"],
                           extra_compile_args=["-std=c11", "-Wall", "-Wextra"], extra_link_args=["-pthread"])],
    zip_safe=False,
)
