// The findings of JSON and SARIF reports as text, written here from the
// Finding records, or from the rows the command line keeps instead of them
// (finding_rows.h): in Python, the pieces of 40,000 findings' lines (ten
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
#include <string.h>  // memmem

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_string.h"
#include "product/finding_rows.h"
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
        fingerprint = intern("fingerprint"), suppressed = intern("suppressed"), rules = intern("rules"),
        confidence = intern("confidence");
  bool ok() const {
    for (const PyRef* r : {&file, &line, &rule_ids, &category, &severity, &message, &references,
                           &line_content, &fingerprint, &suppressed, &rules, &confidence})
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

bool truth(PyObject* value) {
  const int t = PyObject_IsTrue(value);
  if (t < 0) throw PythonFailed{};
  return t != 0;
}

// The findings and their baseline states (None or one per finding), for
// either writer: Finding records, or the rows of _native.finding_rows().
struct Findings {
  PyRef records;               // a tuple, or empty for rows
  const FindingRows* rows = nullptr;
  PyRef states;  // empty: no baseline
  Py_ssize_t count = 0;
  PyObject* state(Py_ssize_t i) const { return states ? PyTuple_GetItem(states.get(), i) : nullptr; }
};

bool read_findings(PyObject* findings_obj, PyObject* states_obj, Findings& out) {
  if (!rows_if_capsule(findings_obj, out.rows)) return false;
  if (out.rows != nullptr) {
    out.count = static_cast<Py_ssize_t>(out.rows->rows.size());
  } else {
    out.records = PyRef::steal(PySequence_Tuple(findings_obj));
    if (!out.records) return false;
    out.count = PyTuple_Size(out.records.get());
  }
  if (states_obj == Py_None) return true;
  out.states = PyRef::steal(PySequence_Tuple(states_obj));
  if (!out.states) return false;
  if (PyTuple_Size(out.states.get()) != out.count) {
    PyErr_SetString(PyExc_ValueError, "one baseline state per finding");
    return false;
  }
  return true;
}

// One finding's fields as the writers take them. From a record they are
// its attributes, checked as they are written (NotPlain for another kind);
// from a row they are the row's own and its meaning's.
struct FindingValues {
  PyObject* file = nullptr;
  PyObject* rule_ids = nullptr;  // list or tuple of str
  PyObject* category = nullptr;
  PyObject* severity = nullptr;
  PyObject* confidence = nullptr;
  PyObject* message = nullptr;
  PyObject* references = nullptr;  // list or tuple of str
  PyObject* rules = nullptr;       // SARIF only; null when the record has none
  std::string_view line;           // the number's digits
  std::string_view content;
  std::string_view fingerprint;
  bool suppressed = false;
  PyRef held[11];    // a record's attributes, while they are written
  char digits[24];   // a row's line number
};

void read_record(const Names& names, PyObject* record, bool with_rules, FindingValues& v) {
  if (with_rules) {
    // getattr(finding, "rules", ()): a record without rules has none.
    v.held[9] = PyRef::steal(PyObject_GetAttr(record, names.rules.get()));
    if (!v.held[9]) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonFailed{};
      PyErr_Clear();
    }
    v.rules = v.held[9].get();
  }
  PyObject** fields[] = {&v.file, &v.rule_ids, &v.category, &v.severity, &v.message, &v.references};
  const PyRef* names_of[] = {&names.file, &names.rule_ids, &names.category, &names.severity, &names.message,
                             &names.references};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    v.held[i] = record_field(record, names_of[i]->get());
    *fields[i] = v.held[i].get();
  }
  v.held[10] = record_field(record, names.confidence.get());
  v.confidence = v.held[10].get();
  const PyRef line = record_field(record, names.line.get());
  if (!PyLong_CheckExact(line.get())) throw NotPlain{};
  v.held[6] = PyRef::steal(PyObject_Repr(line.get()));
  if (!v.held[6]) throw PythonFailed{};
  v.line = plain_text(v.held[6].get());
  v.held[7] = record_field(record, names.line_content.get());
  v.content = plain_text(v.held[7].get());
  v.held[8] = record_field(record, names.fingerprint.get());
  v.fingerprint = plain_text(v.held[8].get());
  v.suppressed = truth(record_field(record, names.suppressed.get()).get());
}

