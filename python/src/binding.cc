// dazizer._core: the thin layer between Python and the C++ API. It turns
// Python's transactions into compressed rows, runs the engine without the
// GIL on a thread of its own while the calling thread watches for signals,
// and hands the patterns out as numpy arrays that own the buffers they were
// collected in. Errors of the engine become Python exceptions here.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "dazizer/dazizer.h"

namespace py = pybind11;

namespace {

// A growable array in pages of its own, handed to numpy whole. It grows
// by remapping (no copy, and pages not yet written take no memory), so
// collecting millions of patterns costs little beyond their size, whatever
// the engine's threads did to the heap.
struct Mapping {
  void* address;
  size_t bytes;
};

template <typename T>
struct Buffer {
  T* data = nullptr;
  int64_t size = 0;
  int64_t capacity = 0;

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Release(); }

  void Release() {
    if (data != nullptr) {
      munmap(data, Bytes(capacity));
    }
    data = nullptr;
    size = capacity = 0;
  }

  static size_t Bytes(int64_t count) {
    const size_t page = 4096;
    const size_t bytes = static_cast<size_t>(count) * sizeof(T);
    return (bytes + page - 1) / page * page;
  }

  bool Reserve(int64_t needed) {
    if (needed <= capacity) {
      return true;
    }
    int64_t grown = std::max<int64_t>(
        needed, std::max<int64_t>(2 * capacity, 4096 / sizeof(T)));
    void* bigger =
        data == nullptr
            ? mmap(nullptr, Bytes(grown), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
            : mremap(data, Bytes(capacity), Bytes(grown), MREMAP_MAYMOVE);
    if (bigger == MAP_FAILED) {
      return false;
    }
    data = static_cast<T*>(bigger);
    capacity = Bytes(grown) / sizeof(T);
    return true;
  }
  bool Append(const T* values, int64_t count) {
    if (!Reserve(size + count)) {
      return false;
    }
    if (count > 0) {
      std::memcpy(data + size, values, static_cast<size_t>(count) * sizeof(T));
    }
    size += count;
    return true;
  }
  bool Push(T value) {
    if (size == capacity && !Reserve(size + 1)) {
      return false;
    }
    data[size++] = value;
    return true;
  }

  // A numpy array that takes over the pages, the unused ones given back.
  py::array ToArray() {
    if (data == nullptr && !Reserve(1)) {
      throw std::bad_alloc();
    }
    auto* owned = new Mapping{data, Bytes(capacity)};
    const size_t used = Bytes(std::max<int64_t>(size, 1));
    if (used < owned->bytes &&
        mremap(owned->address, owned->bytes, used, 0) != MAP_FAILED) {
      owned->bytes = used;
    }
    const int64_t count = size;
    data = nullptr;
    size = capacity = 0;
    py::capsule unmap_when_done(owned, [](void* p) {
      auto* mapping = static_cast<Mapping*>(p);
      munmap(mapping->address, mapping->bytes);
      delete mapping;
    });
    return py::array_t<T>({static_cast<py::ssize_t>(count)},
                          static_cast<T*>(owned->address), unmap_when_done);
  }
};

// Values in the narrow type while they fit, in the wide one from the first
// that does not (the narrow ones copied over and given back).
template <typename Narrow, typename Wide>
struct Widening {
  Buffer<Narrow> narrow;
  Buffer<Wide> wide;
  bool is_wide = false;

