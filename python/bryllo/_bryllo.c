/* The Python module bryllo's C half: the C interface's file calls
   (bryllo_c.h) as Python calls over any object with the buffer protocol,
   in the shape of the standard library's zlib, lzma and bz2.

   Invariant: a caller's buffer is held (PyObject_GetBuffer) for as long as
   the library reads it, so it can neither move nor change size while the
   interpreter lock is released; every call that codes releases the lock,
   and the write functions that run meanwhile touch no Python object
   (PyMem_Raw memory only); a Compressor or Decompressor is used by one
   thread at a time (its own lock); a result is a bytes object only once
   the library has reported its status, and every status but OK is a
   BrylloError carrying it. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <limits.h>
#include <string.h>

#include "bryllo/bryllo_c.h"

/* Turns each Python call into one or two library calls on memory that Python owns, and each status
   into a return value or an exception. The one-shot functions check threads, allocate a bytes
   object large enough for the result, and let the library write straight into it with the
   interpreter lock released. The streaming object instead keeps a library stream between calls,
   and its output comes back through a callback into a buffer that the object reuses. BrylloError
   is created once at module import and must exist before anything can raise through raise_status. */
static PyObject* BrylloError;

/* BrylloError(text) with .status and .text set, or NULL with an exception. */
static PyObject* status_error(bryllo_status status) {
  const char* text = bryllo_status_text(status);
  PyObject* error = PyObject_CallFunction(BrylloError, "s", text);
  if (error == NULL) return NULL;
  PyObject* number = PyLong_FromLong(status);
  PyObject* words = PyUnicode_FromString(text);
  const int set = number != NULL && words != NULL && PyObject_SetAttrString(error, "status", number) == 0 &&
                  PyObject_SetAttrString(error, "text", words) == 0;
  Py_XDECREF(number);
  Py_XDECREF(words);
  if (!set) Py_CLEAR(error);
  return error;
}

/* Raises that BrylloError; MemoryError for BRYLLO_NO_MEMORY. */
static PyObject* raise_status(bryllo_status status) {
  if (status == BRYLLO_NO_MEMORY) return PyErr_NoMemory();
  PyObject* error = status_error(status);
  if (error != NULL) {
    PyErr_SetObject(BrylloError, error);
    Py_DECREF(error);
  }
  return NULL;
}

/* The file options of a call: `threads` threads (0: every core), the
   check, and the most bytes a member holds (0: the call's default). */
static int file_options_for(int threads, int check, long long block_size, bryllo_file_options* options) {
  if (threads < 0) {
    PyErr_SetString(PyExc_ValueError, "threads must be 0 (every core) or more");
    return 0;
  }
  if (block_size < 0) {
    PyErr_SetString(PyExc_ValueError, "block_size must be 0 (the default) or more");
    return 0;
  }
  const bryllo_file_options defaults = BRYLLO_FILE_OPTIONS_INIT;
  *options = defaults;
  options->threads = (unsigned)threads;
  options->check = check != 0;
  options->block_size = (uint64_t)block_size;
  return 1;
}

/* ---- Output gathered while the interpreter lock is released ---- */

/* Bytes a write function appends to, from PyMem_Raw memory; `taken` of
   them were handed out already. */
typedef struct gathered {
  char* bytes;
  size_t size, capacity, taken;
  /* Set when gather stops for lack of memory, because the stream itself would report only a failed
     write. */
  int no_memory;
} gathered;

/* The stream's write function: appends one run of restored bytes and returns 1, or returns 0 to
   end the stream. It can run several times within one call, so it adds after what is already
   there. */
static int gather(void* context, const void* bytes, size_t length) {
  gathered* into = context;
  /* Compares with the room left rather than adding size and length, a sum that could wrap round. */
  if (length > into->capacity - into->size) {
    size_t capacity = into->capacity < 65536 ? 65536 : into->capacity;
    /* Doubles until the run fits. With size 60000, capacity 65536 and a length of 100000, the room
       grows from 5536 to 71072 and then 202144, so the capacity becomes 262144. The check before
       each doubling keeps it within Py_ssize_t, which the cast in decompress() relies on. */
    while (capacity - into->size < length) {
      if (capacity > ((size_t)PY_SSIZE_T_MAX) / 2) {
        into->no_memory = 1;
        return 0;
      }
      capacity *= 2;
    }
    /* Kept in a separate pointer because a failed realloc leaves the old block valid, and dealloc
       still has to free it. */
    char* grown = PyMem_RawRealloc(into->bytes, capacity);
    if (grown == NULL) {
      into->no_memory = 1;
      return 0;
    }
    into->bytes = grown;
    into->capacity = capacity;
  }
  memcpy(into->bytes + into->size, bytes, length);
  into->size += length;
  return 1;
}

