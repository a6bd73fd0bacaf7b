// The findings of JSON and SARIF reports as text, written here from the
// Finding records: in Python, the pieces of 40,000 findings' lines (ten
// strings each) took longer to make than the scan that found them.
//
// The text is exactly what formats/json_report.py and sarif_report.py write
// from the same records. Records they cannot write that way (a field of
// another type, a str that is not valid Unicode) make them answer None, and
// the Python writer writes them instead, as it always has.
//
// The text goes out in pieces of about kPieceBytes, whole findings each:
// one buffer is reused for all of them, where a text of the whole size (16
// MB for 40,000 findings) was fresh memory to fault in at each copy.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json_string.h"
#include "product/native_values.h"
#include "product/sections.h"

namespace zelvar::product {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Why a record is left to the Python writer: not an error for the caller.
struct NotPlain {};
// A Python call failed: its exception is set and goes to the caller.
struct PythonFailed {};

// The attribute names read, made once per call: a name made from a C string
// at each lookup was hashed again each time, a third of the writer's time.
struct Names {
  PyRef file = intern("file"), line = intern("line"), rule_ids = intern("rule_ids"),
        category = intern("category"), severity = intern("severity"), message = intern("message"),
        references = intern("references"), line_content = intern("line_content"),
        fingerprint = intern("fingerprint"), suppressed = intern("suppressed"), rules = intern("rules");
  bool ok() const {
    for (const PyRef* r : {&file, &line, &rule_ids, &category, &severity, &message, &references,
                           &line_content, &fingerprint, &suppressed, &rules})
      if (!*r) return false;
    return true;
  }
  static PyRef intern(const char* name) { return PyRef::steal(PyUnicode_InternFromString(name)); }
};

PyRef attr(PyObject* record, const PyRef& name) {
  PyRef value = PyRef::steal(PyObject_GetAttr(record, name.get()));
  if (!value) throw PythonFailed{};
  return value;
}

// A str's UTF-8, valid while the str lives.
std::string_view utf8_of(PyObject* value) {
  if (!PyUnicode_CheckExact(value)) throw NotPlain{};
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
  if (utf8 == nullptr) {  // a lone surrogate: UTF-8 cannot hold it
    PyErr_Clear();
    throw NotPlain{};
  }
  return {utf8, static_cast<std::size_t>(size)};
}

void append_text(std::string& out, PyObject* value) { append_json_string(out, utf8_of(value)); }

// The items of a list or tuple, borrowed. Nothing that uses them calls
// back into Python, so the sequence cannot change meanwhile.
struct Items {
  explicit Items(PyObject* seq) : seq(seq), list(PyList_CheckExact(seq)) {
    if (!list && !PyTuple_CheckExact(seq)) throw NotPlain{};
  }
  Py_ssize_t size() const { return list ? PyList_Size(seq) : PyTuple_Size(seq); }
  PyObject* operator[](Py_ssize_t i) const { return list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i); }
  PyObject* seq;
  bool list;
};

// A list or tuple of str as a JSON array, as json.dumps writes it.
void append_texts(std::string& out, PyObject* value) {
  const Items items(value);
  out.push_back('[');
  for (Py_ssize_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_text(out, items[i]);
  }
  out.push_back(']');
}

// An int as Python writes it.
void append_int(std::string& out, PyObject* value) {
  if (!PyLong_CheckExact(value)) throw NotPlain{};
  PyRef digits = PyRef::steal(PyObject_Repr(value));
  if (!digits) throw PythonFailed{};
  out += utf8_of(digits.get());
}

bool truth(PyObject* value) {
  const int t = PyObject_IsTrue(value);
  if (t < 0) throw PythonFailed{};
  return t != 0;
}

// The findings and their baseline states (None or one per finding), as
// tuples, for either writer.
struct Findings {
  PyRef records;
  PyRef states;  // empty: no baseline
  Py_ssize_t count = 0;
  PyObject* state(Py_ssize_t i) const { return states ? PyTuple_GetItem(states.get(), i) : nullptr; }
};