void read_row(const FindingRows& table, std::size_t i, FindingValues& v) {
  const FindingRow& row = table.rows[i];
  const RowMeaning& m = table.meanings[row.meaning];
  v.file = table.files[row.file].shown.get();
  v.rule_ids = m.rule_ids;
  v.category = m.category;
  v.severity = m.severity;
  v.confidence = m.confidence;
  v.message = m.message;
  v.references = m.references;
  v.rules = m.rules;
  const auto end = std::to_chars(v.digits, v.digits + sizeof v.digits, row.line).ptr;
  v.line = std::string_view(v.digits, static_cast<std::size_t>(end - v.digits));
  v.content = row.content;
  v.fingerprint = std::string_view(row.fingerprint.data(), row.fingerprint.size());
  v.suppressed = row.suppressed;
}

void read_finding(const Findings& findings, const Names& names, Py_ssize_t i, bool with_rules, FindingValues& v) {
  if (findings.rows != nullptr) read_row(*findings.rows, static_cast<std::size_t>(i), v);
  else read_record(names, PyTuple_GetItem(findings.records.get(), i), with_rules, v);
}

// How the writers show a finding's line (zelvar.shown_text.native_shown):
// None, every line as it is; or (is_secret(category, rules), shown(line,
// secret, rules), plain_up_to). A line is handed to `shown` only when it holds a
// secret or is longer than plain_up_to bytes: the rest, nearly all of a
// scan's lines, are written without a call into Python. Lives for one
// writer call, on the thread holding the interpreter lock; the callables are
// borrowed from that call's arguments.
class LineShowing {
 public:
  bool read(PyObject* obj, std::size_t meanings) {
    if (obj == Py_None) return true;
    Py_ssize_t plain_up_to = 0;
    if (!PyTuple_Check(obj) || !PyArg_ParseTuple(obj, "OOn:shown", &is_secret_, &shown_, &plain_up_to)) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "shown must be None or a tuple");
      return false;
    }
    plain_up_to_ = plain_up_to < 0 ? 0 : static_cast<std::size_t>(plain_up_to);
    secret_of_meaning_.assign(meanings, kUnknown);
    return true;
  }
  bool active() const { return shown_ != nullptr; }

  // The line as the report shows it; valid until the next call.
  std::string_view content(const FindingValues& v, const FindingRow* row) {
    if (shown_ == nullptr) return v.content;
    bool secret;
    if (row != nullptr) {
      signed char& known = secret_of_meaning_[row->meaning];
      if (known == kUnknown) known = ask_secret(v) ? 1 : 0;
      secret = known == 1;
    } else {
      secret = ask_secret(v);
    }
    if (!secret && v.content.size() <= plain_up_to_) return v.content;
    PyRef line = text(v.content);
    if (!line) throw PythonFailed{};
    held_ = PyRef::steal(PyObject_CallFunctionObjArgs(shown_, line.get(), secret ? Py_True : Py_False,
                                                      v.rules ? v.rules : Py_None, nullptr));
    if (!held_) throw PythonFailed{};
    return plain_text(held_.get());
  }

 private:
  static constexpr signed char kUnknown = -1;
  bool ask_secret(const FindingValues& v) const {
    PyRef answer = PyRef::steal(
        PyObject_CallFunctionObjArgs(is_secret_, v.category, v.rules ? v.rules : Py_None, nullptr));
    if (!answer) throw PythonFailed{};
    return truth(answer.get());
  }
  PyObject* is_secret_ = nullptr;  // borrowed from the call's arguments
  PyObject* shown_ = nullptr;
  std::size_t plain_up_to_ = 0;
  std::vector<signed char> secret_of_meaning_;
  PyRef held_;
};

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