static size_t gathered_left(const gathered* g) { return g->size - g->taken; }

/* Up to `most` bytes not yet handed out (all for a negative `most`), as
   bytes; the buffer starts afresh once all of it was. */
static PyObject* take_gathered(gathered* g, Py_ssize_t most) {
  size_t length = gathered_left(g);
  if (most >= 0 && (size_t)most < length) length = (size_t)most;
  PyObject* taken = PyBytes_FromStringAndSize(g->bytes == NULL ? "" : g->bytes + g->taken, (Py_ssize_t)length);
  if (taken == NULL) return NULL;
  g->taken += length;
  if (g->taken == g->size) g->taken = g->size = 0;
  return taken;
}

static void free_gathered(gathered* g) {
  PyMem_RawFree(g->bytes);
  g->bytes = NULL;
  g->size = g->capacity = g->taken = 0;
}

/* An object's lock, taken without holding the interpreter lock while it
   waits, as lzma's objects take theirs. */
static void take_lock(PyThread_type_lock lock) {
  if (!PyThread_acquire_lock(lock, 0)) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(lock, 1);
    Py_END_ALLOW_THREADS
  }
}

/* ---- One-shot calls ---- */

PyDoc_STRVAR(compress_doc,
             "compress(data, threads=0, check=True, block_size=0) -> bytes\n\n"
             "The file of data (any bytes-like object) as `bry` writes it: a member,\n"
             "a container followed by its check record. check=False writes the\n"
             "bare container, exactly the file that `bryllo in out` writes.\n"
             "block_size cuts the input into members of that many bytes each but\n"
             "the last (0: one member of an input below 4 GiB). threads: threads\n"
             "for the large steps, 0 for every core; the bytes are the same for\n"
             "every count. The interpreter lock is released while the library\n"
             "works. MemoryError when memory runs out.");

static PyObject* compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "threads", "check", "block_size", NULL};
  Py_buffer input;
  int threads = 0, check = 1;
  long long block_size = 0;
  bryllo_file_options options;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|ipL:compress", keywords, &input, &threads, &check,
                                   &block_size))
    return NULL;
  if (!file_options_for(threads, check, block_size, &options)) {
    PyBuffer_Release(&input);
    return NULL;
  }
  const uint64_t bound = bryllo_file_bound((uint64_t)input.len, &options);
  if (bound > (uint64_t)PY_SSIZE_T_MAX) {
    PyBuffer_Release(&input);
    return PyErr_NoMemory();
  }
  PyObject* result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
  if (result == NULL) {
    PyBuffer_Release(&input);
    return NULL;
  }
  size_t size = 0;
  bryllo_status status;
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_compress_file(input.buf, (size_t)input.len, PyBytes_AS_STRING(result),
                                (size_t)PyBytes_GET_SIZE(result), &size, &options);
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&input);
  if (status != BRYLLO_OK) {
    Py_DECREF(result);
    return raise_status(status);
  }
  if (_PyBytes_Resize(&result, (Py_ssize_t)size) != 0) return NULL;
  return result;
}

PyDoc_STRVAR(decompress_doc,
             "decompress(data, threads=0) -> bytes\n\n"
             "The bytes that a whole file holds, as `bry -d` restores it: every\n"
             "member, one after another, every check record verified, zero bytes\n"
             "after the last member ignored. A file that is refused, cut short or\n"
             "damaged, or that goes on after its last member with bytes that are\n"
             "none (trailing garbage), raises BrylloError with the status `bry`\n"
             "reports. threads as for compress(); the interpreter lock is released\n"
             "while the library works.");