bool read_findings(PyObject* findings_obj, PyObject* states_obj, Findings& out) {
  out.records = PyRef::steal(PySequence_Tuple(findings_obj));
  if (!out.records) return false;
  out.count = PyTuple_Size(out.records.get());
  if (states_obj == Py_None) return true;
  out.states = PyRef::steal(PySequence_Tuple(states_obj));
  if (!out.states) return false;
  if (PyTuple_Size(out.states.get()) != out.count) {
    PyErr_SetString(PyExc_ValueError, "one baseline state per finding");
    return false;
  }
  return true;
}

// Runs `write(out, i)` for every finding and returns the text in pieces,
// None when a record is left to Python, or empty with the exception set.
template <class Write>
PyRef written_pieces(Py_ssize_t count, Write&& write) {
  PyRef pieces = PyRef::steal(PyList_New(0));
  if (!pieces) return {};
  std::string out;
  out.reserve(kPieceBytes + 4096);
  try {
    for (Py_ssize_t i = 0; i < count; ++i) {
      write(out, i);
      if (out.size() >= kPieceBytes || i + 1 == count) {
        if (!append(pieces.get(), text(out))) return {};
        out.clear();
      }
    }
  } catch (const NotPlain&) {
    return PyRef::borrow(Py_None);
  } catch (const PythonFailed&) {
    return {};
  }
  return pieces;
}

// ---- json_findings(findings, states, lead) -> [str] | None -----------------

void append_json_finding(std::string& out, const Names& names, PyObject* record, PyObject* state) {
  out += "{\"file\": ";
  append_text(out, attr(record, names.file).get());
  out += ", \"line\": ";
  append_int(out, attr(record, names.line).get());
  out += ", \"rule_ids\": ";
  append_texts(out, attr(record, names.rule_ids).get());
  out += ", \"category\": ";
  append_text(out, attr(record, names.category).get());
  out += ", \"severity\": ";
  append_text(out, attr(record, names.severity).get());
  out += ", \"message\": ";
  append_text(out, attr(record, names.message).get());
  out += ", \"references\": ";
  append_texts(out, attr(record, names.references).get());
  out += ", \"line_content\": ";
  append_text(out, attr(record, names.line_content).get());
  out += ", \"fingerprint\": ";
  append_text(out, attr(record, names.fingerprint).get());
  out += truth(attr(record, names.suppressed).get()) ? ", \"suppressed\": true" : ", \"suppressed\": false";
  if (state != nullptr) {
    out += ", \"baseline_state\": ";
    append_text(out, state);
  }
  out.push_back('}');
}

PyObject* json_findings(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *findings_obj, *states_obj, *lead_obj;
    if (!PyArg_ParseTuple(args, "OOU", &findings_obj, &states_obj, &lead_obj)) return {};
    std::string_view lead;
    if (!text_of(lead_obj, "lead", lead)) return {};
    Findings findings;
    if (!read_findings(findings_obj, states_obj, findings)) return {};
    const Names names;
    if (!names.ok()) return {};
    return written_pieces(findings.count, [&](std::string& out, Py_ssize_t i) {
      out += lead;
      append_json_finding(out, names, PyTuple_GetItem(findings.records.get(), i), findings.state(i));
    });
  });
}

// ---- sarif_results(findings, states, lead, shared_parts, file_part,
//                    in_source, external, fingerprint_lead) -> [str] | None --

// What makes two findings share their SARIF parts, as sarif_report.py keys
// them: (severity, message, category, len(rule_ids), *rule_ids,
// *references, *map(id, rules)). Each value is written with a tag and its
// length, so that equal keys are equal tuples.
void append_key_text(std::string& key, PyObject* value) {
  const std::string_view s = utf8_of(value);
  const std::uint64_t n = s.size();
  key.push_back('s');
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key += s;
}

void append_key_number(std::string& key, std::uint64_t n) {
  key.push_back('n');
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

std::string shared_key(const Names& names, PyObject* record) {
  std::string key;
  // getattr(finding, "rules", ()): a record without rules has none.
  PyRef rules = PyRef::steal(PyObject_GetAttr(record, names.rules.get()));
  if (!rules) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonFailed{};
    PyErr_Clear();
  }
  append_key_text(key, attr(record, names.severity).get());
  append_key_text(key, attr(record, names.message).get());
  append_key_text(key, attr(record, names.category).get());
  const PyRef ids = attr(record, names.rule_ids);
  const Items id_items(ids.get());
  append_key_number(key, static_cast<std::uint64_t>(id_items.size()));
  for (Py_ssize_t i = 0; i < id_items.size(); ++i) append_key_text(key, id_items[i]);
  const PyRef refs = attr(record, names.references);
  const Items ref_items(refs.get());
  for (Py_ssize_t i = 0; i < ref_items.size(); ++i) append_key_text(key, ref_items[i]);
  if (rules) {
    const Items rule_items(rules.get());
    for (Py_ssize_t i = 0; i < rule_items.size(); ++i)
      append_key_number(key, reinterpret_cast<std::uintptr_t>(rule_items[i]));
  }
  return key;
}