// A finding's line in a JSON report: its fields in the report's order.
void append_json_finding(std::string& out, const FindingValues& v, std::string_view content, PyObject* state) {
  out += "{\"file\": ";
  append_text(out, v.file);
  out += ", \"line\": ";
  out += v.line;
  out += ", \"rule_ids\": ";
  append_texts(out, v.rule_ids);
  out += ", \"category\": ";
  append_text(out, v.category);
  out += ", \"severity\": ";
  append_text(out, v.severity);
  out += ", \"confidence\": ";
  append_text(out, v.confidence);
  out += ", \"message\": ";
  append_text(out, v.message);
  out += ", \"references\": ";
  append_texts(out, v.references);
  out += ", \"line_content\": ";
  append_json_string(out, content);
  out += ", \"fingerprint\": ";
  append_json_string(out, v.fingerprint);
  out += v.suppressed ? ", \"suppressed\": true" : ", \"suppressed\": false";
  if (state != nullptr) {
    out += ", \"baseline_state\": ";
    append_text(out, state);
  }
  out.push_back('}');
}

PyObject* json_findings(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *findings_obj, *states_obj, *lead_obj, *shown_obj = Py_None;
    if (!PyArg_ParseTuple(args, "OOU|O", &findings_obj, &states_obj, &lead_obj, &shown_obj)) return {};
    std::string_view lead;
    if (!text_of(lead_obj, "lead", lead)) return {};
    Findings findings;
    if (!read_findings(findings_obj, states_obj, findings)) return {};
    LineShowing showing;
    if (!showing.read(shown_obj, findings.rows ? findings.rows->meanings.size() : 0)) return {};
    const Names names;
    if (!names.ok()) return {};
    return written_pieces(findings.count, [&](std::string& out, Py_ssize_t i) {
      FindingValues v;
      read_finding(findings, names, i, showing.active(), v);
      const FindingRow* row = findings.rows ? &findings.rows->rows[static_cast<std::size_t>(i)] : nullptr;
      const std::string_view content = showing.content(v, row);
      out += lead;
      append_json_finding(out, v, content, findings.state(i));
    });
  });
}

// ---- sarif_results(findings, states, lead, shared_parts, file_part,
//                    in_source, external, fingerprint_lead) -> [str] | None --

// What makes two findings share their SARIF parts, as sarif_report.py keys
// them: (severity, confidence, message, category, len(rule_ids), *rule_ids,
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

std::string shared_key(const FindingValues& v) {
  std::string key;
  append_key_text(key, v.severity);
  append_key_text(key, v.confidence);
  append_key_text(key, v.message);
  append_key_text(key, v.category);
  const ListItems id_items(v.rule_ids);
  append_key_number(key, static_cast<std::uint64_t>(id_items.size()));
  for (Py_ssize_t i = 0; i < id_items.size(); ++i) append_key_text(key, id_items[i]);
  const ListItems ref_items(v.references);
  for (Py_ssize_t i = 0; i < ref_items.size(); ++i) append_key_text(key, ref_items[i]);
  if (v.rules != nullptr) {
    const ListItems rule_items(v.rules);
    for (Py_ssize_t i = 0; i < rule_items.size(); ++i)
      append_key_number(key, reinterpret_cast<std::uintptr_t>(rule_items[i]));
  }
  return key;
}

struct SharedParts {
  std::string head;  // up to the URI
  std::string tail;  // after the fingerprint
};

