// The scan section of zelvar._native: the built-in rows, pattern checks,
// compiling a rule set (through the cache), matching texts and scanning
// trees. The typed API above it is python/zelvar/_api.py; nothing here is
// meant to be called directly.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "audit/audit_rules.h"
#include "common/utf8.h"
#include "audit/gate_audit.h"
#include "audit/payload_utf8.h"
#include "audit/risk.h"
#include "patterns/pattern_set.h"
#include "patterns/pattern_db.h"
#include "product/confirm_section.h"
#include "product/findings_section.h"
#include "product/native_values.h"
#include "product/rule_files_native.h"
#include "product/sections.h"
#include "rules/database_cache.h"
#include "rules/pattern_syntax.h"
#include "scan/file_kinds.h"
#include "scan/scan_rule_table.h"
#include "scan/scan_selection.h"
#include "scanner/history_scan.h"
#include "scanner/rule_scan.h"

namespace zelvar::product {
namespace {

constexpr const char* kDatabaseCapsule = "zelvar._native.RuleDatabase";
// How often the waiting thread wakes to check for Ctrl-C and report
// progress: well inside the 100 ms a Ctrl-C may take to stop a scan.
constexpr auto kWakeInterval = std::chrono::milliseconds(40);

using Database = std::shared_ptr<const PatternDatabase>;

void free_database(PyObject* capsule) {
  delete static_cast<Database*>(PyCapsule_GetPointer(capsule, kDatabaseCapsule));
}

// The database of a capsule; None stands for a set without patterns.
// nullptr (with an exception set) when `capsule` is neither.
const Database* database_of(PyObject* capsule) {
  static const Database kNone;
  if (capsule == Py_None) return &kNone;
  return static_cast<Database*>(PyCapsule_GetPointer(capsule, kDatabaseCapsule));
}

// Runs `work` on a thread of its own while this one, without the
// interpreter lock, wakes every kWakeInterval to run `tick` with the lock
// held. `tick` returns false to stop (a pending exception: Ctrl-C or a
// failing callback); then `stop` is called and the work is still waited
// for, so nothing it touches is freed under it. Returns false when stopped.
template <class Work, class Tick, class Stop>
bool run_releasing(Work&& work, Tick&& tick, Stop&& stop) {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
    cv.notify_all();
  });
  bool stopped = false;
  for (;;) {
    bool done;
    Py_BEGIN_ALLOW_THREADS
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, kWakeInterval, [&] { return finished; });
      done = finished;
    }
    Py_END_ALLOW_THREADS
    if (done) break;
    if (!stopped && !tick()) {
      stopped = true;
      stop();
    }
  }
  Py_BEGIN_ALLOW_THREADS
  worker.join();
  Py_END_ALLOW_THREADS
  if (error) std::rethrow_exception(error);
  return !stopped;
}

// ---- builtin_rows() ---------------------------------------------------------

PyObject* builtin_rows(PyObject*, PyObject*) {
  return guarded([]() -> PyRef {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (std::size_t i = 0; i < kPatternCount; ++i) {
      const ScanRuleEntry& row = SCAN_RULE_TABLE[i];
      PyRef audit = i < AUDIT_RULE_TABLE.size()
                        ? PyRef::steal(Py_BuildValue("(s#s#)", AUDIT_RULE_TABLE[i].rule_id.data(),
                                                     static_cast<Py_ssize_t>(AUDIT_RULE_TABLE[i].rule_id.size()),
                                                     AUDIT_RULE_TABLE[i].violation.data(),
                                                     static_cast<Py_ssize_t>(AUDIT_RULE_TABLE[i].violation.size())))
                        : PyRef::borrow(Py_None);
      if (!audit) return {};
      PyRef item = PyRef::steal(Py_BuildValue(
          "(ns#s#s#s#O)", static_cast<Py_ssize_t>(i), row.rule_id.data(),
          static_cast<Py_ssize_t>(row.rule_id.size()), row.statutory_reference.data(),
          static_cast<Py_ssize_t>(row.statutory_reference.size()), row.title.data(),
          static_cast<Py_ssize_t>(row.title.size()), DETECTION_PATTERNS[i].data(),
          static_cast<Py_ssize_t>(DETECTION_PATTERNS[i].size()), audit.get()));
      if (!append(list.get(), std::move(item))) return {};
    }
    return list;
  });
}