static PyObject* decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "threads", NULL};
  Py_buffer file;
  int threads = 0;
  bryllo_file_options options;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i:decompress", keywords, &file, &threads)) return NULL;
  if (!file_options_for(threads, 1, 0, &options)) {
    PyBuffer_Release(&file);
    return NULL;
  }
  /* The result is made at the file's size and restored into whenever the
     size can be had without gathering the bytes (which copies them twice,
     into memory one thread touches first): a file whose every member has
     its record tells it without decoding; any other begins with a
     container whose header tells what it restores, which is the whole
     file's when it is the only member, and a restore into room for that
     many tells the size of any other, which a second restore fills. A file
     that is refused (or room that cannot be had for a size a damaged
     header claims) is restored once more through the gathering path,
     which reports the refusal. */
  uint64_t size = 0;
  size_t count = 0;
  bryllo_member* members = NULL;
  int guessed = 0;
  bryllo_status status;
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_members_from_records(file.buf, (size_t)file.len, NULL, 0, &count);
  if (status == BRYLLO_OUTPUT_TOO_SMALL && (members = PyMem_RawMalloc(count * sizeof *members)) != NULL &&
      bryllo_members_from_records(file.buf, (size_t)file.len, members, count, &count) == BRYLLO_OK) {
    for (size_t k = 0; k < count; ++k) size += members[k].restored_size;
    status = BRYLLO_OK;
  }
  PyMem_RawFree(members);
  if (status != BRYLLO_OK) {
    size_t first = 0;
    status = bryllo_restored_size(file.buf, (size_t)file.len, &first);
    size = first;
    guessed = 1;
  }
  Py_END_ALLOW_THREADS
  for (int pass = 0; status == BRYLLO_OK && size <= (uint64_t)PY_SSIZE_T_MAX && pass < 2; ++pass) {
    PyObject* result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    if (result == NULL) {
      if (!guessed) {
        PyBuffer_Release(&file);
        return NULL;
      }
      PyErr_Clear();
      break;
    }
    size_t restored = 0;
    Py_BEGIN_ALLOW_THREADS
    status = bryllo_restore_file(file.buf, (size_t)file.len, PyBytes_AS_STRING(result), (size_t)size, &restored,
                                 NULL, &options);
    Py_END_ALLOW_THREADS
    if (status == BRYLLO_OK && restored == size) {
      PyBuffer_Release(&file);
      return result;
    }
    Py_DECREF(result);
    if (status != BRYLLO_OUTPUT_TOO_SMALL || !guessed) break;
    size = restored;
    status = BRYLLO_OK;
  }
  gathered out = {NULL, 0, 0, 0, 0};
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_restore_file_to(file.buf, (size_t)file.len, gather, &out, NULL, &options);
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&file);
  PyObject* result = NULL;
  if (out.no_memory) PyErr_NoMemory();
  else if (status != BRYLLO_OK) raise_status(status);
  else result = take_gathered(&out, -1);
  free_gathered(&out);
  return result;
}

/* The list as tuples (offset, bytes, restored_size, checked). */
static PyObject* member_list(const bryllo_member* members, size_t count) {
  PyObject* list = PyList_New((Py_ssize_t)count);
  if (list == NULL) return NULL;
  for (size_t k = 0; k < count; ++k) {
    PyObject* item = Py_BuildValue("(KKKO)", (unsigned long long)members[k].offset,
                                   (unsigned long long)members[k].bytes,
                                   (unsigned long long)members[k].restored_size,
                                   members[k].checked ? Py_True : Py_False);
    if (item == NULL) {
      Py_DECREF(list);
      return NULL;
    }
    PyList_SET_ITEM(list, (Py_ssize_t)k, item);
  }
  return list;
}

PyDoc_STRVAR(members_from_records_doc,
             "members_from_records(data) -> list[tuple[int, int, int, bool]]\n\n"
             "The members of a file whose every member has its check record, found\n"
             "from its end without decoding: (offset, bytes, restored_size, checked)\n"
             "for each, in file order. BrylloError (RECORD_MISSING) for any other\n"
             "file; the records' hashes are checked when the members are restored.");

static PyObject* members_from_records(PyObject* module, PyObject* arg) {
  (void)module;
  Py_buffer file;
  if (PyObject_GetBuffer(arg, &file, PyBUF_SIMPLE) != 0) return NULL;
  size_t count = 0;
  bryllo_member* members = NULL;
  bryllo_status status;
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_members_from_records(file.buf, (size_t)file.len, NULL, 0, &count);
  if (status == BRYLLO_OUTPUT_TOO_SMALL) {
    members = PyMem_RawMalloc(count * sizeof *members);
    status = members == NULL ? BRYLLO_NO_MEMORY
                             : bryllo_members_from_records(file.buf, (size_t)file.len, members, count, &count);
  }
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&file);
  PyObject* list = status == BRYLLO_OK ? member_list(members, count) : raise_status(status);
  PyMem_RawFree(members);
  return list;
}

/* A read function that asks a Python callable read(offset, length) for
   the bytes; what it raises is kept for the caller to raise. */
typedef struct python_reader {
  PyObject* read;
  int failed;
} python_reader;

