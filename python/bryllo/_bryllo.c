/* The Python module bryllo: the C interface (bryllo_c.h) as Python calls,
   over any object with the buffer protocol.

   Invariant: a caller's buffer is held (PyObject_GetBuffer) for as long as
   the library reads it, so it can neither move nor change size while the
   interpreter lock is released; a result is a bytes object only once the
   library has reported its status, and every status but OK is a
   BrylloError carrying it. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "bryllo/bryllo_c.h"

/* Turns each Python call into one or two library calls on memory that Python owns, and each status
   into a return value or an exception. The one-shot functions check threads, allocate a bytes
   object large enough for the result, and let the library write straight into it with the
   interpreter lock released. The streaming object instead keeps a library stream between calls,
   and its output comes back through a callback into a buffer that the object reuses. BrylloError
   is created once at module import and must exist before anything can raise through raise_status. */
static PyObject* BrylloError;

/* Raises BrylloError(text) with .status and .text set. */
static PyObject* raise_status(bryllo_status status) {
  /* Returns NULL on every path, so a method that returns an object can return this call's result
     directly. If building the exception or setting an attribute fails, the error from that failure
     stays set instead. */
  const char* text = bryllo_status_text(status);
  PyObject* error = PyObject_CallFunction(BrylloError, "s", text);
  if (error == NULL) return NULL;
  PyObject* number = PyLong_FromLong(status);
  PyObject* words = PyUnicode_FromString(text);
  if (number != NULL && words != NULL && PyObject_SetAttrString(error, "status", number) == 0 &&
      PyObject_SetAttrString(error, "text", words) == 0)
    PyErr_SetObject(BrylloError, error);
  /* PyErr_SetObject takes its own reference to the error, so all three local references are
     dropped whether or not it was raised. The X forms are needed because either of the first two
     may be NULL. */
  Py_XDECREF(number);
  Py_XDECREF(words);
  Py_DECREF(error);
  return NULL;
}

/* The options of a call with `threads` threads (0: every core). */
static int options_for(int threads, bryllo_options* options) {
  /* Returns 1 with the options filled, or 0 with ValueError set. The test must come before the
     cast below, which would turn -1 into a huge unsigned count. */
  if (threads < 0) {
    PyErr_SetString(PyExc_ValueError, "threads must be 0 (every core) or more");
    return 0;
  }
  /* Starting from the initialiser sets the size field, which tells the library which fields it may
     read, and leaves the stage callback NULL, so no callback runs while the interpreter lock is
     released. */
  const bryllo_options defaults = BRYLLO_OPTIONS_INIT;
  *options = defaults;
  options->threads = (unsigned)threads;
  return 1;
}

PyDoc_STRVAR(compress_doc,
             "compress(data, threads=0) -> bytes\n\n"
             "The container of data (any bytes-like object), exactly the file that\n"
             "`bryllo in out` writes. threads: threads for the large steps, 0 for\n"
             "every core; the bytes are the same for every count. The interpreter\n"
             "lock is released while the library works. Raises BrylloError for an\n"
             "input of 2**32 bytes or more, MemoryError when memory runs out.");

static PyObject* compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "threads", NULL};
  Py_buffer input;
  int threads = 0;
  bryllo_options options;
  /* On success y* leaves a hold on the caller's buffer that every later path has to release. When
     parsing fails, Python has already undone any hold, so returning at once is correct. */
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i:compress", keywords, &input, &threads)) return NULL;
  if (!options_for(threads, &options)) {
    PyBuffer_Release(&input);
    return NULL;
  }
  /* The bound is a worst case: for 1000 input bytes it is 12 + 8 * 511 + 4 * 250 = 5100.
     Allocating that much up front means the library needs to run only once. */
  const uint64_t bound = bryllo_compress_bound((uint64_t)input.len);
  /* The bound is 0 for an input of 2^32 bytes or more, which gives an empty bytes object. The
     library is still called, so that the refusal arrives as a status like any other. A bound
     beyond Py_ssize_t is treated the same way. */
  PyObject* result = PyBytes_FromStringAndSize(NULL, bound > (uint64_t)PY_SSIZE_T_MAX ? 0 : (Py_ssize_t)bound);
  if (result == NULL) {
    PyBuffer_Release(&input);
    return NULL;
  }
  /* Both variables are declared before the macro because it opens a block that its partner closes.
     No Python object may be created or released inside that block. */
  size_t size = 0;
  bryllo_status status;
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_compress_with(input.buf, (size_t)input.len, PyBytes_AS_STRING(result),
                                (size_t)PyBytes_GET_SIZE(result), &size, &options);
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&input);
  if (status != BRYLLO_OK) {
    Py_DECREF(result);
    return status == BRYLLO_NO_MEMORY ? PyErr_NoMemory() : raise_status(status);
  }
  /* Cuts the object down from the bound to the real size, allowed because nobody else has seen it
     yet. On failure the call frees the object, sets result to NULL and raises MemoryError, so
     nothing is left to release. */
  if (_PyBytes_Resize(&result, (Py_ssize_t)size) != 0) return NULL;
  return result;
}