// The parts of the finding's set of rules, made by `parts_fn` the first
// time its key is seen. (A failure ends the call: the half-made entries go
// with the maps.)
const SharedParts& shared_parts_of(std::unordered_map<std::string, SharedParts>& shared, const FindingValues& v,
                                   const Findings& findings, Py_ssize_t i, PyObject* parts_fn) {
  auto [part, added] = shared.try_emplace(shared_key(v));
  if (added) {
    PyRef which = findings.rows != nullptr ? number(static_cast<std::uint64_t>(i))
                                           : PyRef::borrow(PyTuple_GetItem(findings.records.get(), i));
    if (!which) throw PythonFailed{};
    PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(parts_fn, which.get(), nullptr));
    if (!made) throw PythonFailed{};
    if (!PyTuple_CheckExact(made.get()) || PyTuple_Size(made.get()) != 2) throw NotPlain{};
    part->second = {std::string(plain_text(PyTuple_GetItem(made.get(), 0))),
                    std::string(plain_text(PyTuple_GetItem(made.get(), 1)))};
  }
  return part->second;
}

// The finding's file's URI part, made by `file_fn` the first time.
const std::string& uri_of(std::unordered_map<std::string, std::string>& files, const FindingValues& v,
                          PyObject* file_fn) {
  auto [where, added] = files.try_emplace(std::string(plain_text(v.file)));
  if (added) {
    PyRef made = PyRef::steal(PyObject_CallFunctionObjArgs(file_fn, v.file, nullptr));
    if (!made) throw PythonFailed{};
    where->second = std::string(plain_text(made.get()));
  }
  return where->second;
}

// `shared_parts` is called with a finding's record, or with a row's index
// when the findings are rows (the caller makes its record).
PyObject* sarif_results(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *findings_obj, *states_obj, *lead_obj, *parts_fn, *file_fn, *in_source_obj, *external_obj,
        *fingerprint_lead_obj;
    PyObject* shown_obj = Py_None;
    if (!PyArg_ParseTuple(args, "OOUOOUUU|O", &findings_obj, &states_obj, &lead_obj, &parts_fn, &file_fn,
                          &in_source_obj, &external_obj, &fingerprint_lead_obj, &shown_obj))
      return {};
    std::string_view lead, in_source, external, fingerprint_lead;
    if (!text_of(lead_obj, "lead", lead) || !text_of(in_source_obj, "in_source", in_source) ||
        !text_of(external_obj, "external", external) ||
        !text_of(fingerprint_lead_obj, "fingerprint_lead", fingerprint_lead))
      return {};
    Findings findings;
    if (!read_findings(findings_obj, states_obj, findings)) return {};
    LineShowing showing;
    if (!showing.read(shown_obj, findings.rows ? findings.rows->meanings.size() : 0)) return {};
    const Names names;
    if (!names.ok()) return {};
    // The records hold the rules they name: the ids in the keys stay theirs.
    std::unordered_map<std::string, SharedParts> shared;
    std::unordered_map<std::string, std::string> files;
    // Rows of one meaning share its parts, and rows of one file its URI:
    // found once each rather than by key for every row.
    const std::size_t meanings = findings.rows ? findings.rows->meanings.size() : 0;
    const std::size_t row_files = findings.rows ? findings.rows->files.size() : 0;
    std::vector<const SharedParts*> parts_of_meaning(meanings, nullptr);
    std::vector<const std::string*> uri_of_file(row_files, nullptr);
    return written_pieces(findings.count, [&](std::string& out, Py_ssize_t i) {
      FindingValues v;
      read_finding(findings, names, i, true, v);
      const FindingRow* row = findings.rows ? &findings.rows->rows[static_cast<std::size_t>(i)] : nullptr;
      const SharedParts* parts = row ? parts_of_meaning[row->meaning] : nullptr;
      const std::string* uri = row ? uri_of_file[row->file] : nullptr;
      if (parts == nullptr) parts = &shared_parts_of(shared, v, findings, i, parts_fn);
      if (uri == nullptr) uri = &uri_of(files, v, file_fn);
      if (row != nullptr) {
        parts_of_meaning[row->meaning] = parts;
        uri_of_file[row->file] = uri;
      }
      out += lead;
      out += parts->head;
      out += *uri;
      out += v.line;
      out += ", \"snippet\": {\"text\": ";
      append_json_string(out, showing.content(v, row));
      out += fingerprint_lead;
      append_json_string(out, v.fingerprint);
      out += parts->tail;
      PyObject* state = findings.state(i);
      bool unchanged = false;
      if (state != nullptr) {
        const std::string_view s = plain_text(state);
        out += ", \"baselineState\": ";
        append_json_string(out, s);
        unchanged = s == "unchanged";
      }
      if (v.suppressed || unchanged) {
        out += ", \"suppressions\": [";
        if (v.suppressed) out += in_source;
        if (v.suppressed && unchanged) out += ", ";
        if (unchanged) out += external;
        out.push_back(']');
      }
      out.push_back('}');
    });
  });
}