static int read_through_python(void* context, uint64_t offset, void* bytes, size_t length) {
  python_reader* reader = context;
  PyObject* got = PyObject_CallFunction(reader->read, "Kn", (unsigned long long)offset, (Py_ssize_t)length);
  if (got == NULL) {
    reader->failed = 1;
    return 0;
  }
  Py_buffer view;
  int ok = 0;
  if (PyObject_GetBuffer(got, &view, PyBUF_SIMPLE) == 0) {
    ok = (size_t)view.len == length;
    if (ok && length != 0) memcpy(bytes, view.buf, length);
    PyBuffer_Release(&view);
  } else {
    reader->failed = 1;
  }
  Py_DECREF(got);
  return ok;
}

PyDoc_STRVAR(members_from_records_read_doc,
             "members_from_records_read(size, read) -> list[tuple[int, int, int, bool]]\n\n"
             "members_from_records() for a file of `size` bytes that stays where it\n"
             "is: read(offset, length) returns that many of its bytes from offset\n"
             "on. Only the records and the heads of their containers are read, a\n"
             "few KiB a member, so a file far larger than memory lists its members\n"
             "in three reads each. A read that returns fewer bytes is READ_FAILED;\n"
             "what read raises is raised.");

static PyObject* members_from_records_read(PyObject* module, PyObject* args) {
  (void)module;
  unsigned long long size;
  PyObject* read;
  if (!PyArg_ParseTuple(args, "KO:members_from_records_read", &size, &read)) return NULL;
  if (!PyCallable_Check(read)) {
    PyErr_SetString(PyExc_TypeError, "read must be callable");
    return NULL;
  }
  /* The reads are Python calls: the interpreter lock stays held. Room for
     the members of most files, so that one walk lists them; a file of
     more is walked again into room for all. */
  python_reader reader = {read, 0};
  size_t count = 0;
  bryllo_member room[256];
  bryllo_member* members = NULL;
  bryllo_status status =
      bryllo_members_from_records_read(size, read_through_python, &reader, room, sizeof room / sizeof room[0], &count);
  if (status == BRYLLO_OK) {
    members = PyMem_RawMalloc(count * sizeof *members + 1);
    if (members == NULL) status = BRYLLO_NO_MEMORY;
    else if (count != 0) memcpy(members, room, count * sizeof *members);
  } else if (status == BRYLLO_OUTPUT_TOO_SMALL && !reader.failed) {
    members = PyMem_RawMalloc(count * sizeof *members);
    status = members == NULL ? BRYLLO_NO_MEMORY
                             : bryllo_members_from_records_read(size, read_through_python, &reader, members, count,
                                                                &count);
  }
  PyObject* list = NULL;
  if (reader.failed) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "read must return a bytes-like object");
  } else {
    list = status == BRYLLO_OK ? member_list(members, count) : raise_status(status);
  }
  PyMem_RawFree(members);
  return list;
}

PyDoc_STRVAR(error_doc,
             "error(status) -> BrylloError\n\n"
             "The BrylloError of a status number (bryllo_status), with .status and\n"
             ".text set, as the calls raise it.");

static PyObject* error(PyObject* module, PyObject* arg) {
  (void)module;
  const long status = PyLong_AsLong(arg);
  if (status == -1 && PyErr_Occurred()) return NULL;
  if (status < 0 || status > INT_MAX) {
    PyErr_SetString(PyExc_ValueError, "a status number is 0 or more");
    return NULL;
  }
  return status_error((bryllo_status)status);
}

PyDoc_STRVAR(library_version_doc,
             "library_version() -> str\n\n"
             "The version of the library the module runs with, such as \"1.0.0\";\n"
             "__version__ is the one it was built with.");

static PyObject* library_version(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  return PyUnicode_FromString(bryllo_version_string());
}

/* ---- Compressor ---- */

typedef struct {
  PyObject_HEAD
  bryllo_file_compress* stream; /* NULL once flushed */
  gathered out;
  PyThread_type_lock lock;
} Compressor;

static int Compressor_init(Compressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"threads", "check", "block_size", NULL};
  int threads = 0, check = 1;
  long long block_size = 0;
  bryllo_file_options options;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$ipL:Compressor", keywords, &threads, &check, &block_size))
    return -1;
  if (!file_options_for(threads, check, block_size, &options)) return -1;
  if (self->lock == NULL && (self->lock = PyThread_allocate_lock()) == NULL) {
    PyErr_SetString(PyExc_MemoryError, "no lock for the Compressor");
    return -1;
  }
  bryllo_file_compress_free(self->stream);
  self->stream = NULL;
  self->out.size = self->out.taken = 0;
  const bryllo_status status = bryllo_file_compress_begin(&self->stream, gather, &self->out, &options);
  if (status == BRYLLO_OK) return 0;
  raise_status(status);
  return -1;
}

