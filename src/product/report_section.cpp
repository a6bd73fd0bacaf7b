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
#include "product/record_fields.h"
#include "product/sections.h"

namespace zelvar::product {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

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

void append_text(std::string& out, PyObject* value) { append_json_string(out, plain_text(value)); }

// A list or tuple of str as a JSON array, as json.dumps writes it.
void append_texts(std::string& out, PyObject* value) {
  const ListItems items(value);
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
  out += plain_text(digits.get());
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

// A finding's line in a JSON report: its fields in the report's order, each
// led by what comes before it.
enum class FieldKind { kText, kTexts, kInt, kBool };
struct JsonField {
  std::string_view lead;
  PyRef Names::*name;
  FieldKind kind;
};
constexpr JsonField kJsonFields[] = {
    {"{\"file\": ", &Names::file, FieldKind::kText},
    {", \"line\": ", &Names::line, FieldKind::kInt},
    {", \"rule_ids\": ", &Names::rule_ids, FieldKind::kTexts},
    {", \"category\": ", &Names::category, FieldKind::kText},
    {", \"severity\": ", &Names::severity, FieldKind::kText},
    {", \"message\": ", &Names::message, FieldKind::kText},
    {", \"references\": ", &Names::references, FieldKind::kTexts},
    {", \"line_content\": ", &Names::line_content, FieldKind::kText},
    {", \"fingerprint\": ", &Names::fingerprint, FieldKind::kText},
    {", \"suppressed\": ", &Names::suppressed, FieldKind::kBool},
};

void append_json_finding(std::string& out, const Names& names, PyObject* record, PyObject* state) {
  for (const JsonField& field : kJsonFields) {
    out += field.lead;
    const PyRef value = record_field(record, (names.*field.name).get());
    switch (field.kind) {
      case FieldKind::kText: append_text(out, value.get()); break;
      case FieldKind::kTexts: append_texts(out, value.get()); break;
      case FieldKind::kInt: append_int(out, value.get()); break;
      case FieldKind::kBool: out += truth(value.get()) ? "true" : "false"; break;
    }
  }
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
  const std::string_view s = plain_text(value);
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
  append_key_text(key, record_field(record, names.severity.get()).get());
  append_key_text(key, record_field(record, names.message.get()).get());
  append_key_text(key, record_field(record, names.category.get()).get());
  const PyRef ids = record_field(record, names.rule_ids.get());
  const ListItems id_items(ids.get());
  append_key_number(key, static_cast<std::uint64_t>(id_items.size()));
  for (Py_ssize_t i = 0; i < id_items.size(); ++i) append_key_text(key, id_items[i]);
  const PyRef refs = record_field(record, names.references.get());
  const ListItems ref_items(refs.get());
  for (Py_ssize_t i = 0; i < ref_items.size(); ++i) append_key_text(key, ref_items[i]);
  if (rules) {
    const ListItems rule_items(rules.get());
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
      // A failure ends the call: the half-made entries go with the maps.
      if (added) {
        PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(parts_fn, record, nullptr));
        if (!made) throw PythonFailed{};
        if (!PyTuple_CheckExact(made.get()) || PyTuple_Size(made.get()) != 2) throw NotPlain{};
        part->second = {std::string(plain_text(PyTuple_GetItem(made.get(), 0))),
                        std::string(plain_text(PyTuple_GetItem(made.get(), 1)))};
      }
      const PyRef file = record_field(record, names.file.get());
      auto [where, new_file] = files.try_emplace(std::string(plain_text(file.get())));
      if (new_file) {
        PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(file_fn, file.get(), nullptr));
        if (!made) throw PythonFailed{};
        where->second = std::string(plain_text(made.get()));
      }
      out += lead;
      out += part->second.head;
      out += where->second;
      append_int(out, record_field(record, names.line.get()).get());
      out += ", \"snippet\": {\"text\": ";
      append_text(out, record_field(record, names.line_content.get()).get());
      out += fingerprint_lead;
      append_text(out, record_field(record, names.fingerprint.get()).get());
      out += part->second.tail;
      PyObject* state = findings.state(i);
      bool unchanged = false;
      if (state != nullptr) {
        const std::string_view s = plain_text(state);
        out += ", \"baselineState\": ";
        append_json_string(out, s);
        unchanged = s == "unchanged";
      }
      const bool suppressed = truth(record_field(record, names.suppressed.get()).get());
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