PyDoc_STRVAR(decompress_doc,
             "decompress(data, threads=0) -> bytes\n\n"
             "The bytes a whole container holds. Every byte of data is checked:\n"
             "a container that is refused, cut short or damaged raises BrylloError\n"
             "with the reason. threads as for compress(); the interpreter lock is\n"
             "released while the library works.");

static PyObject* decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "threads", NULL};
  Py_buffer container;
  int threads = 0;
  bryllo_options options;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i:decompress", keywords, &container, &threads)) return NULL;
  if (!options_for(threads, &options)) {
    PyBuffer_Release(&container);
    return NULL;
  }
  /* The first library call only learns the restored size, so the result can be allocated exactly
     and needs no resize afterwards. */
  size_t size = 0;
  bryllo_status status;
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_restored_size(container.buf, (size_t)container.len, &size);
  Py_END_ALLOW_THREADS
  if (status != BRYLLO_OK) {
    PyBuffer_Release(&container);
    return raise_status(status);
  }
  /* A size that Py_ssize_t cannot hold must be caught before the cast. PyErr_NoMemory returns
     NULL, so both kinds of failure leave through the branch below. */
  PyObject* result = size > (size_t)PY_SSIZE_T_MAX ? PyErr_NoMemory() : PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
  if (result == NULL) {
    PyBuffer_Release(&container);
    return NULL;
  }
  /* size serves as the capacity, passed by value, and then as the place for the reported size. On
     success the two are equal, since the capacity came from the same container. */
  Py_BEGIN_ALLOW_THREADS
  status = bryllo_restore_with(container.buf, (size_t)container.len, PyBytes_AS_STRING(result), size, &size,
                               &options);
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&container);
  if (status != BRYLLO_OK) {
    Py_DECREF(result);
    return status == BRYLLO_NO_MEMORY ? PyErr_NoMemory() : raise_status(status);
  }
  return result;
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

/* ---- Decompressor ---- */

/* The bytes one decompress() call restores, gathered for its result. */
typedef struct gathered {
  /* Raw allocation kept from call to call and freed only with the object. size never exceeds
     capacity; each decompress() sets size back to 0 but leaves capacity, so later calls can reuse
     the space. */
  char* bytes;
  size_t size, capacity;
  /* Set when gather stops for lack of memory, because the stream itself would report only a failed
     write. */
  int no_memory;
} gathered;

typedef struct {
  PyObject_HEAD
  bryllo_restore_stream* stream; /* NULL once flushed */
  gathered out;
} Decompressor;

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