// ---- file_kinds() -> {"extensions": [...], "names": [...], "prefixes": [...]}
// The kinds the product's scan reads by default (scan/file_kinds.h), for the
// tool that writes the pre-commit filter and the README's list.

template <class Table>
PyRef text_list(const Table& table) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (std::string_view entry : table)
    if (!append(list.get(), text(entry))) return {};
  return list;
}

PyObject* file_kinds(PyObject*, PyObject*) {
  return guarded([]() -> PyRef {
    PyRef extensions = text_list(SCANNED_EXTENSIONS);
    PyRef extra = text_list(PRODUCT_EXTRA_EXTENSIONS);
    PyRef names = text_list(PRODUCT_FILE_NAMES);
    PyRef prefixes = text_list(PRODUCT_NAME_PREFIXES);
    if (!extensions || !extra || !names || !prefixes) return {};
    return PyRef::steal(Py_BuildValue("{sOsOsOsO}", "engine_extensions", extensions.get(), "extensions",
                                      extra.get(), "names", names.get(), "prefixes", prefixes.get()));
  });
}

// ---- is_scanned_kind(name) -> bool -----------------------------------------

PyObject* is_scanned_kind(PyObject*, PyObject* name_obj) {
  return guarded([&]() -> PyRef {
    std::string_view name;
    if (!text_of(name_obj, "name", name)) return {};
    return PyRef::borrow(is_product_kind(name) ? Py_True : Py_False);
  });
}

// ---- check_patterns(patterns, thorough) -> [None | reason] ----------------
// The syntax and limit checks are cheap and always run; `thorough` also asks
// Vectorscan about each pattern (tens of microseconds each), which a rule
// set only needs when its compile failed or for `rules --check`.

// Which patterns keep the written-out size bound: all of them when `obj`
// is None, else those whose item of the sequence `obj` is false (the
// shipped packs' patterns are passed true).
bool read_unbounded(PyObject* obj, std::size_t count, std::vector<char>& bounded) {
  bounded.assign(count, 1);
  if (obj == nullptr || obj == Py_None) return true;
  Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) return false;
  if (static_cast<std::size_t>(size) != count) {
    PyErr_SetString(PyExc_ValueError, "unbounded must have one item per pattern");
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(obj, static_cast<Py_ssize_t>(i)));
    if (!item) return false;
    int truth = PyObject_IsTrue(item.get());
    if (truth < 0) return false;
    bounded[i] = truth ? 0 : 1;
  }
  return true;
}

PyObject* check_patterns(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject* patterns_obj;
    int thorough = 0;
    PyObject* unbounded_obj = nullptr;
    if (!PyArg_ParseTuple(args, "Op|O", &patterns_obj, &thorough, &unbounded_obj)) return {};
    std::vector<std::string> patterns;
    if (!texts_of(patterns_obj, "patterns", patterns)) return {};
    std::vector<char> bounded;
    if (!read_unbounded(unbounded_obj, patterns.size(), bounded)) return {};
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const std::string& pattern = patterns[i];
      auto translated = rules::translate_pattern(pattern, bounded[i] != 0);
      PyRef reason;
      if (!translated.ok()) {
        reason = text(translated.error().message);
      } else if (auto compiled = thorough ? rules::check_compiles(translated.value(), rules::rule_pattern_flags())
                                          : Result<Ok>(Ok{});
                 !compiled.ok()) {
        reason = text(compiled.error().message);
      } else {
        reason = PyRef::borrow(Py_None);
      }
      if (!append(list.get(), std::move(reason))) return {};
    }
    return list;
  });
}

// ---- compile_each(patterns) -> [None | reason] -----------------------------
// Each pattern compiled alone, as a rule set compiles it: a set's compile
// stops at its first refused pattern, and this names every one. Each takes
// well under a second within the limits; they are spread over the cores,
// without the lock.

