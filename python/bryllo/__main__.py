"""python3 -m bryllo: the module's files from the command line, as
python3 -m gzip does for gzip's.

    python3 -m bryllo notes.txt          writes notes.txt.bry and keeps notes.txt
    python3 -m bryllo -d notes.txt.bry   writes notes.txt
    python3 -m bryllo -c notes.txt       writes the file to standard output
    python3 -m bryllo -dc < notes.bry    and from standard input (the name -)

A file that cannot be read or is refused is named with the reason on
standard error and leaves no output; the others go on, and the exit status
is then 1.
"""
import argparse
import os
import shutil
import sys

from bryllo._bryllo import BrylloError
from bryllo._file import BrylloFile

SUFFIX = ".bry"
PIECE_BYTES = 1 << 20


def _job(name, decompress, to_stdout, check):
    """Compresses or restores one file; the output's name, or None for standard output."""
    reading_stdin = name == "-"
    if decompress and not reading_stdin and not to_stdout and (not name.endswith(SUFFIX) or name == SUFFIX):
        raise ValueError("unknown suffix -- ignored")
    output = None if reading_stdin or to_stdout else (name[: -len(SUFFIX)] if decompress else name + SUFFIX)
    source = sys.stdin.buffer if reading_stdin else open(name, "rb")
    target = sys.stdout.buffer if output is None else open(output, "wb")
    try:
        if decompress:
            with BrylloFile(source, "rb") as restored:
                shutil.copyfileobj(restored, target, PIECE_BYTES)
        else:
            with BrylloFile(target, "wb", check=check) as written:
                shutil.copyfileobj(source, written, PIECE_BYTES)
        target.flush()
    except BaseException:
        if output is not None:
            target.close()
            os.remove(output)
        raise
    finally:
        if not reading_stdin:
            source.close()
        if output is not None and not target.closed:
            target.close()


def main(arguments=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m bryllo",
        description="A simple command line interface for the bryllo module: act like bry, but do not delete "
                    "the input file.")
    parser.add_argument("-d", "--decompress", action="store_true", help="restore instead of compressing")
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("--no-check", action="store_true", help="write bare containers, as bryllo does")
    parser.add_argument("files", nargs="*", default=["-"], metavar="file")
    options = parser.parse_args(arguments)
    failed = False
    for name in options.files:
        try:
            _job(name, options.decompress, options.stdout, not options.no_check)
        except BrylloError as refused:
            print("%s: %s: %s" % (parser.prog, name, refused.text), file=sys.stderr)
            failed = True
        except (OSError, ValueError) as problem:
            print("%s: %s: %s" % (parser.prog, name, problem.strerror if isinstance(problem, OSError)
                                  and problem.strerror else problem), file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
