// The fingerprints a baseline keys findings by, made here from the Finding
// records: in Python, hashing 40,000 findings' keys took longer than the
// scan that found them. The formula is the baseline module's (baseline.py):
// SHA-256 of the file's path relative to the baseline's folder, the sorted
// rule ids joined by ",", the line stripped as str.strip() strips it, and
// the occurrence of that (path, rules, line) triple, joined by NUL bytes.
// Records it cannot key that way (a field of another type, a str that is
// not valid Unicode) make it answer None, and the Python loop keys them.
// The findings may also be the rows the command line keeps (finding_rows.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "product/finding_rows.h"
#include "product/native_values.h"
#include "product/record_fields.h"
#include "product/sections.h"
#include "scanner/baseline_file.h"
#include "scanner/finding_fingerprint.h"

namespace zelvar::product {
namespace {

// ---- baseline_fingerprints(findings, relative_path) -> [str] | None --------

PyObject* baseline_fingerprints(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *findings_obj, *relative_fn;
    if (!PyArg_ParseTuple(args, "OO", &findings_obj, &relative_fn)) return {};
    // Finding records, or the rows of _native.finding_rows().
    const FindingRows* rows;
    if (!rows_if_capsule(findings_obj, rows)) return {};
    PyRef findings = rows ? PyRef{} : PyRef::steal(PySequence_Tuple(findings_obj));
    if (!rows && !findings) return {};
    PyRef file_name = PyRef::steal(PyUnicode_InternFromString("file"));
    PyRef ids_name = PyRef::steal(PyUnicode_InternFromString("rule_ids"));
    PyRef content_name = PyRef::steal(PyUnicode_InternFromString("line_content"));
    PyRef strip_name = PyRef::steal(PyUnicode_InternFromString("strip"));
    if (!file_name || !ids_name || !content_name || !strip_name) return {};
    const Py_ssize_t count = rows ? static_cast<Py_ssize_t>(rows->rows.size()) : PyTuple_Size(findings.get());
    PyRef out = PyRef::steal(PyList_New(0));
    if (!out) return {};
    // The counter keeps views of the paths and lines: both live as long as it.
    std::unordered_map<std::string, std::string> paths;  // file -> relative path
    std::vector<PyRef> stripped;
    stripped.reserve(static_cast<std::size_t>(count));
    std::unordered_map<std::string, std::uint64_t> rule_keys;  // sorted ids -> number
    scanner::FingerprintCounter counter;
    std::vector<std::string_view> ids;
    std::string joined, key;
    const char* current = nullptr;  // the path the counter is at
    try {
      for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* record = rows ? nullptr : PyTuple_GetItem(findings.get(), i);
        const FindingRow* row = rows ? &rows->rows[static_cast<std::size_t>(i)] : nullptr;
        const PyRef file = row ? PyRef::borrow(rows->files[row->file].shown.get()) : record_field(record, file_name.get());
        auto [path, new_file] = paths.try_emplace(std::string(plain_text(file.get())));
        if (new_file) {  // (a failure ends the call: the half-made entry goes with the map)
          PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(relative_fn, file.get(), nullptr));
          if (!made) throw PythonFailed{};
          path->second = std::string(plain_text(made.get()));
        }
        // sorted(rule_ids): str order is code point order, which is the
        // order of their UTF-8 bytes.
        const PyRef rule_ids = row ? PyRef::borrow(rows->meanings[row->meaning].rule_ids)
                                   : record_field(record, ids_name.get());
        const ListItems id_items(rule_ids.get());
        ids.clear();
        for (Py_ssize_t j = 0; j < id_items.size(); ++j) ids.push_back(plain_text(id_items[j]));
        std::sort(ids.begin(), ids.end());
        // Equal tuples of ids, equal numbers: each id with its length, so
        // that ids holding a comma stay apart as the tuples do.
        joined.clear();
        key.clear();
        for (std::size_t j = 0; j < ids.size(); ++j) {
          if (j > 0) joined.push_back(',');
          joined += ids[j];
          key += std::to_string(ids[j].size());
          key.push_back(':');
          key += ids[j];
        }
        const std::uint64_t rules_key = rule_keys.try_emplace(key, rule_keys.size()).first->second;
        const PyRef content = row ? text(row->content) : record_field(record, content_name.get());
        if (!content) throw PythonFailed{};
        if (!PyUnicode_CheckExact(content.get())) throw NotPlain{};
        PyRef trimmed = PyRef::steal(PyObject_CallMethodObjArgs(content.get(), strip_name.get(), nullptr));
        if (!trimmed) throw PythonFailed{};
        const std::string_view line = plain_text(trimmed.get());
        stripped.push_back(std::move(trimmed));
        if (path->second.data() != current) {  // a file's findings mostly come together
          counter.file(path->second);
          current = path->second.data();
        }
        const scanner::FingerprintText fingerprint = counter.next(rules_key, joined, line);
        if (!append(out.get(), text(std::string_view(fingerprint.data(), fingerprint.size()))))
          return {};
      }
    } catch (const NotPlain&) {
      return PyRef::borrow(Py_None);
    } catch (const PythonFailed&) {
      return {};
    }
    return out;
  });
}