static void Compressor_dealloc(Compressor* self) {
  bryllo_file_compress_free(self->stream);
  free_gathered(&self->out);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

PyDoc_STRVAR(Compressor_compress_doc,
             "compress(data) -> bytes\n\n"
             "Takes the next bytes of the input and returns the file's bytes they\n"
             "complete: each block, once full and once a byte after it came, as a\n"
             "member (often nothing). The interpreter lock is released while a\n"
             "block is coded.");

static PyObject* Compressor_compress(Compressor* self, PyObject* arg) {
  Py_buffer piece;
  if (PyObject_GetBuffer(arg, &piece, PyBUF_SIMPLE) != 0) return NULL;
  PyObject* result = NULL;
  take_lock(self->lock);
  if (self->stream == NULL) {
    PyErr_SetString(PyExc_ValueError, "the Compressor has been flushed (or was never initialised)");
  } else {
    bryllo_status status;
    self->out.no_memory = 0;
    Py_BEGIN_ALLOW_THREADS
    status = bryllo_file_compress_continue(self->stream, piece.buf, (size_t)piece.len);
    Py_END_ALLOW_THREADS
    if (self->out.no_memory) PyErr_NoMemory();
    else if (status != BRYLLO_OK) raise_status(status);
    else result = take_gathered(&self->out, -1);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&piece);
  return result;
}

PyDoc_STRVAR(Compressor_flush_doc,
             "flush() -> bytes\n\n"
             "The input has ended: returns the last member, of what is left (an\n"
             "empty input's member when no byte came at all). The Compressor takes\n"
             "no data after it.");

static PyObject* Compressor_flush(Compressor* self, PyObject* unused) {
  (void)unused;
  PyObject* result = NULL;
  take_lock(self->lock);
  if (self->stream == NULL) {
    PyErr_SetString(PyExc_ValueError, "the Compressor has been flushed (or was never initialised)");
  } else {
    bryllo_status status;
    self->out.no_memory = 0;
    Py_BEGIN_ALLOW_THREADS
    status = bryllo_file_compress_end(self->stream, NULL);
    Py_END_ALLOW_THREADS
    self->stream = NULL;
    if (self->out.no_memory) PyErr_NoMemory();
    else if (status != BRYLLO_OK) raise_status(status);
    else result = take_gathered(&self->out, -1);
    free_gathered(&self->out);
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyMethodDef Compressor_methods[] = {
    {"compress", (PyCFunction)Compressor_compress, METH_O, Compressor_compress_doc},
    {"flush", (PyCFunction)Compressor_flush, METH_NOARGS, Compressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(Compressor_doc,
             "Compressor(threads=0, check=True, block_size=0)\n\n"
             "Writes a file from input that arrives in pieces, as zlib.compressobj()\n"
             "does: compress(chunk) returns the file's bytes so far, flush() the\n"
             "rest. Each block of block_size bytes (0: 64 MiB) becomes a member, so\n"
             "it holds one block whatever the input's length, and the bytes are\n"
             "those compress() gives for the whole input with the same block_size\n"
             "(64 MiB for 0), however the input was cut.");

static PyTypeObject CompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "bryllo.Compressor",
    .tp_basicsize = sizeof(Compressor),
    .tp_dealloc = (destructor)Compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Compressor_doc,
    .tp_methods = Compressor_methods,
    .tp_init = (initproc)Compressor_init,
    .tp_new = PyType_GenericNew,
};

/* ---- Decompressor ---- */

/* The bytes fed last, kept so that data found to be no member after the
   last one can be handed back whole: the data after a member is either
   decided on within its first few bytes, which the stream holds, or zero
   padding, which this counts. */
enum { RECENT_BYTES = 64 };

/* Input is fed to the library in slices of this many bytes when output is
   asked for by the most bytes a call returns, so that what is restored
   past that limit and held for later stays small. */
enum { SLICE_BYTES = 1 << 16 };

typedef struct {
  PyObject_HEAD
  bryllo_file_restore* stream; /* NULL once flushed */
  gathered out;                /* restored and not yet returned */
  char* input;                 /* given and not yet fed (PyMem_Raw) */
  size_t input_size;
  uint64_t fed;            /* bytes of the file fed to the library */
  unsigned char recent[RECENT_BYTES];
  uint64_t zero_run;       /* how many of the bytes fed last are all zeros */
  int ended;               /* data that is no member followed the last member */
  PyObject* unused_data;   /* those bytes */
  PyThread_type_lock lock;
} Decompressor;

static int Decompressor_init(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"threads", NULL};
  int threads = 0;
  bryllo_file_options options;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$i:Decompressor", keywords, &threads)) return -1;
  if (!file_options_for(threads, 1, 0, &options)) return -1;
  if (self->lock == NULL && (self->lock = PyThread_allocate_lock()) == NULL) {
    PyErr_SetString(PyExc_MemoryError, "no lock for the Decompressor");
    return -1;
  }
  if (self->stream != NULL) bryllo_file_restore_end(self->stream, NULL);
  self->stream = NULL;
  self->out.size = self->out.taken = 0;
  PyMem_RawFree(self->input);
  self->input = NULL;
  self->input_size = 0;
  self->fed = self->zero_run = 0;
  self->ended = 0;
  Py_XSETREF(self->unused_data, PyBytes_FromStringAndSize("", 0));
  if (self->unused_data == NULL) return -1;
  const bryllo_status status = bryllo_file_restore_begin(&self->stream, gather, &self->out, &options);
  if (status == BRYLLO_OK) return 0;
  raise_status(status);
  return -1;
}

static void Decompressor_dealloc(Decompressor* self) {
  if (self->stream != NULL) bryllo_file_restore_end(self->stream, NULL);
  free_gathered(&self->out);
  PyMem_RawFree(self->input);
  Py_XDECREF(self->unused_data);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Notes bytes just fed: the last of them, and the run of zeros they end. */
static void note_fed(Decompressor* self, const unsigned char* bytes, size_t length) {
  size_t run = 0;
  while (run < length && bytes[length - 1 - run] == 0) ++run;
  self->zero_run = run == length ? self->zero_run + length : run;
  if (length >= RECENT_BYTES) {
    memcpy(self->recent, bytes + length - RECENT_BYTES, RECENT_BYTES);
  } else {
    memmove(self->recent, self->recent + length, RECENT_BYTES - length);
    memcpy(self->recent + RECENT_BYTES - length, bytes, length);
  }
  self->fed += length;
}

/* The file ended at garbage_at, inside or before `piece` (fed from
   self->fed on) and `rest`: the bytes from there on are the unused data.
   Those before the piece are the last ones fed, which are zeros or few. */
static int end_at_garbage(Decompressor* self, const unsigned char* piece, size_t piece_size,
                          const unsigned char* rest, size_t rest_size) {
  bryllo_file_result result;
  bryllo_file_restore_progress(self->stream, &result, NULL);
  const uint64_t at = result.garbage_at;
  uint64_t before = at < self->fed ? self->fed - at : 0;
  const uint64_t skip = at > self->fed ? at - self->fed : 0;
  if (before > self->zero_run && before > RECENT_BYTES) {
    PyErr_SetString(PyExc_SystemError, "the data after the last member was not kept");
    return 0;
  }
  if (skip > piece_size) {
    PyErr_SetString(PyExc_SystemError, "the data after the last member lies past the data given");
    return 0;
  }
  const size_t length = (size_t)before + (piece_size - (size_t)skip) + rest_size;
  PyObject* unused = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)length);
  if (unused == NULL) return 0;
  char* into = PyBytes_AS_STRING(unused);
  if (before > self->zero_run) memcpy(into, self->recent + RECENT_BYTES - before, (size_t)before);
  else memset(into, 0, (size_t)before);
  memcpy(into + before, piece + skip, piece_size - (size_t)skip);
  if (rest_size != 0) memcpy(into + before + piece_size - skip, rest, rest_size);
  Py_XSETREF(self->unused_data, unused);
  self->ended = 1;
  return 1;
}

/* Feeds `bytes` to the library, in slices while fewer than `wanted` bytes
   are restored and held (all of them for a negative `wanted`); what is not
   fed is kept as input for the next call. 1, or 0 with an exception. */
static int feed(Decompressor* self, const unsigned char* bytes, size_t size, Py_ssize_t wanted) {
  size_t at = 0;
  while (at < size && !self->ended && (wanted < 0 || gathered_left(&self->out) < (size_t)wanted)) {
    const size_t slice = wanted < 0 || size - at < SLICE_BYTES ? size - at : SLICE_BYTES;
    bryllo_status status;
    self->out.no_memory = 0;
    Py_BEGIN_ALLOW_THREADS
    status = bryllo_file_restore_continue(self->stream, bytes + at, slice);
    Py_END_ALLOW_THREADS
    if (self->out.no_memory) {
      PyErr_NoMemory();
      return 0;
    }
    if (status == BRYLLO_TRAILING_GARBAGE)
      return end_at_garbage(self, bytes + at, slice, bytes + at + slice, size - at - slice);
    if (status != BRYLLO_OK) {
      raise_status(status);
      return 0;
    }
    note_fed(self, bytes + at, slice);
    at += slice;
  }
  if (at == size) return 1;
  /* The bytes not fed are kept for the next call; a caller that fed the
     kept input gave up its buffer first. */
  char* kept = PyMem_RawMalloc(size - at);
  if (kept == NULL) {
    PyErr_NoMemory();
    return 0;
  }
  memcpy(kept, bytes + at, size - at);
  PyMem_RawFree(self->input);
  self->input = kept;
  self->input_size = size - at;
  return 1;
}

/* Feeds the input kept from earlier calls and then `size` more bytes. */
static int feed_with_kept(Decompressor* self, const unsigned char* bytes, size_t size, Py_ssize_t wanted) {
  if (self->input_size == 0) return feed(self, bytes, size, wanted);
  char* held = self->input;
  size_t held_size = self->input_size;
  self->input = NULL;
  self->input_size = 0;
  if (size != 0) {
    char* joined = PyMem_RawRealloc(held, held_size + size);
    if (joined == NULL) {
      self->input = held;
      self->input_size = held_size;
      PyErr_NoMemory();
      return 0;
    }
    memcpy(joined + held_size, bytes, size);
    held = joined;
    held_size += size;
  }
  const int fed = feed(self, (const unsigned char*)held, held_size, wanted);
  PyMem_RawFree(held);
  return fed;
}

static int usable(Decompressor* self) {
  if (self->stream != NULL) return 1;
  PyErr_SetString(PyExc_ValueError, "the Decompressor has been flushed (or was never initialised)");
  return 0;
}

PyDoc_STRVAR(Decompressor_decompress_doc,
             "decompress(data, max_length=-1) -> bytes\n\n"
             "Takes the next bytes of the file and returns the bytes they restore,\n"
             "as lzma.LZMADecompressor does: at most max_length of them when it is\n"
             "0 or more, the rest held (with the input not yet needed) for the next\n"
             "call, which may give b\"\" as data; needs_input then says whether more\n"
             "data is needed. Raises BrylloError as soon as the bytes so far show\n"
             "the file is refused, and again at every later call. Data after the\n"
             "last member that is no member ends the file: eof is then true and\n"
             "unused_data holds those bytes, and a later call raises EOFError.");

static PyObject* Decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", NULL};
  Py_buffer piece;
  Py_ssize_t max_length = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &piece, &max_length)) return NULL;
  PyObject* result = NULL;
  take_lock(self->lock);
  if (!usable(self)) {
  } else if (self->ended) {
    PyErr_SetString(PyExc_EOFError, "the file has ended: no data after it is read");
  } else {
    const int fed = feed_with_kept(self, piece.buf, (size_t)piece.len, max_length);
    if (fed) result = take_gathered(&self->out, max_length);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&piece);
  return result;
}