PyObject* compile_each(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject* patterns_obj;
    PyObject* unbounded_obj = nullptr;
    if (!PyArg_ParseTuple(args, "O|O", &patterns_obj, &unbounded_obj)) return {};
    std::vector<std::string> patterns;
    if (!texts_of(patterns_obj, "patterns", patterns)) return {};
    std::vector<char> bounded;
    if (!read_unbounded(unbounded_obj, patterns.size(), bounded)) return {};
    std::vector<std::optional<std::string>> reasons(patterns.size());
    without_gil([&] {
      std::atomic<std::size_t> next{0};
      auto one = [&](std::size_t i) {
          auto translated = rules::translate_pattern(patterns[i], bounded[i] != 0);
          if (!translated.ok()) {
            reasons[i] = translated.error().message;
            return;
          }
          if (auto info = rules::check_compiles(translated.value(), rules::rule_pattern_flags()); !info.ok()) {
            reasons[i] = info.error().message;
            return;
          }
          auto db = PatternDatabase::compile({std::move(translated).value()}, {rules::rule_pattern_flags()},
                                             nullptr, CompileOptions{.ascii_form = true});
          if (!db.ok()) {
            std::string message = db.error().message;
            if (auto colon = message.find(": "); colon != std::string::npos) message = message.substr(colon + 2);
            reasons[i] = std::move(message);
          }
      };
      // A worker thread must not let an exception (out of memory) escape.
      auto work = [&] {
        for (std::size_t i; (i = next++) < patterns.size();) {
          try {
            one(i);
          } catch (...) {
            reasons[i] = "the compiler ran out of memory";
          }
        }
      };
      std::size_t count = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), patterns.size());
      std::vector<std::thread> threads;
      for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
      work();
      for (auto& thread : threads) thread.join();
      return 0;
    });
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (const auto& reason : reasons)
      if (!append(list.get(), reason ? text(*reason) : PyRef::borrow(Py_None))) return {};
    return list;
  });
}

// ---- compile(builtin_rows, patterns, cache_dir) ----------------------------
// -> (database, cache outcome, cache path) or raises ValueError((index, reason))

const char* outcome_name(rules::CacheOutcome o) {
  switch (o) {
    case rules::CacheOutcome::kLoaded: return "loaded";
    case rules::CacheOutcome::kCompiled: return "compiled";
    case rules::CacheOutcome::kRebuilt: return "rebuilt";
    case rules::CacheOutcome::kUnwritable: return "unwritable";
    case rules::CacheOutcome::kDisabled: break;
  }
  return "disabled";
}

PyObject* compile(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *rows_obj, *patterns_obj, *dir_obj;
    PyObject* unbounded_obj = nullptr;
    if (!PyArg_ParseTuple(args, "OOO|O", &rows_obj, &patterns_obj, &dir_obj, &unbounded_obj)) return {};
    std::vector<std::string> texts;
    std::vector<unsigned int> flags;
    // Built-in rows first, compiled as the engine compiles them.
    PyRef rows = PyRef::steal(PySequence_Fast(rows_obj, "builtin rows"));
    if (!rows) return {};
    for (Py_ssize_t i = 0, n = PySequence_Size(rows.get()); i < n; ++i) {
      PyRef item = PyRef::steal(PySequence_GetItem(rows.get(), i));
      if (!item) return {};
      long row = PyLong_AsLong(item.get());
      if (row == -1 && PyErr_Occurred()) return {};
      if (row < 0 || static_cast<std::size_t>(row) >= kPatternCount) {
        PyErr_SetString(PyExc_ValueError, "no such built-in row");
        return {};
      }
      texts.push_back(rewrite_pattern(DETECTION_PATTERNS[static_cast<std::size_t>(row)]));
      flags.push_back(builtin_pattern_flags());
    }
    std::size_t builtins = texts.size();
    std::vector<std::string> patterns;
    if (!texts_of(patterns_obj, "patterns", patterns)) return {};
    if (patterns.size() + builtins > rules::kMaxRules) {
      PyErr_Format(PyExc_ValueError, "more than %zu rules with patterns", rules::kMaxRules);
      return {};
    }
    std::vector<char> bounded;
    if (!read_unbounded(unbounded_obj, patterns.size(), bounded)) return {};
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      auto translated = rules::translate_pattern(patterns[i], bounded[i] != 0);
      if (!translated.ok()) {
        PyRef err = PyRef::steal(Py_BuildValue("(ns)", static_cast<Py_ssize_t>(i),
                                               translated.error().message.c_str()));
        if (err) PyErr_SetObject(PyExc_ValueError, err.get());
        return {};
      }
      texts.push_back(std::move(translated).value());
      flags.push_back(rules::rule_pattern_flags());
    }
    std::string_view dir;
    if (dir_obj != Py_None && !text_of(dir_obj, "cache_dir", dir)) return {};

    rules::CacheReport report;
    int failed = -1;
    std::string cache_dir(dir);
    // Compiling thousands of patterns takes seconds: without the lock.
    Result<Database> result = without_gil(
        [&] { return rules::load_or_compile(std::move(texts), std::move(flags), cache_dir, report, &failed); });
    if (!result.ok()) {
      Py_ssize_t index = failed >= 0 && static_cast<std::size_t>(failed) >= builtins
                             ? static_cast<Py_ssize_t>(static_cast<std::size_t>(failed) - builtins)
                             : -1;
      std::string message = result.error().message;
      // The compiler names the pattern by its position in the whole list.
      if (auto colon = message.find(": "); failed >= 0 && colon != std::string::npos)
        message = message.substr(colon + 2);
      PyRef err = PyRef::steal(Py_BuildValue("(ns)", index, message.c_str()));
      if (err) PyErr_SetObject(PyExc_ValueError, err.get());
      return {};
    }
    auto* holder = new Database(std::move(result).value());
    PyRef capsule = PyRef::steal(PyCapsule_New(holder, kDatabaseCapsule, free_database));
    if (!capsule) {
      delete holder;
      return {};
    }
    return PyRef::steal(Py_BuildValue("(Oss)", capsule.get(), outcome_name(report.outcome),
                                      report.path.c_str()));
  });
}