// ---- baseline_read(path, format_key, version) -> entries | None -----------
// ---- baseline_compare(entries, digests) -> (states, gone) ------------------
// The entries stay native: a comparison makes Python objects only for the
// entries that no finding matches, where reading 40,000 into Python took
// three times the scan.

constexpr const char* kEntriesCapsule = "zelvar._native.BaselineEntries";

void free_entries(PyObject* capsule) {
  delete static_cast<scanner::BaselineEntries*>(PyCapsule_GetPointer(capsule, kEntriesCapsule));
}

PyObject* baseline_read(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject* path_obj = nullptr;
    const char* key = nullptr;
    Py_ssize_t key_size = 0;
    long long version = 0;
    if (!PyArg_ParseTuple(args, "O&s#L", PyUnicode_FSConverter, &path_obj, &key, &key_size, &version)) return {};
    PyRef path_bytes = PyRef::steal(path_obj);
    const std::string path(PyBytes_AsString(path_bytes.get()), static_cast<std::size_t>(PyBytes_Size(path_bytes.get())));
    std::unique_ptr<scanner::BaselineEntries> owned = without_gil([&] {
      return scanner::read_plain_baseline(path, std::string_view(key, static_cast<std::size_t>(key_size)), version);
    });
    if (!owned) return PyRef::borrow(Py_None);
    PyRef capsule = PyRef::steal(PyCapsule_New(owned.get(), kEntriesCapsule, free_entries));
    if (!capsule) return {};
    owned.release();
    return capsule;
  });
}

PyObject* baseline_compare(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *capsule, *digests_obj;
    if (!PyArg_ParseTuple(args, "OO", &capsule, &digests_obj)) return {};
    auto* entries = static_cast<scanner::BaselineEntries*>(PyCapsule_GetPointer(capsule, kEntriesCapsule));
    if (entries == nullptr) return {};
    PyRef digests = PyRef::steal(PySequence_Tuple(digests_obj));
    if (!digests) return {};
    PyRef unchanged = PyRef::steal(PyUnicode_InternFromString("unchanged"));
    PyRef fresh = PyRef::steal(PyUnicode_InternFromString("new"));
    PyRef states = PyRef::steal(PyList_New(0));
    PyRef gone = PyRef::steal(PyList_New(0));
    if (!unchanged || !fresh || !states || !gone) return {};
    std::vector<char> seen(entries->entries().size(), 0);  // an entry some fingerprint matched
    const Py_ssize_t count = PyTuple_Size(digests.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* digest = PyTuple_GetItem(digests.get(), i);
      if (!PyUnicode_Check(digest)) {
        PyErr_SetString(PyExc_TypeError, "a fingerprint must be a str");
        return {};
      }
      Py_ssize_t n = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(digest, &n);
      if (utf8 == nullptr) return {};
      const std::uint32_t index = entries->index_of(std::string_view(utf8, static_cast<std::size_t>(n)));
      if (index != scanner::BaselineEntries::kNone) seen[index] = 1;
      if (!append(states.get(), PyRef::borrow(index != scanner::BaselineEntries::kNone ? unchanged.get() : fresh.get())))
        return {};
    }
    bool failed = false;
    for (std::size_t e = 0; e < seen.size(); ++e) {
      if (seen[e]) continue;
      const scanner::BaselineEntries::Entry& entry = entries->entries()[e];
      failed = true;  // until the row is made
      PyRef ids = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(entry.id_count)));
      if (!ids) break;
      bool made = true;
      for (std::size_t j = 0; j < entry.id_count && made; ++j) {
        PyRef id = text(entries->id(entry.first_id + j));
        made = static_cast<bool>(id);
        if (made) PyTuple_SetItem(ids.get(), static_cast<Py_ssize_t>(j), id.release());  // steals
      }
      if (!made) break;
      PyRef fp = text(entry.fingerprint), file = text(entry.file), message = text(entry.message);
      if (!fp || !file || !message) break;
      PyRef row = PyRef::steal(PyTuple_Pack(4, fp.get(), file.get(), ids.get(), message.get()));
      if (!append(gone.get(), std::move(row))) break;
      failed = false;
    }
    if (failed) return {};
    return PyRef::steal(PyTuple_Pack(2, states.get(), gone.get()));
  });
}

PyMethodDef kMethods[] = {
    {"baseline_fingerprints", baseline_fingerprints, METH_VARARGS,
     "baseline_fingerprints(findings, relative_path)\n--\n\n"
     "Each finding's baseline fingerprint, or None to leave them to Python."},
    {"baseline_read", baseline_read, METH_VARARGS,
     "baseline_read(path, format_key, version)\n--\n\n"
     "The entries of a baseline file in the form zelvar writes, or None to leave it to Python."},
    {"baseline_compare", baseline_compare, METH_VARARGS,
     "baseline_compare(entries, fingerprints)\n--\n\n"
     "Each fingerprint's state, \"unchanged\" or \"new\", and the entries none of them matches."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_baseline_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
