// What the syntax layer (zelvar.syntax) needs of the core: where a rule's
// pattern matches a line with its comments and strings blanked, and the
// fingerprint of a finding it moves to a call's first line or merges.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "product/native_values.h"
#include "product/sections.h"
#include "rules/match_span.h"
#include "scanner/finding_fingerprint.h"
#include "signing/sha256.h"

namespace zelvar::product {
namespace {

// ---- span_finder(patterns) -> finder; find_span(finder, index, text) ------

constexpr const char* kFinderCapsule = "zelvar._native.SpanFinder";

void free_finder(PyObject* capsule) {
  delete static_cast<rules::SpanFinder*>(PyCapsule_GetPointer(capsule, kFinderCapsule));
}

PyObject* span_finder(PyObject*, PyObject* patterns_obj) {
  return guarded([&]() -> PyRef {
    std::vector<std::string> patterns;
    if (!texts_of(patterns_obj, "patterns", patterns)) return {};
    auto finder = std::make_unique<rules::SpanFinder>(patterns);
    PyRef capsule = PyRef::steal(PyCapsule_New(finder.get(), kFinderCapsule, free_finder));
    if (capsule) finder.release();  // the capsule owns it now
    return capsule;
  });
}

PyObject* find_span(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject* capsule = nullptr;
    Py_ssize_t index = 0;
    const char* text = nullptr;
    Py_ssize_t text_size = 0;
    if (!PyArg_ParseTuple(args, "Ony#", &capsule, &index, &text, &text_size)) return {};
    auto* finder = static_cast<rules::SpanFinder*>(PyCapsule_GetPointer(capsule, kFinderCapsule));
    if (finder == nullptr) return {};  // TypeError-like ValueError from the capsule check
    if (index < 0 || static_cast<std::size_t>(index) >= finder->size()) {
      PyErr_SetString(PyExc_IndexError, "pattern index out of range");
      return {};
    }
    if (!finder->usable(static_cast<std::size_t>(index))) {
      PyErr_SetString(PyExc_ValueError, "the pattern does not compile");
      return {};
    }
    auto found = finder->find(static_cast<std::size_t>(index),
                              std::string_view(text, static_cast<std::size_t>(text_size)));
    if (!found) return PyRef::borrow(Py_None);
    return PyRef::steal(Py_BuildValue("nn", static_cast<Py_ssize_t>(found->first),
                                      static_cast<Py_ssize_t>(found->second)));
  });
}

// ---- line_starts(text) -> list[int] -------------------------------------------

// The byte offset of each line of a file, found with memchr: the Python
// version (split, then running sums) cost 12 ms over the 70 candidate files
// of one agent repository.
PyObject* line_starts(PyObject*, PyObject* arg) {
  return guarded([&]() -> PyRef {
    Py_buffer view;
    if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) != 0) return {};
    struct Released {  // the buffer is given back however this returns
      Py_buffer* view;
      ~Released() { PyBuffer_Release(view); }
    } released{&view};
    const char* data = static_cast<const char*>(view.buf);
    const std::size_t size = static_cast<std::size_t>(view.len);
    std::vector<std::size_t> starts{0};
    for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', size - (at - data))));) {
      ++at;
      starts.push_back(static_cast<std::size_t>(at - data));
      if (static_cast<std::size_t>(at - data) >= size) break;
    }
    PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(starts.size())));
    if (!out) return {};
    for (std::size_t i = 0; i < starts.size(); ++i) {
      PyObject* value = PyLong_FromSize_t(starts[i]);
      if (value == nullptr || PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), value) != 0) return {};
    }
    return out;
  });
}

// ---- fingerprint(relative, rule_ids, content, occurrence) -> str -----------

PyObject* fingerprint(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *relative_obj, *ids_obj, *content_obj;
    unsigned long long occurrence = 0;
    if (!PyArg_ParseTuple(args, "OOOK", &relative_obj, &ids_obj, &content_obj, &occurrence)) return {};
    std::string_view relative, rule_ids, content;
    if (!text_of(relative_obj, "relative", relative) || !text_of(ids_obj, "rule_ids", rule_ids) ||
        !text_of(content_obj, "content", content))
      return {};
    signing::Sha256 hash;
    scanner::FingerprintText digest = scanner::finding_fingerprint(relative, rule_ids, content, occurrence, hash);
    return text(std::string_view(digest.data(), digest.size()));
  });
}

PyMethodDef kMethods[] = {
    {"span_finder", span_finder, METH_O,
     "span_finder(patterns)\n--\n\nThe patterns compiled once, for find_span."},
    {"find_span", find_span, METH_VARARGS,
     "find_span(finder, index, text)\n--\n\n"
     "The byte offsets (start, end) of pattern index's first match in text (bytes), or None; "
     "ValueError when that pattern does not compile."},
    {"line_starts", line_starts, METH_O,
     "line_starts(text)\n--\n\nThe byte offset at which each line of text (bytes) starts, row 0 first."},
    {"fingerprint", fingerprint, METH_VARARGS,
     "fingerprint(relative, rule_ids, content, occurrence)\n--\n\nThe fingerprint of one finding."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_syntax_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