// ---- match(database, text) -> list of pattern indices ----------------------

PyObject* match(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *db_obj, *text_obj;
    if (!PyArg_ParseTuple(args, "OO", &db_obj, &text_obj)) return {};
    const Database* db = database_of(db_obj);
    if (db == nullptr) return {};
    std::string_view subject;
    if (!text_of(text_obj, "text", subject)) return {};
    scanner::RuleMatcher matcher(*db);
    // Large payloads are matched without the lock; small ones are cheaper
    // with it kept.
    scanner::RuleHits hits = subject.size() >= 64 * 1024 ? without_gil([&] { return matcher.match(subject); })
                                                         : matcher.match(subject);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (auto id : hits.ids)
      if (!append(list.get(), number(id))) return {};
    return list;
  });
}

// ---- gate_audit(database, confirmation, payload) ----------------------------
// -> [(rule index, normalisation, begin, end, span)], one per rule that hit,
// confirmed as a scan confirms; offsets are bytes of the UTF-8 text. The span
// is the payload's (or a decoded view's) text, unmasked: the caller masks it.
// `payload` is str, or bytes read in place and checked here (ValueError
// "Invalid UTF-8 payload: ...", the engine's words): decoding them to a str
// and encoding that back cost more than the match of a 1 KB payload.

// Payloads from this size on are matched without the interpreter lock
// (zelvar.scanner.INLINE_AUDIT_BYTES, the same size, sends them off the event
// loop). An audit of 8 KB takes about 80 us; releasing and taking back the
// lock did not show next to one of 16 KB (16,383 bytes with it held against
// 16,384 without: 170 us either way), but a small payload that let another
// thread in could wait for that thread's switch interval (5 ms) to get it back.
constexpr std::size_t kGateUnlockedBytes = 8 * 1024;

PyObject* gate_audit(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *db_obj, *confirmation_obj, *text_obj;
    if (!PyArg_ParseTuple(args, "OOO", &db_obj, &confirmation_obj, &text_obj)) return {};
    const Database* db = database_of(db_obj);
    if (db == nullptr) return {};
    std::shared_ptr<const scanner::LineConfirmation> confirmation;
    if (!confirmation_of(confirmation_obj, confirmation)) return {};
    std::string_view subject;
    if (PyBytes_Check(text_obj)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(text_obj, &data, &size) != 0) return {};
      subject = std::string_view(data, static_cast<std::size_t>(size));
      if (auto valid = validate_payload_utf8(subject); !valid.ok()) {
        PyErr_SetString(PyExc_ValueError, valid.error().message.c_str());
        return {};
      }
    } else if (!text_of(text_obj, "payload", subject)) {
      return {};
    }
    if (subject.size() >= (std::size_t{1} << 32)) {
      PyErr_SetString(PyExc_ValueError, "payload is 4 GiB or more");
      return {};
    }
    std::vector<GateHit> hits;
    if (*db) {
      // Large payloads are matched without the lock; small ones are cheaper
      // with it kept.
      auto run = [&] { return zelvar::gate_audit(**db, confirmation.get(), subject); };
      hits = subject.size() >= kGateUnlockedBytes ? without_gil(run) : run();
    }
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(hits.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const GateHit& h = hits[i];
      std::string_view how = view_name(h.view);
      PyObject* item = Py_BuildValue("(Is#IIs#)", h.rule, how.data(), static_cast<Py_ssize_t>(how.size()), h.begin,
                                     h.end, h.span.data(), static_cast<Py_ssize_t>(h.span.size()));
      if (item == nullptr) return {};
      if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) != 0) return {};
    }
    return list;
  });
}

