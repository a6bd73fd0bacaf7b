// Python methods of the scan subsystem. The scans run entirely in the core
// while this thread keeps the interpreter lock; the Python objects are built
// here afterwards, on this thread, in walk order.
#include <array>
#include <cstdint>
#include <memory>

#include "common/microsec.h"
#include "lib/boundary.h"
#include "lib/methods.h"
#include "scan/detailed_scan.h"
#include "scan/scan_rule_table.h"
#include "scan/summary_scan.h"

namespace zelvar::py {
namespace {

// The keys of a finding dict, made once per call and shared by all of that
// call's findings: a scan can return many thousands of findings, and making
// and hashing seven fresh keys for each was a fifth of the time spent here.
struct FindingKeys {
  PyRef file = to_py("file");
  PyRef line = to_py("line");
  PyRef line_content = to_py("line_content");
  PyRef name = to_py("name");
  PyRef rule_ids = to_py("aggregated_rule_ids");
  PyRef references = to_py("statutory_references");
  PyRef severity = to_py("severity");

  bool ok() const {
    return file && line && line_content && name && rule_ids && references && severity;
  }
};

PyRef finding_dict(const FindingKeys& keys, const std::string& file_path,
                   const LineFinding& finding) {
  FindingLabels labels = describe_finding(finding.pattern_indices);
  DictBuilder d;
  d.set(keys.file.get(), to_py(file_path));
  d.set(keys.line.get(), to_py_u64(finding.line_number));
  d.set(keys.line_content.get(), to_py(finding.line_content));
  if (labels.has_name) d.set(keys.name.get(), to_py(labels.name));
  d.set(keys.rule_ids.get(), to_py(labels.rule_ids));
  d.set(keys.references.get(), to_py(labels.references));
  d.set(keys.severity.get(), to_py("error"));
  return d.finish();
}

}  // namespace

PyObject* scan_directory_detailed(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState& engine) -> PyRef {
    std::array<PyObject*, 1> a{};
    if (!match_args<1>(args, kwargs, "ZelvarEngine.scan_directory_detailed", {"dir_path"}, a))
      return {};
    std::string_view dir_path;
    if (!as_text(a[0], "dir_path", dir_path)) return {};
    std::shared_ptr<const DetectionPatternSet> set = engine.pattern_set;
    if (!set) throw InternalFault("engine has no detection pattern set");

    Stopwatch clock;
    std::vector<FileScanResult> records = run_detailed_scan(dir_path, *set);
    std::uint64_t lines = 0;
    for (const auto& r : records) lines += r.line_count;
    FindingKeys keys;
    if (!keys.ok()) return {};
    ListBuilder violations;
    std::int64_t total_violations = 0;
    for (const auto& r : records) {
      for (const auto& f : r.findings) {
        if (!violations.append(finding_dict(keys, r.file_path, f))) return {};
        ++total_violations;
      }
    }
    Micros latency = clock.elapsed_micros();

    DictBuilder d;
    d.set("total_files_scanned", to_py_u64(records.size()));
    d.set("total_lines_scanned", to_py_u64(lines));
    d.set("scan_latency_microsec", to_py_micros(latency));
    d.set("total_violations", to_py_i64(total_violations));
    d.set("violations", violations.finish());
    return d.finish();
  });
}

PyObject* scan_directory(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState&) -> PyRef {
    std::array<PyObject*, 1> a{};
    if (!match_args<1>(args, kwargs, "ZelvarEngine.scan_directory", {"dir_path"}, a)) return {};
    std::string_view dir_path;
    if (!as_text(a[0], "dir_path", dir_path)) return {};

    Stopwatch clock;
    ScanTotals totals = run_summary_scan(dir_path);
    Micros latency = clock.elapsed_micros();

    DictBuilder d;
    d.set("total_files_scanned", to_py_u64(totals.files));
    d.set("total_lines_scanned", to_py_u64(totals.lines));
    d.set("scan_latency_microsec", to_py_micros(latency));
    return d.finish();
  });
}

}  // namespace zelvar::py