struct SharedParts {
  std::string head;  // up to the URI
  std::string tail;  // after the fingerprint
};

PyObject* sarif_results(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *findings_obj, *states_obj, *lead_obj, *parts_fn, *file_fn, *in_source_obj, *external_obj,
        *fingerprint_lead_obj;
    if (!PyArg_ParseTuple(args, "OOUOOUUU", &findings_obj, &states_obj, &lead_obj, &parts_fn, &file_fn,
                          &in_source_obj, &external_obj, &fingerprint_lead_obj))
      return {};
    std::string_view lead, in_source, external, fingerprint_lead;
    if (!text_of(lead_obj, "lead", lead) || !text_of(in_source_obj, "in_source", in_source) ||
        !text_of(external_obj, "external", external) ||
        !text_of(fingerprint_lead_obj, "fingerprint_lead", fingerprint_lead))
      return {};
    Findings findings;
    if (!read_findings(findings_obj, states_obj, findings)) return {};
    const Names names;
    if (!names.ok()) return {};
    // The records hold the rules they name: the ids in the keys stay theirs.
    std::unordered_map<std::string, SharedParts> shared;
    std::unordered_map<std::string, std::string> files;
    return written_pieces(findings.count, [&](std::string& out, Py_ssize_t i) {
      PyObject* record = PyTuple_GetItem(findings.records.get(), i);
      auto [part, added] = shared.try_emplace(shared_key(names, record));
      if (added) {
        PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(parts_fn, record, nullptr));
        if (!made) {
          shared.erase(part);
          throw PythonFailed{};
        }
        if (!PyTuple_CheckExact(made.get()) || PyTuple_Size(made.get()) != 2) {
          shared.erase(part);
          throw NotPlain{};
        }
        part->second = {std::string(utf8_of(PyTuple_GetItem(made.get(), 0))),
                        std::string(utf8_of(PyTuple_GetItem(made.get(), 1)))};
      }
      const PyRef file = attr(record, names.file);
      auto [where, new_file] = files.try_emplace(std::string(utf8_of(file.get())));
      if (new_file) {
        PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(file_fn, file.get(), nullptr));
        if (!made) {
          files.erase(where);
          throw PythonFailed{};
        }
        where->second = std::string(utf8_of(made.get()));
      }
      out += lead;
      out += part->second.head;
      out += where->second;
      append_int(out, attr(record, names.line).get());
      out += ", \"snippet\": {\"text\": ";
      append_text(out, attr(record, names.line_content).get());
      out += fingerprint_lead;
      append_text(out, attr(record, names.fingerprint).get());
      out += part->second.tail;
      PyObject* state = findings.state(i);
      bool unchanged = false;
      if (state != nullptr) {
        const std::string_view s = utf8_of(state);
        out += ", \"baselineState\": ";
        append_json_string(out, s);
        unchanged = s == "unchanged";
      }
      const bool suppressed = truth(attr(record, names.suppressed).get());
      if (suppressed || unchanged) {
        out += ", \"suppressions\": [";
        if (suppressed) out += in_source;
        if (suppressed && unchanged) out += ", ";
        if (unchanged) out += external;
        out.push_back(']');
      }
      out.push_back('}');
    });
  });
}

PyMethodDef kMethods[] = {
    {"json_findings", json_findings, METH_VARARGS,
     "json_findings(findings, states, lead)\n--\n\n"
     "The findings of a JSON report as pieces of text, each finding led by `lead`, or None to leave\n"
     "them to Python."},
    {"sarif_results", sarif_results, METH_VARARGS,
     "sarif_results(findings, states, lead, shared_parts, file_part, in_source, external, fingerprint_lead)\n"
     "--\n\n"
     "The results of a SARIF log as pieces of text, or None to leave them to Python."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_report_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