// ---- risk(violations) -> (score, level) --------------------------------------
// The engine's risk of a verdict with this many violations, for the product
// gate's verdict in the engine's form.

PyObject* risk(PyObject*, PyObject* arg) {
  return guarded([&]() -> PyRef {
    unsigned long long count = PyLong_AsUnsignedLongLong(arg);
    if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return {};
    RiskAssessment assessed = compute_risk(count, 0, 0, 0);
    return PyRef::steal(Py_BuildValue("(ds#)", assessed.risk_score, assessed.risk_level.data(),
                                      static_cast<Py_ssize_t>(assessed.risk_level.size())));
  });
}

// ---- scan(database, roots, settings..., progress) --------------------------

bool read_globs(PyObject* obj, const char* what, std::vector<scanner::Glob>& out) {
  std::vector<std::string> texts;
  if (!texts_of(obj, what, texts)) return false;
  for (const auto& t : texts) out.push_back(scanner::Glob::parse(t));
  return true;
}

// (files scanned, lines scanned, files, skipped, hits). `files` lists only
// the files with something to show, in walk order: matched lines or bytes
// replaced, each as (root, relative path, replaced, its distinct sets of
// matched patterns, the relative path's bytes when it is not UTF-8, else
// None); `skipped` as (root, relative path, reason, bytes or None); its hit lines are kept natively for findings()
// (product/findings_section.h). A tuple per scanned file was made and read
// again for nothing for most of 20,000 files.
// The bytes of a name that is not valid UTF-8, or None.
PyRef raw_name(const std::string& raw) {
  if (raw.empty()) return PyRef::borrow(Py_None);
  return PyRef::steal(PyBytes_FromStringAndSize(raw.data(), static_cast<Py_ssize_t>(raw.size())));
}

PyRef outcome_object(scanner::ScanOutcome& outcome) {
  std::vector<scanner::ScannedFile>& shown = outcome.files;
  std::vector<PyRef> sets;
  PyRef hits = take_hits(shown, sets);
  PyRef files = PyRef::steal(PyList_New(0));
  PyRef skipped = PyRef::steal(PyList_New(0));
  if (!hits || !files || !skipped) return {};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const scanner::ScannedFile& f = shown[i];
    PyRef rel = text(f.relative);
    PyRef raw = raw_name(f.raw_relative);
    if (!rel || !raw) return {};
    if (!append(files.get(), PyRef::steal(Py_BuildValue("(nOOOO)", static_cast<Py_ssize_t>(f.root), rel.get(),
                                                         f.replaced ? Py_True : Py_False, sets[i].get(),
                                                         raw.get()))))
      return {};
  }
  for (const auto& s : outcome.skipped) {
    PyRef rel = text(s.relative);
    PyRef raw = raw_name(s.raw_relative);
    if (!rel || !raw) return {};
    if (!append(skipped.get(), PyRef::steal(Py_BuildValue("(nOsO)", static_cast<Py_ssize_t>(s.root), rel.get(),
                                                           s.reason.c_str(), raw.get()))))
      return {};
  }
  return PyRef::steal(Py_BuildValue("(KKOOO)", static_cast<unsigned long long>(outcome.files_scanned),
                                    static_cast<unsigned long long>(outcome.lines), files.get(), skipped.get(),
                                    hits.get()));
}

