// Findings of a scan, made here in bulk from the hit lines the scan kept
// (take_hits) and what each file's sets of matched patterns mean, which the
// package works out (rules in scope, the most severe of them): first as
// rows with their fingerprints (finding_rows.h), which the command line's
// reports are written from, then, where Python asks, as the package's
// Finding records. For 40,000 findings, making the records and their
// fingerprints in Python took 170 ms, four times the scan; the rows take
// 5 ms, the records from them about 20 ms more, most of it Python's
// allocating fresh memory.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "product/findings_section.h"
#include "product/finding_rows.h"
#include "product/native_values.h"
#include "product/sections.h"
#include "scan/parallel_phase.h"
#include "scanner/finding_fingerprint.h"
#include "signing/sha256.h"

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
  kSuppressed, kRelativePath, kRules, kConfidence,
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
    {"confidence", Field::kConfidence},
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

// PyArg_ParseTuple reads the fields of a tuple, and fails with a
// SystemError on anything else: a wrong plan is a TypeError.
bool is_tuple(PyObject* obj, const char* what) {
  if (PyTuple_Check(obj)) return true;
  PyErr_Format(PyExc_TypeError, "a %s must be a tuple", what);
  return false;
}

bool read_meaning(PyObject* obj, RowMeaning& m) {
  PyObject* joined = nullptr;
  if (!is_tuple(obj, "meaning")) return false;
  if (!PyArg_ParseTuple(obj, "KUO!UUUO!O!:meaning", &m.rules_key, &joined, &PyTuple_Type, &m.rule_ids,
                        &m.category, &m.severity, &m.message, &PyTuple_Type, &m.references, &PyList_Type,
                        &m.rules))
    return false;
  m.tuple = PyRef::borrow(obj);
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

constexpr const char* kRowsCapsule = "zelvar._native.FindingRows";

void free_rows(PyObject* capsule) {
  delete static_cast<FindingRows*>(PyCapsule_GetPointer(capsule, kRowsCapsule));
}

// ---- the rows of a scan's findings -------------------------------------------
// `plans` holds, for each file scan() listed, None (no findings wanted) or
// (shown path, path below the root, meanings), with one meaning per set of
// the file: None (no rule in scope) or (rules key, rule ids joined by ",",
// rule ids, category, severity, message, references, matched rules).
// `hits_obj` is the capsule of the scan's hit lines; the rows view its
// lines and keep it alive.

// The fingerprints of rows [first, end), from their occurrences (counted in
// order), on the scans' pool when there are many: hashing is most of the
// making of the rows (OpenSSL's SHA-256: about 0.25 us a finding). Nothing
// here touches Python: the strs whose text is read are held by the rows.
constexpr std::size_t kRowsPerTask = 1024;

void fill_fingerprints(FindingRows& table, std::size_t first, const std::vector<std::uint64_t>& occurrences) {
  auto fill = [&](std::size_t task) {
    thread_local signing::Sha256 hash;
    const std::size_t begin = first + task * kRowsPerTask;
    const std::size_t end = std::min(begin + kRowsPerTask, table.rows.size());
    for (std::size_t i = begin; i < end; ++i) {
      FindingRow& row = table.rows[i];
      row.fingerprint = scanner::finding_fingerprint(table.files[row.file].relative_text,
                                                     table.meanings[row.meaning].rule_ids_text,
                                                     row.content, occurrences[i - first], hash);
    }
  };
  const std::size_t tasks = (table.rows.size() - first + kRowsPerTask - 1) / kRowsPerTask;
  if (tasks <= 1) {
    if (tasks == 1) fill(0);
    return;
  }
  without_gil([&] { run_parallel(tasks, fill); });
}

bool add_rows(PyObject* hits_obj, PyObject* plans_obj, FindingRows& out) {
  auto* hits = static_cast<ScanHits*>(PyCapsule_GetPointer(hits_obj, kHitsCapsule));
  if (hits == nullptr) return false;
  PyRef plans = PyRef::steal(PySequence_Tuple(plans_obj));
  if (!plans) return false;
  if (static_cast<std::size_t>(PyTuple_Size(plans.get())) != hits->size()) {
    PyErr_SetString(PyExc_ValueError, "one plan per listed file is needed");
    return false;
  }
  out.owners.push_back(PyRef::borrow(hits_obj));
  const std::size_t first_row = out.rows.size();
  std::size_t lines = 0;
  for (const FileHits& file : *hits) lines += file.lines.size();
  out.rows.reserve(first_row + lines);
  std::vector<std::uint64_t> occurrences;  // of the rows from first_row on
  occurrences.reserve(lines);
  std::size_t seen = 0;
  scanner::FingerprintCounter fingerprints;
  std::vector<std::uint32_t> meaning_of;  // the file's sets -> index in out.meanings, or kUnwanted
  constexpr std::uint32_t kUnwanted = ~std::uint32_t{0};
  for (std::size_t i = 0; i < hits->size(); ++i) {
    PyObject* plan = PyTuple_GetItem(plans.get(), static_cast<Py_ssize_t>(i));  // borrowed
    const FileHits& file = (*hits)[i];
    if (plan == Py_None || file.lines.empty()) continue;
    PyObject *shown, *rel_obj, *meanings_obj;
    if (!is_tuple(plan, "plan") || !PyArg_ParseTuple(plan, "UUO:plan", &shown, &rel_obj, &meanings_obj)) return false;
    std::string_view rel;
    if (!text_of(rel_obj, "relative path", rel)) return false;
    PyRef per_set = PyRef::steal(PySequence_Tuple(meanings_obj));
    if (!per_set) return false;
    if (static_cast<std::size_t>(PyTuple_Size(per_set.get())) != file.sets) {
      PyErr_SetString(PyExc_ValueError, "one meaning per set of matched patterns is needed");
      return false;
    }
    meaning_of.assign(file.sets, kUnwanted);
    for (std::size_t s = 0; s < file.sets; ++s) {
      PyObject* m = PyTuple_GetItem(per_set.get(), static_cast<Py_ssize_t>(s));  // borrowed
      if (m == Py_None) continue;
      RowMeaning meaning;
      if (!read_meaning(m, meaning)) return false;
      meaning_of[s] = static_cast<std::uint32_t>(out.meanings.size());
      out.meanings.push_back(std::move(meaning));
    }
    const auto file_index = static_cast<std::uint32_t>(out.files.size());
    out.files.push_back({PyRef::borrow(shown), PyRef::borrow(rel_obj), rel});
    fingerprints.file(rel, file.lines.size());
    for (const HitLine& hit : file.lines) {
      // Ctrl-C stops the making of millions of rows too.
      if ((++seen & kSignalCheckEvery) == 0 && PyErr_CheckSignals() < 0) return false;
      if (meaning_of[hit.set] == kUnwanted) continue;
      const RowMeaning& m = out.meanings[meaning_of[hit.set]];
      out.rows.push_back({hit.line, hit.content, {}, file_index, meaning_of[hit.set], false});
      occurrences.push_back(fingerprints.occurrence(m.rules_key, hit.content));
    }
  }
  fill_fingerprints(out, first_row, occurrences);
  return true;
}

// The Finding record of one row.
PyRef make_record(PyTypeObject* type, PyObject* no_args, const std::vector<NamedField>& fields,
                  const FindingRows& table, const FindingRow& row) {
  PyRef record = new_record(type, no_args);
  if (!record) return {};
  const RowMeaning& m = table.meanings[row.meaning];
  const RowFile& file = table.files[row.file];
  for (const NamedField& f : fields) {
    PyRef value;
    switch (f.field) {
      case Field::kFile: value = PyRef::borrow(file.shown.get()); break;
      case Field::kLine: value = number(row.line); break;
      case Field::kRuleIds: value = PyRef::steal(PySequence_List(m.rule_ids)); break;
      case Field::kCategory: value = PyRef::borrow(m.category); break;
      case Field::kSeverity: value = PyRef::borrow(m.severity); break;
      case Field::kMessage: value = PyRef::borrow(m.message); break;
      case Field::kReferences: value = PyRef::steal(PySequence_List(m.references)); break;
      case Field::kLineContent: value = text(row.content); break;
      case Field::kFingerprint:
        value = text(std::string_view(row.fingerprint.data(), row.fingerprint.size()));
        break;
      case Field::kSuppressed: value = PyRef::borrow(row.suppressed ? Py_True : Py_False); break;
      case Field::kRelativePath: value = PyRef::borrow(file.relative.get()); break;
      case Field::kRules: value = PyRef::borrow(m.rules); break;
      // What a line match knows; the syntax layer decides it for code rules.
      case Field::kConfidence: value = PyRef::steal(PyUnicode_InternFromString("medium")); break;
    }
    // Generic: a frozen record's own __setattr__ refuses, as it should
    // for everyone but its makers.
    if (!value || PyObject_GenericSetAttr(record.get(), f.name.get(), value.get()) < 0) return {};
  }
  return record;
}

// The records of rows [begin, end) as a new list.
PyRef records_of(const FindingRows& table, std::size_t begin, std::size_t end, PyTypeObject* type,
                 PyObject* fields_obj) {
  std::vector<NamedField> fields;
  if (!read_fields(fields_obj, fields)) return {};
  PyRef no_args = PyRef::steal(PyTuple_New(0));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!no_args || !list) return {};
  GcPause pause;
  for (std::size_t i = begin; i < end; ++i) {
    if (((i - begin + 1) & kSignalCheckEvery) == 0 && PyErr_CheckSignals() < 0) return {};
    if (!append(list.get(), make_record(type, no_args.get(), fields, table, table.rows[i]))) return {};
  }
  return list;
}