  bool Push(Wide value) {
    if (!is_wide && value <= std::numeric_limits<Narrow>::max()) {
      return narrow.Push(static_cast<Narrow>(value));
    }
    if (!is_wide) {
      if (!wide.Reserve(narrow.size + 1)) {
        return false;
      }
      for (int64_t i = 0; i < narrow.size; ++i) {
        wide.data[i] = narrow.data[i];
      }
      wide.size = narrow.size;
      is_wide = true;
      narrow.Release();
    }
    return wide.Push(value);
  }
  int64_t Count() const { return is_wide ? wide.size : narrow.size; }
  Wide At(int64_t i) const { return is_wide ? wide.data[i] : narrow.data[i]; }
  py::array ToArray() { return is_wide ? wide.ToArray() : narrow.ToArray(); }
  void Release() {
    narrow.Release();
    wide.Release();
  }
};

// Offsets into a values array: int32 while they fit (as SciPy keeps its
// indices), int64 from the first one that does not.
using Offsets = Widening<int32_t, int64_t>;

// The lengths of the patterns' slices while they are collected: a byte
// each while they fit (most patterns are short), int32 from the first that
// does not. The offsets are made from them once the engine has ended and
// given its memory back.
struct Lengths : Widening<uint8_t, int32_t> {
  // The offsets of the slices, starting at 0; the lengths are given back.
  py::array ToOffsets() {
    Offsets offsets;
    int64_t at = 0;
    bool ok = offsets.Push(0);
    for (int64_t i = 0; ok && i < Count(); ++i) {
      at += At(i);
      ok = offsets.Push(at);
    }
    Release();
    if (!ok) {
      throw std::bad_alloc();
    }
    return offsets.ToArray();
  }
};

// The patterns a run hands to its sink. For bicliques `first` gets one
// side and `second` the other: in bipartite mode (`left_count` >= 0) the
// left one (codes below `left_count`) first, and a biclique is kept only
// when each side meets its own threshold.
struct Collected {
  Lengths first_lengths;
  Buffer<int32_t> first;
  Buffer<int32_t> counts;
  Lengths second_lengths;
  Buffer<int32_t> second;
  bool with_second = false;
  int64_t left_count = -1;
  int32_t min_left = 1;
  int32_t min_right = 1;
  bool out_of_memory = false;
};

bool Take(void* state, const int32_t* items, int32_t item_count,
          const int32_t* tids, int32_t tid_count) {
  auto& c = *static_cast<Collected*>(state);
  if (c.left_count >= 0) {
    const bool items_left = item_count > 0 && items[0] < c.left_count;
    if (!items_left) {
      std::swap(items, tids);
      std::swap(item_count, tid_count);
    }
    if (item_count < c.min_left || tid_count < c.min_right) {
      return true;
    }
  }
  bool ok = c.first.Append(items, item_count) &&
            c.first_lengths.Push(item_count) && c.counts.Push(tid_count);
  if (ok && c.with_second) {
    ok = c.second.Append(tids, tid_count) && c.second_lengths.Push(tid_count);
  }
  if (!ok) {
    c.out_of_memory = true;
  }
  return ok;
}

[[noreturn]] void Raise(PyObject* kind, const std::string& message) {
  PyErr_SetString(kind, message.c_str());
  throw py::error_already_set();
}

// The engine's message, as the exception a Python caller expects.
[[noreturn]] void RaiseEngineError(const std::string& message) {
  const auto starts = [&message](const char* prefix) {
    return message.rfind(prefix, 0) == 0;
  };
  if (starts("Error: out of memory")) {
    Raise(PyExc_MemoryError, message);
  }
  if (starts("Error: cannot open file") || starts("Error: cannot read file") ||
      starts("Error: cannot write file") || starts("Error: cannot start")) {
    Raise(PyExc_OSError, message);
  }
  if (starts("Error: pattern sink failed")) {
    // This module's sink refuses nothing: the workers' pieces could not
    // wait their turn in a spill file of the temporary directory.
    Raise(PyExc_OSError, message +
                             " (the workers could not spill to the temporary "
                             "directory, TMPDIR or /tmp)");
  }
  Raise(PyExc_ValueError, message);
}

struct Run {
  dazizer::Options options;
  std::atomic<bool> stop{false};
  // Rows in memory; none: the data file of `options`.
  const int64_t* offsets = nullptr;
  int64_t row_count = 0;
  const int32_t* values = nullptr;
  bool in_memory = false;
  Collected collected;
  dazizer::Result result;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
};

void RunEngine(Run& run) {
  const dazizer::PatternSink sink{Take, &run.collected};
  run.options.stop = &run.stop;
  dazizer::Result result =
      run.in_memory ? dazizer::MineArrays(run.options, run.offsets,
                                          run.row_count, run.values, &sink)
                    : dazizer::Mine(run.options, &sink);
  const std::lock_guard<std::mutex> guard(run.lock);
  run.result = std::move(result);
  run.done = true;
  run.ended.notify_all();
}

// Runs the engine on a thread of its own, without the GIL; every 20 ms the
// calling thread takes the GIL back to run Python's signal handlers, and
// a handler that raises (Ctrl-C: KeyboardInterrupt) stops the engine.
void RunWatched(Run& run) {
  std::thread engine;
  {
    py::gil_scoped_release released;
    engine = std::thread(RunEngine, std::ref(run));
  }
  for (;;) {
    {
      py::gil_scoped_release released;
      std::unique_lock<std::mutex> guard(run.lock);
      run.ended.wait_for(guard, std::chrono::milliseconds(20),
                         [&run] { return run.done; });
      if (run.done) {
        break;
      }
    }
    if (PyErr_CheckSignals() != 0) {
      run.stop = true;
      {
        py::gil_scoped_release released;
        engine.join();
      }
      throw py::error_already_set();
    }
  }
  {
    py::gil_scoped_release released;
    engine.join();
  }
}

py::dict Finish(Run& run) {
  if (run.collected.out_of_memory) {
    Raise(PyExc_MemoryError, "Error: out of memory");
  }
  if (!run.result.ok()) {
    RaiseEngineError(run.result.error);
  }
  Collected& c = run.collected;
  py::dict out;
  out["first_offsets"] = c.first_lengths.ToOffsets();
  out["first"] = c.first.ToArray();
  out["counts"] = c.counts.ToArray();
  if (c.with_second) {
    out["second_offsets"] = c.second_lengths.ToOffsets();
    out["second"] = c.second.ToArray();
  }
  const dazizer::Statistics& s = run.result.stats;
  py::dict stats;
  stats["num_rows"] = s.num_rows;
  stats["nmin_sup"] = s.nmin_sup;
  stats["nmin_size"] = s.nmin_size;
  stats["num_closed"] = s.counters.num_closed;
  stats["num_bipartites"] = s.counters.num_bipartites;
  stats["max_pattern_len"] = s.counters.max_pattern_len;
  stats["num_mine_calls"] = s.counters.num_mine_calls;
  stats["total_seconds"] = s.total_seconds;
  stats["stages"] = py::dict(
      py::arg("count") = s.stages.count, py::arg("rows") = s.stages.rows,
      py::arg("layout") = s.stages.layout, py::arg("setup") = s.stages.setup,
      py::arg("mine") = s.stages.mine, py::arg("write") = s.stages.write);
  stats["mem_peak"] = s.mem_peak;
  out["stats"] = stats;
  out["summary_line"] = dazizer::SummaryLine(run.options, s);
  return out;
}

void Prepare(Run& run, const std::string& name, int data_type, int nmin_sup,
             int nmin_size, int threads, bool tids, int64_t left_count,
             int min_left, int min_right) {
  run.options.data_filename = name;
  run.options.data_type = data_type;
  run.options.nmin_sup = nmin_sup;
  run.options.nmin_size = nmin_size;
  run.options.threads = threads;
  run.options.sink_tids = tids;
  run.collected.with_second = tids;
  run.collected.left_count = left_count;
  run.collected.min_left = min_left;
  run.collected.min_right = min_right;
}

py::dict MineFile(const std::string& path, int data_type, int nmin_sup,
                  int nmin_size, int threads, bool tids, int64_t left_count,
                  int min_left, int min_right) {
  Run run;
  Prepare(run, path, data_type, nmin_sup, nmin_size, threads, tids, left_count,
          min_left, min_right);
  RunWatched(run);
  return Finish(run);
}

py::dict MineArrays(
    const py::array_t<int64_t, py::array::c_style | py::array::forcecast>&
        offsets,
    const py::array_t<int32_t, py::array::c_style | py::array::forcecast>&
        values,
    const std::string& name, int data_type, int nmin_sup, int nmin_size,
    int threads, bool tids, int64_t left_count, int min_left, int min_right) {
  if (offsets.ndim() != 1 || values.ndim() != 1 || offsets.size() < 1) {
    Raise(PyExc_ValueError, "offsets and values must be 1-d arrays");
  }
  const int64_t row_count = offsets.size() - 1;
  const int64_t* starts = offsets.data();
  if (starts[row_count] != values.size()) {
    Raise(PyExc_ValueError, "the last offset is not the number of values");
  }
  Run run;
  Prepare(run, name, data_type, nmin_sup, nmin_size, threads, tids, left_count,
          min_left, min_right);
  run.in_memory = true;
  run.offsets = starts;
  run.row_count = row_count;
  run.values = values.data();
  RunWatched(run);
  return Finish(run);
}

// Transactions as compressed rows. Items that are all ints in
// 0 .. 2^31 - 2 are kept as they are (labels None); otherwise every item
// gets a code in order of first appearance, and labels lists the items by
// code.
py::tuple EncodeTransactions(const py::handle& data) {
  PyObject* rows = PyObject_GetIter(data.ptr());
  if (rows == nullptr) {
    PyErr_Clear();
    Raise(PyExc_TypeError,
          "data must be a path, an iterable of transactions, a pandas "
          "DataFrame or a SciPy sparse matrix");
  }
  py::object rows_owner = py::reinterpret_steal<py::object>(rows);
  Buffer<int64_t> offsets;
  Buffer<int32_t> values;
  if (!offsets.Push(0)) {
    throw std::bad_alloc();
  }
  bool coded = false;
  py::dict codes;
  py::list labels;
  // The code of an item, made when it is new; -1 with a Python error set.
  const auto code_of = [&codes, &labels](PyObject* item) -> int64_t {
    PyObject* known = PyDict_GetItemWithError(codes.ptr(), item);
    if (known != nullptr) {
      return PyLong_AsLongLong(known);
    }
    if (PyErr_Occurred() != nullptr) {
      return -1;
    }
    const int64_t code = static_cast<int64_t>(PyList_GET_SIZE(labels.ptr()));
    if (code == INT32_MAX) {
      PyErr_SetString(PyExc_ValueError, "more than 2^31 - 1 distinct items");
      return -1;
    }
    py::object number = py::int_(code);
    if (PyDict_SetItem(codes.ptr(), item, number.ptr()) != 0 ||
        PyList_Append(labels.ptr(), item) != 0) {
      return -1;
    }
    return code;
  };
  // From kept values to codes, at the first item that is not such an int.
  const auto start_coding = [&]() {
    coded = true;
    for (int64_t i = 0; i < values.size; ++i) {
      py::object item = py::int_(values.data[i]);
      const int64_t code = code_of(item.ptr());
      if (code < 0) {
        throw py::error_already_set();
      }
      values.data[i] = static_cast<int32_t>(code);
    }
  };
  while (PyObject* raw_row = PyIter_Next(rows)) {
    py::object row = py::reinterpret_steal<py::object>(raw_row);
    if (PyUnicode_Check(raw_row) || PyBytes_Check(raw_row)) {
      Raise(PyExc_TypeError,
            "a transaction must be an iterable of items, not a string");
    }
    PyObject* fast = PySequence_Fast(
        raw_row, "a transaction must be an iterable of hashable items");
    if (fast == nullptr) {
      PyErr_Clear();
      Raise(PyExc_TypeError,
            "a transaction must be an iterable of hashable items, not " +
                std::string(Py_TYPE(raw_row)->tp_name));
    }
    py::object fast_owner = py::reinterpret_steal<py::object>(fast);
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    PyObject** items = PySequence_Fast_ITEMS(fast);
    if (!values.Reserve(values.size + count)) {
      throw std::bad_alloc();
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* item = items[i];
      if (!coded) {
        if (PyLong_CheckExact(item)) {
          int overflow = 0;
          const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
          if (overflow == 0 && value >= 0 && value < INT32_MAX) {
            values.data[values.size++] = static_cast<int32_t>(value);
            continue;
          }
        }
        start_coding();
      }
      const int64_t code = code_of(item);
      if (code < 0) {
        throw py::error_already_set();
      }
      values.data[values.size++] = static_cast<int32_t>(code);
    }
    if (!offsets.Push(values.size)) {
      throw std::bad_alloc();
    }
  }
  if (PyErr_Occurred() != nullptr) {
    throw py::error_already_set();
  }
  py::object label_list = coded ? py::object(labels) : py::object(py::none());
  return py::make_tuple(offsets.ToArray(), values.ToArray(), label_list);
}

// Eight cells, all 0.
inline bool ZeroWord(const uint8_t* cells) {
  uint64_t word;
  std::memcpy(&word, cells, sizeof word);
  return word == 0;
}

// The rows of a dense 0/1 matrix (one byte an entry) as compressed rows of
// column numbers. With `by_columns` the array holds the matrix's columns,
// one after another (a transposed view, as pandas keeps a frame's block).
py::tuple DenseRows(
    const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>&
        matrix,
    bool by_columns) {
  if (matrix.ndim() != 2) {
    Raise(PyExc_ValueError, "a dense matrix must have 2 dimensions");
  }
  const int64_t rows = matrix.shape(by_columns ? 1 : 0);
  const int64_t columns = matrix.shape(by_columns ? 0 : 1);
  if (columns > INT32_MAX) {
    Raise(PyExc_ValueError, "more than 2^31 - 1 columns");
  }
  Buffer<int64_t> offsets;
  Buffer<int32_t> values;
  bool ok = offsets.Reserve(rows + 1);
  {
    py::gil_scoped_release released;
    const uint8_t* cells = matrix.data();
    if (ok && !by_columns) {
      offsets.data[offsets.size++] = 0;
      for (int64_t r = 0; ok && r < rows; ++r, cells += columns) {
        for (int64_t c = 0; c < columns; ++c) {
          if (c + 8 <= columns && ZeroWord(cells + c)) {
            c += 7;  // eight empty cells at once: one-hot rows are sparse
          } else if (cells[c] != 0 && !values.Push(static_cast<int32_t>(c))) {
            ok = false;
            break;
          }
        }
        ok = ok && offsets.Push(values.size);
      }
    } else if (ok) {
      // Count each row's entries, then place each column's in its rows.
      std::fill(offsets.data, offsets.data + rows + 1, 0);
      offsets.size = rows + 1;
      for (int64_t c = 0; c < columns; ++c) {
        const uint8_t* column = cells + c * rows;
        for (int64_t r = 0; r < rows; ++r) {
          if (r + 8 <= rows && ZeroWord(column + r)) {
            r += 7;
          } else {
            offsets.data[r + 1] += column[r] != 0;
          }
        }
      }
      for (int64_t r = 0; r < rows; ++r) {
        offsets.data[r + 1] += offsets.data[r];
      }
      Buffer<int64_t> next;
      ok =
          values.Reserve(offsets.data[rows]) && next.Append(offsets.data, rows);
      values.size = offsets.data[rows];
      for (int64_t c = 0; ok && c < columns; ++c) {
        const uint8_t* column = cells + c * rows;
        for (int64_t r = 0; r < rows; ++r) {
          if (r + 8 <= rows && ZeroWord(column + r)) {
            r += 7;
          } else if (column[r] != 0) {
            values.data[next.data[r]++] = static_cast<int32_t>(c);
          }
        }
      }
    }
  }
  if (!ok) {
    throw std::bad_alloc();
  }
  return py::make_tuple(offsets.ToArray(), values.ToArray());
}

// Entries given as (row, column) pairs, in column order, as compressed rows
// of column numbers: a counting sort, so each row keeps the column order.
py::tuple PairsToRows(
    const py::array_t<int32_t, py::array::c_style | py::array::forcecast>& rows,
    const py::array_t<int32_t, py::array::c_style | py::array::forcecast>&
        columns,
    int64_t row_count) {
  if (rows.ndim() != 1 || columns.ndim() != 1 ||
      rows.size() != columns.size() || row_count < 0) {
    Raise(PyExc_ValueError, "rows and columns must be 1-d and alike");
  }
  const int64_t count = rows.size();
  const int32_t* row = rows.data();
  const int32_t* column = columns.data();
  for (int64_t i = 0; i < count; ++i) {
    if (row[i] < 0 || row[i] >= row_count) {
      Raise(PyExc_ValueError, "a row number lies outside the rows");
    }
  }
  Buffer<int64_t> offsets;
  Buffer<int64_t> next;
  Buffer<int32_t> values;
  if (!offsets.Reserve(row_count + 1) || !next.Reserve(row_count) ||
      !values.Reserve(count)) {
    throw std::bad_alloc();
  }
  {
    py::gil_scoped_release released;
    std::fill(offsets.data, offsets.data + row_count + 1, 0);
    offsets.size = row_count + 1;
    for (int64_t i = 0; i < count; ++i) {
      ++offsets.data[row[i] + 1];
    }
    for (int64_t r = 0; r < row_count; ++r) {
      offsets.data[r + 1] += offsets.data[r];
    }
    std::copy(offsets.data, offsets.data + row_count, next.data);
    for (int64_t i = 0; i < count; ++i) {
      values.data[next.data[row[i]]++] = column[i];
    }
    values.size = count;
  }
  return py::make_tuple(offsets.ToArray(), values.ToArray());
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The C++ engine of dazizer; use the dazizer package.";
  module.def("mine_file", &MineFile);
  module.def("mine_arrays", &MineArrays);
  module.def("encode_transactions", &EncodeTransactions);
  module.def("dense_rows", &DenseRows);
  module.def("pairs_to_rows", &PairsToRows);
  module.def("version", &dazizer::Version);
}