PyObject* scan(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *db_obj, *roots_obj, *kinds_obj, *include_obj, *exclude_obj, *dirs_obj, *progress;
    PyObject* confirmation_obj = Py_None;
    PyObject* only_obj = Py_None;
    int use_ignore = 1, skip_venvs = 1, threads = 0;
    unsigned long long max_bytes = 0;
    if (!PyArg_ParseTuple(args, "OOOOOOppKiO|OO", &db_obj, &roots_obj, &kinds_obj, &include_obj, &exclude_obj,
                          &dirs_obj, &use_ignore, &skip_venvs, &max_bytes, &threads, &progress, &confirmation_obj,
                          &only_obj))
      return {};
    std::shared_ptr<const scanner::LineConfirmation> confirmation;
    if (!confirmation_of(confirmation_obj, confirmation)) return {};
    const Database* db = database_of(db_obj);
    if (db == nullptr) return {};
    std::vector<std::string> roots;
    scanner::ScanSettings settings;
    settings.selection.excluded_dirs.clear();
    if (!texts_of(roots_obj, "roots", roots) || !texts_of(kinds_obj, "kinds", settings.selection.kinds) ||
        !read_globs(include_obj, "include", settings.selection.include) ||
        !read_globs(exclude_obj, "exclude", settings.selection.exclude) ||
        !texts_of(dirs_obj, "excluded_dirs", settings.selection.excluded_dirs))
      return {};
    if (only_obj != Py_None) {
      std::vector<std::string> only;
      if (!texts_of(only_obj, "only", only)) return {};
      settings.selection.list_only(only);
    }
    settings.selection.use_ignore_files = use_ignore != 0;
    settings.selection.skip_virtualenvs = skip_venvs != 0;
    settings.max_file_bytes = max_bytes;
    settings.threads = threads;
    if (progress != Py_None && !PyCallable_Check(progress)) {
      PyErr_SetString(PyExc_TypeError, "progress must be callable");
      return {};
    }

    scanner::RuleMatcher matcher(*db, std::move(confirmation));
    scanner::ScanControl control;
    scanner::ScanOutcome outcome;
    std::uint64_t reported_done = ~std::uint64_t{0}, reported_found = ~std::uint64_t{0};
    auto report = [&]() {
      if (progress == Py_None) return true;
      std::uint64_t done = control.done.load(), found = control.found.load();
      if (done == reported_done && found == reported_found) return true;
      reported_done = done;
      reported_found = found;
      PyRef r = PyRef::steal(PyObject_CallFunction(progress, "KK", static_cast<unsigned long long>(done),
                                                   static_cast<unsigned long long>(found)));
      return static_cast<bool>(r);
    };
    bool completed = run_releasing(
        [&] { outcome = scanner::run_rule_scan(roots, settings, matcher, control); },
        [&] { return PyErr_CheckSignals() == 0 && report(); },
        [&] { control.cancel.store(true); });
    if (!completed) return {};  // the exception of Ctrl-C or of the callback
    if (!report()) return {};
    return outcome_object(outcome);
  });
}

// ---- scan_history(database, git, revisions, staged_command, work_tree, settings..., progress, confirmation)
// -> (scan tuple as scan() returns it, files' blobs, skipped files' blobs, distinct blobs, commits read).
// Each blob of the two lists is (object id, first commit id, its author,
// its date, commits carrying it). ValueError with git's message when git fails.

PyRef blob_list(const scanner::HistoryOutcome& outcome, const std::vector<scanner::HistoryBlob>& blobs) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const scanner::HistoryBlob& b : blobs) {
    const HistoryCommit& c = outcome.log.commits[b.commit];
    // An author's name is text from others, in any encoding.
    const std::string author = lossy_utf8(c.author);
    if (!append(list.get(), PyRef::steal(Py_BuildValue("(ssssK)", outcome.log.blobs[b.blob].c_str(), c.id.c_str(),
                                                        author.c_str(), c.date.c_str(),
                                                        static_cast<unsigned long long>(b.carriers)))))
      return {};
  }
  return list;
}