static int Decompressor_init(Decompressor* self, PyObject* args, PyObject* kwargs) {
  /* An empty keyword list, so passing any argument is a TypeError. */
  static char* keywords[] = {NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Decompressor", keywords)) return -1;
  /* Python code may call __init__ again on a live object. The old stream is then ended and its
     status dropped, since each stream must be freed exactly once; the gathered buffer is kept. */
  if (self->stream != NULL) bryllo_restore_stream_end(self->stream);
  self->stream = NULL;
  self->out.size = 0;
  /* The stream keeps the address of out as its context, so out has to stay part of the object and
     outlive the stream. */
  const bryllo_status status = bryllo_restore_stream_begin(&self->stream, gather, &self->out);
  if (status == BRYLLO_OK) return 0;
  if (status == BRYLLO_NO_MEMORY) PyErr_NoMemory();
  else raise_status(status);
  return -1;
}

static void Decompressor_dealloc(Decompressor* self) {
  /* Ends a stream that was never flushed. This comes before freeing the bytes, because the stream
     still refers to out. */
  if (self->stream != NULL) bryllo_restore_stream_end(self->stream);
  PyMem_RawFree(self->out.bytes);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Returns 1 when there is a stream, otherwise 0 with ValueError set. An object made by __new__
   alone is also caught, since its memory starts zeroed. */
static int stream_ready(Decompressor* self) {
  if (self->stream != NULL) return 1;
  PyErr_SetString(PyExc_ValueError, "the Decompressor has been flushed (or was never initialised)");
  return 0;
}

PyDoc_STRVAR(Decompressor_decompress_doc,
             "decompress(data) -> bytes\n\n"
             "Takes the next bytes of the container and returns the bytes they\n"
             "complete (often none while the header and the tree arrive). Raises\n"
             "BrylloError as soon as the bytes so far show the container is refused;\n"
             "every later call raises it again. Bytes after the container's end are\n"
             "ignored.");

static PyObject* Decompressor_decompress(Decompressor* self, PyObject* arg) {
  if (!stream_ready(self)) return NULL;
  Py_buffer piece;
  if (PyObject_GetBuffer(arg, &piece, PyBUF_SIMPLE) != 0) return NULL;
  /* Drops the previous call's output, so each call returns only what its own piece completes. */
  self->out.size = 0;
  self->out.no_memory = 0;
  const bryllo_status status = bryllo_restore_stream_continue(self->stream, piece.buf, (size_t)piece.len);
  PyBuffer_Release(&piece);
  /* no_memory is tested first because in that case the status is BRYLLO_WRITE_FAILED, which would
     otherwise surface as a BrylloError. */
  if (self->out.no_memory || status == BRYLLO_NO_MEMORY) return PyErr_NoMemory();
  if (status != BRYLLO_OK) return raise_status(status);
  /* Copies the bytes out, leaving the buffer free for the next call. If nothing was ever gathered,
     the pointer is NULL with size 0, which still gives an empty bytes object. */
  return PyBytes_FromStringAndSize(self->out.bytes, (Py_ssize_t)self->out.size);
}

PyDoc_STRVAR(Decompressor_flush_doc,
             "flush() -> bytes\n\n"
             "Ends the stream: returns b\"\" when the whole container came, and\n"
             "otherwise raises BrylloError with the reason (a header, a tree or code\n"
             "words cut short). The Decompressor takes no data after it.");

static PyObject* Decompressor_flush(Decompressor* self, PyObject* unused) {
  (void)unused;
  if (!stream_ready(self)) return NULL;
  const bryllo_status status = bryllo_restore_stream_end(self->stream);
  /* The stream is freed whatever its status, so the pointer is cleared before any raise. Otherwise
     dealloc would end it a second time. */
  self->stream = NULL;
  if (status != BRYLLO_OK) return raise_status(status);
  return PyBytes_FromStringAndSize("", 0);
}

static PyObject* Decompressor_eof(Decompressor* self, void* unused) {
  (void)unused;
  /* After flush() there is no stream left to ask, so the answer is False. */
  return PyBool_FromLong(self->stream != NULL && bryllo_restore_stream_finished(self->stream));
}

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)Decompressor_decompress, METH_O, Decompressor_decompress_doc},
    {"flush", (PyCFunction)Decompressor_flush, METH_NOARGS, Decompressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Decompressor_getset[] = {
    {"eof", (getter)Decompressor_eof, NULL,
     "True once every byte of the container has been returned, with nothing refused.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(Decompressor_doc,
             "Decompressor()\n\n"
             "Restores a container that arrives in pieces, as zlib.decompressobj()\n"
             "does: feed it with decompress(chunk), each call returning the bytes\n"
             "restored so far; eof tells when the container is complete. It holds\n"
             "some 140 KiB and the bytes of one call's result, whatever the\n"
             "container's size.");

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
  /* Fills in the inherited slots and the type's own type, so it has to run before the type is
     added to the module. */
  if (PyType_Ready(&DecompressorType) < 0) return NULL;
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) return NULL;
  BrylloError = PyErr_NewExceptionWithDoc(
      "bryllo.BrylloError",
      "A container refused, or an input the format cannot hold: .status is the\n"
      "library's status number (bryllo_status in bryllo_c.h), .text its description.",
      NULL, NULL);
  /* PyModule_AddObjectRef takes its own reference, so the global keeps one for raise_status even
     if Python code deletes the module's attribute. The chain stops at the first failure, with that
     call's exception set. */
  if (BrylloError == NULL || PyModule_AddObjectRef(module, "BrylloError", BrylloError) != 0 ||
      PyModule_AddObjectRef(module, "Decompressor", (PyObject*)&DecompressorType) != 0 ||
      PyModule_AddStringConstant(module, "__version__", BRYLLO_VERSION_STRING) != 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