// ---- findings(hits, plans, finding_type, fields) -> [finding] --------------

PyObject* findings(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *hits_obj, *plans_obj, *fields_obj;
    PyTypeObject* type;
    if (!PyArg_ParseTuple(args, "OOO!O", &hits_obj, &plans_obj, &PyType_Type, &type, &fields_obj)) return {};
    FindingRows table;
    if (!add_rows(hits_obj, plans_obj, table)) return {};
    return records_of(table, 0, table.rows.size(), type, fields_obj);
  });
}

// ---- finding_rows(hits, plans) -> rows ---------------------------------------

PyObject* finding_rows(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *hits_obj, *plans_obj;
    if (!PyArg_ParseTuple(args, "OO", &hits_obj, &plans_obj)) return {};
    auto table = std::make_unique<FindingRows>();
    if (!add_rows(hits_obj, plans_obj, *table)) return {};
    PyRef capsule = PyRef::steal(PyCapsule_New(table.get(), kRowsCapsule, free_rows));
    if (!capsule) return {};
    table.release();  // the capsule owns it now
    return capsule;
  });
}

// Appends what the rows of `from` refer to (hit lines, files, meanings) to
// `into`, whose rows then refer to them by their numbers in `from` plus
// what `into` held before.
void copy_shared(const FindingRows& from, FindingRows& into) {
  for (const PyRef& owner : from.owners) into.owners.push_back(PyRef::borrow(owner.get()));
  for (const RowFile& file : from.files)
    into.files.push_back({PyRef::borrow(file.shown.get()), PyRef::borrow(file.relative.get()), file.relative_text});
  for (const RowMeaning& meaning : from.meanings) {
    RowMeaning copy = {PyRef::borrow(meaning.tuple.get()), meaning.rules_key, meaning.rule_ids_text,
                       meaning.rule_ids, meaning.category, meaning.severity, meaning.message,
                       meaning.references, meaning.rules};
    into.meanings.push_back(std::move(copy));
  }
}