PyObject* scan_history(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *db_obj, *git_obj, *revisions_obj, *staged_obj, *tree_obj, *kinds_obj, *include_obj, *exclude_obj,
        *dirs_obj, *progress;
    PyObject* confirmation_obj = Py_None;
    int use_ignore = 1, threads = 0;
    unsigned long long max_bytes = 0;
    if (!PyArg_ParseTuple(args, "OOOOOOOOOpKiO|O", &db_obj, &git_obj, &revisions_obj, &staged_obj, &tree_obj,
                          &kinds_obj, &include_obj, &exclude_obj, &dirs_obj, &use_ignore, &max_bytes, &threads,
                          &progress, &confirmation_obj))
      return {};
    std::shared_ptr<const scanner::LineConfirmation> confirmation;
    if (!confirmation_of(confirmation_obj, confirmation)) return {};
    const Database* db = database_of(db_obj);
    if (db == nullptr) return {};
    scanner::HistorySettings settings;
    std::string_view work_tree;
    scanner::FileSelection& selection = settings.scan.selection;
    selection.excluded_dirs.clear();
    if (!texts_of(git_obj, "git", settings.git) ||
        (revisions_obj != Py_None && !texts_of(revisions_obj, "revisions", settings.revisions)) ||
        (staged_obj != Py_None && !texts_of(staged_obj, "staged_command", settings.staged_command)) ||
        (tree_obj != Py_None && !text_of(tree_obj, "work_tree", work_tree)) ||
        !texts_of(kinds_obj, "kinds", selection.kinds) || !read_globs(include_obj, "include", selection.include) ||
        !read_globs(exclude_obj, "exclude", selection.exclude) ||
        !texts_of(dirs_obj, "excluded_dirs", selection.excluded_dirs))
      return {};
    settings.work_tree = work_tree;
    selection.use_ignore_files = use_ignore != 0;
    settings.scan.max_file_bytes = max_bytes;
    settings.scan.threads = threads;
    if (progress != Py_None && !PyCallable_Check(progress)) {
      PyErr_SetString(PyExc_TypeError, "progress must be callable");
      return {};
    }
    scanner::RuleMatcher matcher(*db, std::move(confirmation));
    scanner::ScanControl control;
    std::optional<Result<scanner::HistoryOutcome>> result;
    std::uint64_t reported_done = ~std::uint64_t{0};
    auto report = [&]() {
      if (progress == Py_None) return true;
      std::uint64_t done = control.done.load(), found = control.found.load();
      if (done == reported_done) return true;
      reported_done = done;
      PyRef r = PyRef::steal(PyObject_CallFunction(progress, "KK", static_cast<unsigned long long>(done),
                                                   static_cast<unsigned long long>(found)));
      return static_cast<bool>(r);
    };
    bool completed = run_releasing([&] { result.emplace(scanner::run_history_scan(settings, matcher, control)); },
                                   [&] { return PyErr_CheckSignals() == 0 && report(); },
                                   [&] { control.cancel.store(true); });
    if (!completed) return {};
    if (!result->ok()) {
      PyErr_SetString(PyExc_ValueError, result->error().message.c_str());
      return {};
    }
    if (!report()) return {};
    scanner::HistoryOutcome& outcome = result->value();
    PyRef scanned = outcome_object(outcome.scan);
    if (!scanned) return {};
    PyRef files = blob_list(outcome, outcome.files);
    PyRef skipped = blob_list(outcome, outcome.skipped);
    if (!files || !skipped) return {};
    return PyRef::steal(Py_BuildValue("(OOOKn)", scanned.get(), files.get(), skipped.get(),
                                      static_cast<unsigned long long>(outcome.blobs_seen),
                                      static_cast<Py_ssize_t>(outcome.log.commits.size())));
  });
}

// ---- path_matches(globs, path) -> bool -------------------------------------

PyObject* path_matches(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *globs_obj, *path_obj;
    if (!PyArg_ParseTuple(args, "OO", &globs_obj, &path_obj)) return {};
    std::vector<scanner::Glob> globs;
    std::string_view path;
    if (!read_globs(globs_obj, "globs", globs) || !text_of(path_obj, "path", path)) return {};
    return PyRef::borrow(scanner::any_matches_within(globs, path) ? Py_True : Py_False);
  });
}

// ---- paths_matching(globs, paths) -> [index] ---------------------------------
// The indices of the paths that lie within any of the globs, the globs read
// once: parsing them is most of a path_matches() call (about 50 us for the
// seventeen test-file globs), and a scan asks about each file with findings.