PyDoc_STRVAR(Decompressor_flush_doc,
             "flush() -> bytes\n\n"
             "The data has ended: returns every restored byte not yet returned,\n"
             "and raises BrylloError when the data ended inside a member (a\n"
             "container or a record cut short). The Decompressor takes no data\n"
             "after it.");

static PyObject* Decompressor_flush(Decompressor* self, PyObject* unused) {
  (void)unused;
  PyObject* result = NULL;
  take_lock(self->lock);
  if (usable(self)) {
    const int fed = self->ended || feed_with_kept(self, NULL, 0, -1);
    bryllo_file_result ended;
    const bryllo_status status = bryllo_file_restore_end(self->stream, &ended);
    self->stream = NULL;
    int whole = status == BRYLLO_OK || self->ended;
    if (fed && status == BRYLLO_TRAILING_GARBAGE && !self->ended) {
      /* Fewer than four bytes after the last member that are no member,
         fed already: the last ones noted. */
      const uint64_t before = self->fed - ended.garbage_at;
      PyObject* bytes = NULL;
      if (before <= RECENT_BYTES && (bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)before)) != NULL) {
        memcpy(PyBytes_AS_STRING(bytes), self->recent + RECENT_BYTES - before, (size_t)before);
        Py_XSETREF(self->unused_data, bytes);
        whole = 1;
      }
    }
    if (!fed) {
    } else if (self->out.no_memory) {
      PyErr_NoMemory();
    } else if (!whole) {
      if (!PyErr_Occurred()) raise_status(status);
    } else {
      self->ended = 1;
      result = take_gathered(&self->out, -1);
    }
  }
  PyThread_release_lock(self->lock);
  return result;
}