// ---- rows_extend(rows, other): other's rows after rows' own ------------------

PyObject* rows_extend(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *into_obj, *from_obj;
    if (!PyArg_ParseTuple(args, "OO", &into_obj, &from_obj)) return {};
    FindingRows* into = rows_of(into_obj);
    FindingRows* from = into ? rows_of(from_obj) : nullptr;
    if (from == nullptr) return {};
    if (into == from) {
      PyErr_SetString(PyExc_ValueError, "rows cannot be extended by themselves");
      return {};
    }
    const auto files = static_cast<std::uint32_t>(into->files.size());
    const auto meanings = static_cast<std::uint32_t>(into->meanings.size());
    copy_shared(*from, *into);
    into->rows.reserve(into->rows.size() + from->rows.size());
    for (FindingRow row : from->rows) {
      row.file += files;
      row.meaning += meanings;
      into->rows.push_back(row);
    }
    return PyRef::borrow(Py_None);
  });
}

// ---- rows_records(rows, finding_type, fields[, index]) ------------------------
// -> every row's record, or the record of row `index`

PyObject* rows_records(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *rows_obj, *fields_obj;
    PyTypeObject* type;
    Py_ssize_t index = -1;
    if (!PyArg_ParseTuple(args, "OO!O|n", &rows_obj, &PyType_Type, &type, &fields_obj, &index)) return {};
    FindingRows* table = rows_of(rows_obj);
    if (table == nullptr) return {};
    if (index < 0) return records_of(*table, 0, table->rows.size(), type, fields_obj);
    if (static_cast<std::size_t>(index) >= table->rows.size()) {
      PyErr_SetString(PyExc_IndexError, "no such finding row");
      return {};
    }
    PyRef one = records_of(*table, static_cast<std::size_t>(index), static_cast<std::size_t>(index) + 1, type,
                           fields_obj);
    return one ? PyRef::steal(PySequence_GetItem(one.get(), 0)) : PyRef{};
  });
}