PyObject* paths_matching(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *globs_obj, *paths_obj;
    if (!PyArg_ParseTuple(args, "OO", &globs_obj, &paths_obj)) return {};
    std::vector<scanner::Glob> globs;
    std::vector<std::string> paths;
    if (!read_globs(globs_obj, "globs", globs) || !texts_of(paths_obj, "paths", paths)) return {};
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (scanner::any_matches_within(globs, paths[i]) && !append(list.get(), number(i))) return {};
    return list;
  });
}

// ---- cache_load(dir, kind, key) / cache_store(dir, kind, key, payload) ----
// Verified entries of the rule cache for the typed layer's own data (bytes
// in, bytes out); see rules/database_cache.h.

bool bytes_of(PyObject* obj, const char* what, std::string_view& out) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyBytes_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be bytes", what);
    return false;
  }
  if (PyBytes_AsStringAndSize(obj, &data, &size) != 0) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

PyObject* cache_load(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *dir_obj, *kind_obj, *key_obj;
    if (!PyArg_ParseTuple(args, "OOO", &dir_obj, &kind_obj, &key_obj)) return {};
    std::string_view dir, kind, key;
    if (!text_of(dir_obj, "dir", dir) || !text_of(kind_obj, "kind", kind) || !bytes_of(key_obj, "key", key))
      return {};
    std::optional<std::string> payload;
    payload = rules::load_entry(std::string(dir), kind, key);
    if (!payload) return PyRef::borrow(Py_None);
    return PyRef::steal(PyBytes_FromStringAndSize(payload->data(), static_cast<Py_ssize_t>(payload->size())));
  });
}

PyObject* cache_store(PyObject*, PyObject* args) {
  return guarded([&]() -> PyRef {
    PyObject *dir_obj, *kind_obj, *key_obj, *payload_obj;
    if (!PyArg_ParseTuple(args, "OOOO", &dir_obj, &kind_obj, &key_obj, &payload_obj)) return {};
    std::string_view dir, kind, key, payload;
    if (!text_of(dir_obj, "dir", dir) || !text_of(kind_obj, "kind", kind) || !bytes_of(key_obj, "key", key) ||
        !bytes_of(payload_obj, "payload", payload))
      return {};
    bool stored = rules::store_entry(std::string(dir), kind, key, std::string(payload));
    return PyRef::borrow(stored ? Py_True : Py_False);
  });
}

PyMethodDef kMethods[] = {
    {"cache_load", cache_load, METH_VARARGS, "The payload of a verified cache entry, or None."},
    {"cache_store", cache_store, METH_VARARGS, "Stores a cache entry; whether it was written."},
    {"path_matches", path_matches, METH_VARARGS, "Whether a relative path lies within any of the globs."},
    {"paths_matching", paths_matching, METH_VARARGS, "The indices of the paths that lie within any of the globs."},
    {"builtin_rows", builtin_rows, METH_NOARGS, "The built-in detection rows."},
    {"file_kinds", file_kinds, METH_NOARGS, "The kinds of file the scan reads by default."},
    {"is_scanned_kind", is_scanned_kind, METH_O, "Whether a file name is of a kind the scan reads by default."},
    {"check_patterns", check_patterns, METH_VARARGS, "Why each rule pattern cannot be used, or None."},
    {"compile_each", compile_each, METH_VARARGS, "Why each rule pattern, compiled alone, cannot be used, or None."},
    {"compile", compile, METH_VARARGS, "Compiles built-in rows and rule patterns into one database."},
    {"match", match, METH_VARARGS, "Indices of the patterns that match a text."},
    {"gate_audit", gate_audit, METH_VARARGS, "The rules that hit a payload or its normalised views, confirmed."},
    {"risk", risk, METH_O, "The engine's risk score and level for a number of violations."},
    {"scan", scan, METH_VARARGS, "Scans files and trees with a compiled database."},
    {"scan_history", scan_history, METH_VARARGS, "Scans each distinct blob of a git history once."},
    {"rule_files", rule_files, METH_O, "The rule files below a directory, in loading order."},
    {"read_rule_file", read_rule_file, METH_O, "One rule file's rules as written, or why it is rejected."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_scan_section(PyObject* module) {
  return PyModule_AddFunctions(module, kMethods) == 0;
}

}  // namespace zelvar::product
