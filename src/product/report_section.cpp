// The findings of a JSON report as text, written here from the Finding
// records: in Python, the pieces of 40,000 findings' lines (ten strings
// each) took longer to make than the scan that found them.
//
// The text is exactly what formats/json_report.py writes from the same
// records. Records it cannot write that way (a field of another type, a str
// that is not valid Unicode) make it answer None, and the Python writer
// writes them instead, as it always has.
#include <string>
#include <string_view>

#include "common/json_string.h"
#include "product/native_values.h"
#include "product/sections.h"

namespace zelvar::product {
namespace {

// The report's keys of a finding, in its order, each led by what comes
// before it in the line.
constexpr std::string_view kFile = "{\"file\": ";
constexpr std::string_view kLine = ", \"line\": ";
constexpr std::string_view kRuleIds = ", \"rule_ids\": ";
constexpr std::string_view kCategory = ", \"category\": ";
constexpr std::string_view kSeverity = ", \"severity\": ";
constexpr std::string_view kMessage = ", \"message\": ";
constexpr std::string_view kReferences = ", \"references\": ";
constexpr std::string_view kLineContent = ", \"line_content\": ";
constexpr std::string_view kFingerprint = ", \"fingerprint\": ";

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
        fingerprint = intern("fingerprint"), suppressed = intern("suppressed");
  bool ok() const {
    for (const PyRef* r : {&file, &line, &rule_ids, &category, &severity, &message, &references,
                           &line_content, &fingerprint, &suppressed})
      if (!*r) return false;
    return true;
  }
  static PyRef intern(const char* name) { return PyRef::steal(PyUnicode_InternFromString(name)); }
};

// Appends attribute `name` of `record`, a str, as a JSON string.
void append_text_attr(std::string& out, PyObject* record, const PyRef& name) {
  PyRef value = PyRef::steal(PyObject_GetAttr(record, name.get()));
  if (!value) throw PythonFailed{};
  if (!PyUnicode_CheckExact(value.get())) throw NotPlain{};
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.get(), &size);
  if (utf8 == nullptr) {  // a lone surrogate: UTF-8 cannot hold it
    PyErr_Clear();
    throw NotPlain{};
  }
  append_json_string(out, std::string_view(utf8, static_cast<std::size_t>(size)));
}

// Appends a list or tuple of str as a JSON array, as json.dumps writes it.
void append_texts(std::string& out, PyObject* value) {
  const bool list = PyList_CheckExact(value);
  if (!list && !PyTuple_CheckExact(value)) throw NotPlain{};
  out.push_back('[');
  // Nothing below calls back into Python, so the sequence cannot change.
  const Py_ssize_t n = list ? PyList_Size(value) : PyTuple_Size(value);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = list ? PyList_GetItem(value, i) : PyTuple_GetItem(value, i);  // borrowed
    if (!PyUnicode_CheckExact(item)) throw NotPlain{};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      throw NotPlain{};
    }
    if (i > 0) out += ", ";
    append_json_string(out, std::string_view(utf8, static_cast<std::size_t>(size)));
  }
  out.push_back(']');
}

void append_texts_attr(std::string& out, PyObject* record, const PyRef& name) {
  PyRef value = PyRef::steal(PyObject_GetAttr(record, name.get()));
  if (!value) throw PythonFailed{};
  append_texts(out, value.get());
}

void append_finding(std::string& out, const Names& names, PyObject* record, PyObject* state) {
  out += kFile;
  append_text_attr(out, record, names.file);
  out += kLine;
  PyRef line = PyRef::steal(PyObject_GetAttr(record, names.line.get()));
  if (!line) throw PythonFailed{};
  if (!PyLong_CheckExact(line.get())) throw NotPlain{};
  PyRef digits = PyRef::steal(PyObject_Repr(line.get()));
  if (!digits) throw PythonFailed{};
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(digits.get(), &size);
  if (utf8 == nullptr) throw PythonFailed{};
  out.append(utf8, static_cast<std::size_t>(size));
  out += kRuleIds;
  append_texts_attr(out, record, names.rule_ids);
  out += kCategory;
  append_text_attr(out, record, names.category);
  out += kSeverity;
  append_text_attr(out, record, names.severity);
  out += kMessage;
  append_text_attr(out, record, names.message);
  out += kReferences;
  append_texts_attr(out, record, names.references);
  out += kLineContent;
  append_text_attr(out, record, names.line_content);
  out += kFingerprint;
  append_text_attr(out, record, names.fingerprint);
  PyRef suppressed = PyRef::steal(PyObject_GetAttr(record, names.suppressed.get()));
  if (!suppressed) throw PythonFailed{};
  const int truth = PyObject_IsTrue(suppressed.get());
  if (truth < 0) throw PythonFailed{};
  out += truth ? ", \"suppressed\": true" : ", \"suppressed\": false";
  if (state != nullptr) {
    if (!PyUnicode_CheckExact(state)) throw NotPlain{};
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(state, &n);
    if (s == nullptr) {
      PyErr_Clear();
      throw NotPlain{};
    }
    out += ", \"baseline_state\": ";
    append_json_string(out, std::string_view(s, static_cast<std::size_t>(n)));
  }
  out.push_back('}');
}

// ---- json_findings(findings, states, lead) -> [str] | None -----------------

PyObject* json_findings(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *findings_obj, *states_obj, *lead_obj;
    if (!PyArg_ParseTuple(args, "OOU", &findings_obj, &states_obj, &lead_obj)) return {};
    std::string_view lead;
    if (!text_of(lead_obj, "lead", lead)) return {};
    PyRef findings = PyRef::steal(PySequence_Tuple(findings_obj));
    if (!findings) return {};
    const Py_ssize_t count = PyTuple_Size(findings.get());
    PyRef states;
    if (states_obj != Py_None) {
      states = PyRef::steal(PySequence_Tuple(states_obj));
      if (!states) return {};
      if (PyTuple_Size(states.get()) != count) {
        PyErr_SetString(PyExc_ValueError, "one baseline state per finding");
        return {};
      }
    }
    const Names names;
    if (!names.ok()) return {};
    PyRef pieces = PyRef::steal(PyList_New(0));
    if (!pieces) return {};
    // The text goes out in pieces of about kPieceBytes, whole findings each:
    // one buffer is reused for all of them, where a text of the whole size
    // (16 MB for 40,000 findings) was fresh memory to fault in at each copy.
    std::string out;
    out.reserve(kPieceBytes + 4096);
    try {
      for (Py_ssize_t i = 0; i < count; ++i) {
        out += lead;
        append_finding(out, names, PyTuple_GetItem(findings.get(), i),
                       states ? PyTuple_GetItem(states.get(), i) : nullptr);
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
  });
}

PyMethodDef kMethods[] = {
    {"json_findings", json_findings, METH_VARARGS,
     "json_findings(findings, states, lead)\n--\n\n"
     "The findings of a JSON report as pieces of text, each finding led by `lead`, or None to leave\n"
     "them to Python."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_report_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