/* Every byte given belongs to whole members or the zero padding after
   them: the data may end here. A member without a record is known whole
   only once the bytes after it (or flush()) say that none follows. */
static int whole_so_far(const Decompressor* self) {
  bryllo_file_result result;
  if (bryllo_file_restore_progress(self->stream, &result, NULL) != BRYLLO_OK) return 0;
  return result.members != 0 && result.file_bytes == self->fed && self->input_size == 0;
}

static PyObject* Decompressor_eof(Decompressor* self, void* unused) {
  (void)unused;
  take_lock(self->lock);
  const int eof = gathered_left(&self->out) == 0 && (self->ended || (self->stream != NULL && whole_so_far(self)));
  PyThread_release_lock(self->lock);
  return PyBool_FromLong(eof);
}

static PyObject* Decompressor_needs_input(Decompressor* self, void* unused) {
  (void)unused;
  take_lock(self->lock);
  const int needs = self->stream != NULL && !self->ended && gathered_left(&self->out) == 0 && self->input_size == 0;
  PyThread_release_lock(self->lock);
  return PyBool_FromLong(needs);
}

static PyObject* Decompressor_unused_data(Decompressor* self, void* unused) {
  (void)unused;
  take_lock(self->lock);
  PyObject* data = Py_NewRef(self->unused_data != NULL ? self->unused_data : Py_None);
  PyThread_release_lock(self->lock);
  return data;
}

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))Decompressor_decompress, METH_VARARGS | METH_KEYWORDS,
     Decompressor_decompress_doc},
    {"flush", (PyCFunction)Decompressor_flush, METH_NOARGS, Decompressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Decompressor_getset[] = {
    {"eof", (getter)Decompressor_eof, NULL,
     "True once every byte given belongs to whole members (or zero padding after them) and has been\n"
     "returned: the data may end here. A member without a check record is known whole once the bytes\n"
     "after it say so, or flush() does. True for good once data that is no member followed.",
     NULL},
    {"needs_input", (getter)Decompressor_needs_input, NULL,
     "False while decompress() can return more bytes without new data (a max_length held them back).",
     NULL},
    {"unused_data", (getter)Decompressor_unused_data, NULL,
     "The bytes after the file's last member, when data that is no member followed it; b\"\" before.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(Decompressor_doc,
             "Decompressor(threads=0)\n\n"
             "Restores a file that arrives in pieces, as lzma.LZMADecompressor()\n"
             "does: each member as it comes, its record verified, zero padding after\n"
             "the last one ignored. It holds some 140 KiB of the library's and the\n"
             "bytes restored and not yet returned, whatever the file's size.");

/* PyType_GenericNew zeroes the object, which is what lets init, dealloc and stream_ready test
   stream for NULL. Without the base type flag, Python code cannot subclass it. */
static PyTypeObject DecompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "bryllo.Decompressor",
    .tp_basicsize = sizeof(Decompressor),
    .tp_dealloc = (destructor)Decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = Decompressor_doc,
    .tp_methods = Decompressor_methods,
    .tp_getset = Decompressor_getset,
    .tp_init = (initproc)Decompressor_init,
    .tp_new = PyType_GenericNew,
};

/* ---- The module ---- */

static PyMethodDef methods[] = {
    {"compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS, compress_doc},
    {"decompress", (PyCFunction)(void (*)(void))decompress, METH_VARARGS | METH_KEYWORDS, decompress_doc},
    {"members_from_records", members_from_records, METH_O, members_from_records_doc},
    {"members_from_records_read", members_from_records_read, METH_VARARGS, members_from_records_read_doc},
    {"error", error, METH_O, error_doc},
    {"library_version", library_version, METH_NOARGS, library_version_doc},
    {NULL, NULL, 0, NULL},
};

/* The -1 says the module keeps its state in globals, here BrylloError and the static type, rather
   than in memory per module. */
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "bryllo._bryllo", "The C extension behind the module bryllo.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__bryllo(void) {
  if (PyType_Ready(&CompressorType) < 0 || PyType_Ready(&DecompressorType) < 0) return NULL;
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) return NULL;
  BrylloError = PyErr_NewExceptionWithDoc(
      "bryllo.BrylloError",
      "A file refused, or an input the format cannot hold: .status is the\n"
      "library's status number (bryllo_status in bryllo_c.h), .text its description.",
      NULL, NULL);
  if (BrylloError == NULL || PyModule_AddObjectRef(module, "BrylloError", BrylloError) != 0 ||
      PyModule_AddObjectRef(module, "Compressor", (PyObject*)&CompressorType) != 0 ||
      PyModule_AddObjectRef(module, "Decompressor", (PyObject*)&DecompressorType) != 0 ||
      PyModule_AddStringConstant(module, "__version__", BRYLLO_VERSION_STRING) != 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