// ---- json_inert(pieces) -> [str] -----------------------------------------------
// The pieces of a JSON text with each "##[" written "\u0023#[" (see
// zelvar.render.inert_json). Searched here with memmem: Python's own search
// took 17 ms over the 16 MB of 40,000 findings, a tenth of the command.

bool holds_command_mark(PyObject* piece, PyObject* mark) {
  static constexpr char kMark[] = "##[";
  Py_ssize_t size = 0;
  // An ASCII str's UTF-8 is its own text: no copy (most pieces).
  const char* utf8 = PyUnicode_AsUTF8AndSize(piece, &size);
  if (utf8 != nullptr) return memmem(utf8, static_cast<std::size_t>(size), kMark, sizeof kMark - 1) != nullptr;
  PyErr_Clear();  // a lone surrogate, which UTF-8 cannot hold: Python's search
  const Py_ssize_t at = PyUnicode_Find(piece, mark, 0, PyUnicode_GetLength(piece), 1);
  if (at == -2) throw PythonFailed{};
  return at >= 0;
}

PyObject* json_inert(PyObject*, PyObject* pieces_obj) {
  return guarded([&]() -> PyRef {
    PyRef pieces = PyRef::steal(PySequence_List(pieces_obj));
    if (!pieces) return {};
    PyRef mark = PyRef::steal(PyUnicode_FromString("##["));
    PyRef inert = PyRef::steal(PyUnicode_FromString("\\u0023#["));
    if (!mark || !inert) return {};
    try {
      for (Py_ssize_t i = 0; i < PyList_Size(pieces.get()); ++i) {
        PyObject* piece = PyList_GetItem(pieces.get(), i);  // borrowed
        if (!PyUnicode_Check(piece)) {
          PyErr_SetString(PyExc_TypeError, "pieces must be str");
          return {};
        }
        if (!holds_command_mark(piece, mark.get())) continue;
        PyObject* replaced = PyUnicode_Replace(piece, mark.get(), inert.get(), -1);
        if (replaced == nullptr) return {};
        PyList_SetItem(pieces.get(), i, replaced);  // steals; drops the old piece
      }
    } catch (const PythonFailed&) {
      return {};
    }
    return pieces;
  });
}

PyMethodDef kMethods[] = {
    {"json_inert", json_inert, METH_O,
     "json_inert(pieces)\n--\n\nThe pieces of a JSON text with each \"##[\" written \"\\u0023#[\"."},
    {"json_findings", json_findings, METH_VARARGS,
     "json_findings(findings, states, lead, shown=None)\n--\n\n"
     "The findings of a JSON report as pieces of text, each finding led by `lead`, or None to leave\n"
     "them to Python; `shown` as zelvar.shown_text.native_shown() makes it."},
    {"sarif_results", sarif_results, METH_VARARGS,
     "sarif_results(findings, states, lead, shared_parts, file_part, in_source, external, fingerprint_lead,\n"
     "              shown=None)\n"
     "--\n\n"
     "The results of a SARIF log as pieces of text, or None to leave them to Python."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_report_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
