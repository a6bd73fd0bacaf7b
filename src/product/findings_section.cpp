// Findings of a scan as the zelvar package's Finding records, made here in
// bulk from the hit lines the scan kept (take_hits) and what each file's
// sets of matched patterns mean, which the package works out (rules in
// scope, the most severe of them): for 40,000 findings, making the records
// and their fingerprints in Python took 170 ms, four times the scan; here
// it takes about 40 ms, most of it Python's allocating fresh memory.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "product/findings_section.h"
#include "product/native_values.h"
#include "product/sections.h"
#include "scanner/finding_fingerprint.h"

namespace zelvar::product {
namespace {

constexpr const char* kHitsCapsule = "zelvar._native.ScanHits";
// Pending signals are looked at once per 16,384 hit lines (about 15 ms).
constexpr std::size_t kSignalCheckEvery = (1u << 14) - 1;

struct HitLine {
  std::uint64_t line = 0;
  std::string content;
  std::uint32_t set = 0;  // position in its file's list of distinct sets
};

struct FileHits {
  std::vector<HitLine> lines;
  std::size_t sets = 0;
};

using ScanHits = std::vector<FileHits>;  // parallel to the scan's files

void free_hits(PyObject* capsule) {
  delete static_cast<ScanHits*>(PyCapsule_GetPointer(capsule, kHitsCapsule));
}

// The fields of a Finding record, by the names the record class gives them.
enum class Field {
  kFile, kLine, kRuleIds, kCategory, kSeverity, kMessage, kReferences, kLineContent, kFingerprint,
  kSuppressed, kRelativePath, kRules,
};

constexpr std::pair<std::string_view, Field> kFieldNames[] = {
    {"file", Field::kFile},
    {"line", Field::kLine},
    {"rule_ids", Field::kRuleIds},
    {"category", Field::kCategory},
    {"severity", Field::kSeverity},
    {"message", Field::kMessage},
    {"references", Field::kReferences},
    {"line_content", Field::kLineContent},
    {"fingerprint", Field::kFingerprint},
    {"suppressed", Field::kSuppressed},
    {"relative_path", Field::kRelativePath},
    {"rules", Field::kRules},
};

struct NamedField {
  PyRef name;
  Field field;
};

// The record's field names, each with what it holds; every name must be
// one this builder knows, else ValueError (a field added to the record and
// not here would be left unset).
bool read_fields(PyObject* names_obj, std::vector<NamedField>& out) {
  std::vector<std::string> names;
  if (!texts_of(names_obj, "fields", names)) return false;
  for (const std::string& name : names) {
    const auto* known = std::find_if(std::begin(kFieldNames), std::end(kFieldNames),
                                     [&](const auto& entry) { return entry.first == name; });
    if (known == std::end(kFieldNames)) {
      PyErr_Format(PyExc_ValueError, "the finding field %s is unknown to the native builder", name.c_str());
      return false;
    }
    PyRef key = PyRef::steal(PyUnicode_InternFromString(name.c_str()));
    if (!key) return false;
    out.push_back({std::move(key), known->second});
  }
  return true;
}

// What one set of matched patterns means in one file, borrowed from the
// caller's plan (which outlives the call).
struct Meaning {
  unsigned long long rules_key = 0;  // equal rule id lists, equal keys
  std::string_view rule_ids_text;    // the ids joined by ","
  PyObject* rule_ids = nullptr;      // tuple of str: each finding gets a list of its own
  PyObject* category = nullptr;
  PyObject* severity = nullptr;
  PyObject* message = nullptr;
  PyObject* references = nullptr;  // tuple of str: each finding gets a list of its own
  PyObject* rules = nullptr;       // list of the matched rules, shared
};

// PyArg_ParseTuple reads the fields of a tuple, and fails with a
// SystemError on anything else: a wrong plan is a TypeError.
bool is_tuple(PyObject* obj, const char* what) {
  if (PyTuple_Check(obj)) return true;
  PyErr_Format(PyExc_TypeError, "a %s must be a tuple", what);
  return false;
}

bool read_meaning(PyObject* obj, Meaning& m) {
  PyObject* joined = nullptr;
  if (!is_tuple(obj, "meaning")) return false;
  if (!PyArg_ParseTuple(obj, "KUO!UUUO!O!:meaning", &m.rules_key, &joined, &PyTuple_Type, &m.rule_ids,
                        &m.category, &m.severity, &m.message, &PyTuple_Type, &m.references, &PyList_Type,
                        &m.rules))
    return false;
  return text_of(joined, "rule ids", m.rule_ids_text);
}

// A record of `type` made without calling its __init__ (one Python call
// per field); the fields are set after, in the order __init__ sets them,
// so that the record's attributes are stored as __init__'s would be.
PyRef new_record(PyTypeObject* type, PyObject* no_args) {
  auto make = reinterpret_cast<newfunc>(PyType_GetSlot(type, Py_tp_new));
  if (make == nullptr) {
    PyErr_SetString(PyExc_TypeError, "the finding type cannot be instantiated");
    return {};
  }
  return PyRef::steal(make(type, no_args, nullptr));
}

// Keeps the cyclic garbage collector from running while it lives. Every
// record is a new tracked container (its dict and lists): left on, the
// collector ran some sixty times over the growing list for 40,000 findings,
// and took three quarters of the time (perf). Nothing made here can form a
// cycle before the caller has the list.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace

PyRef take_hits(std::vector<scanner::ScannedFile>& files, std::vector<PyRef>& sets) {
  auto hits = std::make_unique<ScanHits>(files.size());
  sets.clear();
  sets.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    PyRef listed = PyRef::steal(PyList_New(0));
    if (!listed) return {};
    // A file's lines mostly hit the same few sets of patterns.
    std::map<std::vector<std::uint32_t>, std::uint32_t> numbered;
    FileHits& out = (*hits)[i];
    out.lines.reserve(files[i].hits.size());
    for (scanner::LineHit& hit : files[i].hits) {
      auto [at, added] = numbered.try_emplace(hit.rules, static_cast<std::uint32_t>(numbered.size()));
      if (added) {
        PyRef ids = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(hit.rules.size())));
        if (!ids) return {};
        for (std::size_t j = 0; j < hit.rules.size(); ++j) {
          PyRef id = number(hit.rules[j]);
          if (!id) return {};
          PyTuple_SetItem(ids.get(), static_cast<Py_ssize_t>(j), id.release());  // steals
        }
        if (!append(listed.get(), std::move(ids))) return {};
      }
      out.lines.push_back({hit.line, std::move(hit.content), at->second});
    }
    out.sets = numbered.size();
    sets.push_back(std::move(listed));
  }
  PyRef capsule = PyRef::steal(PyCapsule_New(hits.get(), kHitsCapsule, free_hits));
  if (!capsule) return {};
  hits.release();  // the capsule owns it now
  return capsule;
}