// ---- rows_summary(rows, states=None) -> (count, suppressed, active, severities)
// `active`: the rows neither suppressed nor "unchanged" in `states` (one per
// row, when a baseline is used); `severities`: theirs.

PyObject* rows_summary(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *rows_obj, *states_obj = Py_None;
    if (!PyArg_ParseTuple(args, "O|O", &rows_obj, &states_obj)) return {};
    FindingRows* table = rows_of(rows_obj);
    if (table == nullptr) return {};
    PyRef states;
    if (states_obj != Py_None) {
      states = PyRef::steal(PySequence_Tuple(states_obj));
      if (!states) return {};
      if (static_cast<std::size_t>(PyTuple_Size(states.get())) != table->rows.size()) {
        PyErr_SetString(PyExc_ValueError, "one baseline state per finding");
        return {};
      }
    }
    std::vector<bool> active(table->meanings.size(), false);
    std::size_t suppressed = 0, active_rows = 0;
    for (std::size_t i = 0; i < table->rows.size(); ++i) {
      const FindingRow& row = table->rows[i];
      if (row.suppressed) {
        ++suppressed;
        continue;
      }
      if (states) {
        PyObject* state = PyTuple_GetItem(states.get(), static_cast<Py_ssize_t>(i));
        const int unchanged = PyUnicode_Check(state) ? PyUnicode_CompareWithASCIIString(state, "unchanged") == 0 : 0;
        if (unchanged) continue;
      }
      ++active_rows;
      active[row.meaning] = true;
    }
    PyRef severities = PyRef::steal(PySet_New(nullptr));
    if (!severities) return {};
    for (std::size_t i = 0; i < active.size(); ++i)
      if (active[i] && PySet_Add(severities.get(), table->meanings[i].severity) < 0) return {};
    return PyRef::steal(Py_BuildValue("(nnnO)", static_cast<Py_ssize_t>(table->rows.size()),
                                      static_cast<Py_ssize_t>(suppressed), static_cast<Py_ssize_t>(active_rows),
                                      severities.get()));
  });
}

// The row numbers of `obj`, a sequence of ints each below `rows`; false
// with IndexError (or the conversion's error) otherwise, before any row is
// touched.
bool read_row_indices(PyObject* obj, std::size_t rows, std::vector<std::size_t>& out) {
  PyRef indices = PyRef::steal(PySequence_Tuple(obj));
  if (!indices) return false;
  const Py_ssize_t count = PyTuple_Size(indices.get());
  out.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    const Py_ssize_t index = PyLong_AsSsize_t(PyTuple_GetItem(indices.get(), i));
    if (index == -1 && PyErr_Occurred()) return false;
    if (index < 0 || static_cast<std::size_t>(index) >= rows) {
      PyErr_SetString(PyExc_IndexError, "no such finding row");
      return false;
    }
    out.push_back(static_cast<std::size_t>(index));
  }
  return true;
}

// ---- rows_take(rows, indices) -> rows ------------------------------------------
// New rows of the given rows, in the order given (the findings a baseline
// leaves to report).

PyObject* rows_take(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *rows_obj, *indices_obj;
    if (!PyArg_ParseTuple(args, "OO", &rows_obj, &indices_obj)) return {};
    FindingRows* from = rows_of(rows_obj);
    if (from == nullptr) return {};
    std::vector<std::size_t> indices;
    if (!read_row_indices(indices_obj, from->rows.size(), indices)) return {};
    auto table = std::make_unique<FindingRows>();
    copy_shared(*from, *table);
    table->rows.reserve(indices.size());
    for (std::size_t index : indices) table->rows.push_back(from->rows[index]);
    PyRef capsule = PyRef::steal(PyCapsule_New(table.get(), kRowsCapsule, free_rows));
    if (!capsule) return {};
    table.release();  // the capsule owns it now
    return capsule;
  });
}

// ---- rows_files(rows) -> [str]: each file with a row, once -------------------

PyObject* rows_files(PyObject*, PyObject* rows_obj) {
  return guarded([&]() -> PyRef {
    FindingRows* table = rows_of(rows_obj);
    if (table == nullptr) return {};
    std::vector<bool> seen(table->files.size(), false);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (const FindingRow& row : table->rows) {
      if (seen[row.file]) continue;
      seen[row.file] = true;
      if (!append(list.get(), PyRef::borrow(table->files[row.file].shown.get()))) return {};
    }
    return list;
  });
}

// ---- rows_marker_lines(rows) -> [(index, line, rule ids)] --------------------
// The rows whose line may hold a suppression marker: one with a colon and
// "zelvar" in any case (suppression.py decides).

bool may_hold_marker(std::string_view line) {
  if (line.find(':') == std::string_view::npos) return false;
  static constexpr std::string_view kWord = "zelvar";
  for (std::size_t i = 0; i + kWord.size() <= line.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && (line[i + k] | 0x20) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
  }
  return false;
}

PyObject* rows_marker_lines(PyObject*, PyObject* rows_obj) {
  return guarded([&]() -> PyRef {
    FindingRows* table = rows_of(rows_obj);
    if (table == nullptr) return {};
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (std::size_t i = 0; i < table->rows.size(); ++i) {
      const FindingRow& row = table->rows[i];
      if (!may_hold_marker(row.content)) continue;
      PyRef content = text(row.content);
      if (!content) return {};
      if (!append(list.get(), PyRef::steal(Py_BuildValue("(nOO)", static_cast<Py_ssize_t>(i), content.get(),
                                                          table->meanings[row.meaning].rule_ids))))
        return {};
    }
    return list;
  });
}

// ---- rows_suppress(rows, indices) ----------------------------------------------

PyObject* rows_suppress(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *rows_obj, *indices_obj;
    if (!PyArg_ParseTuple(args, "OO", &rows_obj, &indices_obj)) return {};
    FindingRows* table = rows_of(rows_obj);
    if (table == nullptr) return {};
    std::vector<std::size_t> indices;
    if (!read_row_indices(indices_obj, table->rows.size(), indices)) return {};
    for (std::size_t index : indices) table->rows[index].suppressed = true;
    return PyRef::borrow(Py_None);
  });
}

PyMethodDef kMethods[] = {
    {"findings", findings, METH_VARARGS,
     "findings(hits, plans, finding_type, fields)\n--\n\nThe Finding records of a scan's hits."},
    {"finding_rows", finding_rows, METH_VARARGS,
     "finding_rows(hits, plans)\n--\n\nA scan's findings kept natively, as rows."},
    {"rows_extend", rows_extend, METH_VARARGS,
     "rows_extend(rows, other)\n--\n\nAppends the rows of other."},
    {"rows_records", rows_records, METH_VARARGS,
     "rows_records(rows, finding_type, fields, index=-1)\n--\n\n"
     "The Finding records of the rows, or of row index."},
    {"rows_summary", rows_summary, METH_VARARGS,
     "rows_summary(rows, states=None)\n--\n\n"
     "(count, suppressed, active, severities of the active findings): active ones are neither\n"
     "suppressed nor unchanged in the baseline states."},
    {"rows_take", rows_take, METH_VARARGS, "rows_take(rows, indices)\n--\n\nNew rows of those rows."},
    {"rows_files", rows_files, METH_O, "rows_files(rows)\n--\n\nEach file with a row, once."},
    {"rows_marker_lines", rows_marker_lines, METH_O,
     "rows_marker_lines(rows)\n--\n\n(index, line, rule ids) of the rows whose line may hold a marker."},
    {"rows_suppress", rows_suppress, METH_VARARGS,
     "rows_suppress(rows, indices)\n--\n\nMarks those rows suppressed."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

FindingRows* rows_of(PyObject* capsule) {
  if (!PyCapsule_IsValid(capsule, kRowsCapsule)) {
    PyErr_SetString(PyExc_TypeError, "expected the rows of _native.finding_rows()");
    return nullptr;
  }
  return static_cast<FindingRows*>(PyCapsule_GetPointer(capsule, kRowsCapsule));
}

bool rows_if_capsule(PyObject* findings, const FindingRows*& rows) {
  rows = PyCapsule_CheckExact(findings) ? rows_of(findings) : nullptr;
  return rows != nullptr || !PyCapsule_CheckExact(findings);
}

bool add_findings_section(PyObject* module) { return PyModule_AddFunctions(module, kMethods) == 0; }

}  // namespace zelvar::product