namespace {

// ---- findings(hits, plans, finding_type, fields) -> [finding] --------------
// `plans` holds, for each file scan() listed, None (no findings wanted) or
// (shown path, path below the root, meanings), with one meaning per set of
// the file: None (no rule in scope) or (rules key, rule ids joined by ",",
// rule ids, category, severity, message, references, matched rules).

PyObject* findings(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *hits_obj, *plans_obj, *fields_obj;
    PyTypeObject* type;
    if (!PyArg_ParseTuple(args, "OOO!O", &hits_obj, &plans_obj, &PyType_Type, &type, &fields_obj)) return {};
    auto* hits = static_cast<ScanHits*>(PyCapsule_GetPointer(hits_obj, kHitsCapsule));
    if (hits == nullptr) return {};
    std::vector<NamedField> fields;
    if (!read_fields(fields_obj, fields)) return {};
    PyRef plans = PyRef::steal(PySequence_Tuple(plans_obj));
    if (!plans) return {};
    if (static_cast<std::size_t>(PyTuple_Size(plans.get())) != hits->size()) {
      PyErr_SetString(PyExc_ValueError, "one plan per listed file is needed");
      return {};
    }
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    PyRef list = PyRef::steal(PyList_New(0));
    if (!no_args || !list) return {};
    GcPause pause;
    std::size_t made = 0;
    scanner::FingerprintCounter fingerprints;
    std::vector<Meaning> meanings;
    std::vector<bool> wanted;
    for (std::size_t i = 0; i < hits->size(); ++i) {
      PyObject* plan = PyTuple_GetItem(plans.get(), static_cast<Py_ssize_t>(i));  // borrowed
      const FileHits& file = (*hits)[i];
      if (plan == Py_None || file.lines.empty()) continue;
      PyObject *shown, *rel_obj, *meanings_obj;
      if (!is_tuple(plan, "plan") || !PyArg_ParseTuple(plan, "UUO:plan", &shown, &rel_obj, &meanings_obj)) return {};
      std::string_view rel;
      if (!text_of(rel_obj, "relative path", rel)) return {};
      fingerprints.file(rel, file.lines.size());
      PyRef per_set = PyRef::steal(PySequence_Tuple(meanings_obj));
      if (!per_set) return {};
      if (static_cast<std::size_t>(PyTuple_Size(per_set.get())) != file.sets) {
        PyErr_SetString(PyExc_ValueError, "one meaning per set of matched patterns is needed");
        return {};
      }
      meanings.assign(file.sets, Meaning{});
      wanted.assign(file.sets, false);
      for (std::size_t s = 0; s < file.sets; ++s) {
        PyObject* m = PyTuple_GetItem(per_set.get(), static_cast<Py_ssize_t>(s));  // borrowed
        if (m == Py_None) continue;
        if (!read_meaning(m, meanings[s])) return {};
        wanted[s] = true;
      }
      for (const HitLine& hit : file.lines) {
        // Ctrl-C stops the making of millions of records too.
        if ((++made & kSignalCheckEvery) == 0 && PyErr_CheckSignals() < 0) return {};
        if (!wanted[hit.set]) continue;
        const Meaning& m = meanings[hit.set];
        scanner::FingerprintText fingerprint = fingerprints.next(m.rules_key, m.rule_ids_text, hit.content);
        PyRef record = new_record(type, no_args.get());
        if (!record) return {};
        for (const NamedField& f : fields) {
          PyRef value;
          switch (f.field) {
            case Field::kFile: value = PyRef::borrow(shown); break;
            case Field::kLine: value = number(hit.line); break;
            case Field::kRuleIds: value = PyRef::steal(PySequence_List(m.rule_ids)); break;
            case Field::kCategory: value = PyRef::borrow(m.category); break;
            case Field::kSeverity: value = PyRef::borrow(m.severity); break;
            case Field::kMessage: value = PyRef::borrow(m.message); break;
            case Field::kReferences: value = PyRef::steal(PySequence_List(m.references)); break;
            case Field::kLineContent: value = text(hit.content); break;
            case Field::kFingerprint:
              value = text(std::string_view(fingerprint.data(), fingerprint.size()));
              break;
            case Field::kSuppressed: value = PyRef::borrow(Py_False); break;
            case Field::kRelativePath: value = PyRef::borrow(rel_obj); break;
            case Field::kRules: value = PyRef::borrow(m.rules); break;
          }
          // Generic: a frozen record's own __setattr__ refuses, as it should
          // for everyone but its makers.
          if (!value || PyObject_GenericSetAttr(record.get(), f.name.get(), value.get()) < 0) return {};
        }
        if (!append(list.get(), std::move(record))) return {};
      }
    }
    return list;
  });
}

PyMethodDef kMethods[] = {
    {"findings", findings, METH_VARARGS,
     "findings(hits, plans, finding_type, fields)\n--\n\nThe Finding records of a scan's hits."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_findings_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
