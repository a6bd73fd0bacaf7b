#include "product/rule_files_native.h"

#include <algorithm>
#include <iterator>

#include "governance/rule_file.h"
#include "governance/rule_loader.h"
#include "governance/text_file.h"
#include "governance/yaml_fields.h"
#include "product/native_values.h"

namespace zelvar::product {
namespace {

// A node as plain data: scalars as str (an unquoted null as None),
// sequences as lists, mappings as dicts with text keys.
PyRef plain(const yaml::Document& doc, const yaml::Node& n, int depth) {
  if (depth > 64) {
    PyErr_SetString(PyExc_ValueError, "rule nested too deeply");
    return {};
  }
  if (n.kind == yaml::NodeKind::kScalar) {
    if (yaml::is_unquoted_null(n)) return PyRef::borrow(Py_None);
    return text(doc.text(n));
  }
  auto children = doc.children(n);
  if (n.kind == yaml::NodeKind::kSequence) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    for (auto c : children)
      if (!append(list.get(), plain(doc, doc.node(c), depth + 1))) return {};
    return list;
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const yaml::Node& key = doc.node(children[i]);
    if (key.kind != yaml::NodeKind::kScalar) continue;
    PyRef k = text(doc.text(key));
    PyRef v = plain(doc, doc.node(children[i + 1]), depth + 1);
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return {};
  }
  return dict;
}

// The lines of a mapping's keys.
PyRef key_lines(const yaml::Document& doc, const yaml::Node& n) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || n.kind != yaml::NodeKind::kMapping) return dict;
  auto children = doc.children(n);
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const yaml::Node& key = doc.node(children[i]);
    if (key.kind != yaml::NodeKind::kScalar) continue;
    PyRef k = text(doc.text(key));
    PyRef v = number(doc.line_of(key));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return {};
  }
  return dict;
}

// Whether every key of a rule mapping is one the engine reads: then the
// product has nothing more to check, and only the lines of the keys it may
// still report (severity, runtime_pattern) are passed.
bool engine_keys_only(const yaml::Document& doc, const yaml::Node& n) {
  static constexpr std::string_view kEngineKeys[] = {"id", "name", "category", "description",
                                                     "severity", "runtime_pattern", "primitives"};
  auto children = doc.children(n);
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const yaml::Node& key = doc.node(children[i]);
    if (key.kind != yaml::NodeKind::kScalar) return false;
    if (std::find(std::begin(kEngineKeys), std::end(kEngineKeys), doc.text(key)) == std::end(kEngineKeys))
      return false;
  }
  return true;
}

PyRef checked_key_lines(const yaml::Document& doc, const yaml::Node& n) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  auto children = doc.children(n);
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const yaml::Node& key = doc.node(children[i]);
    std::string_view k = doc.text(key);
    if (k != "runtime_pattern" && k != "severity") continue;
    PyRef name = text(k), v = number(doc.line_of(key));
    if (!name || !v || PyDict_SetItem(dict.get(), name.get(), v.get()) != 0) return {};
  }
  return dict;
}

PyRef optional_text(const std::optional<std::string>& s) {
  return s ? text(*s) : PyRef::borrow(Py_None);
}

PyRef fault_result(std::uint32_t line, std::string_view rule_id, std::string_view reason) {
  PyRef id = text(rule_id), why = text(reason);
  if (!id || !why) return {};
  return PyRef::steal(Py_BuildValue("{s:(IOO),s:[]}", "fault", line, id.get(), why.get(), "rules"));
}

}  // namespace

PyObject* rule_files(PyObject*, PyObject* dir_obj) {
  return guarded([&]() -> PyRef {
    std::string_view dir;
    if (!text_of(dir_obj, "dir", dir)) return {};
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return {};
    bool failed = false;
    if (dir.find('\0') == std::string_view::npos)
      for_each_rule_file(std::string(dir), [&](const std::string& path) {
        if (!failed && !append(list.get(), text(path))) failed = true;
      });
    return failed ? PyRef() : std::move(list);
  });
}

PyObject* read_rule_file(PyObject*, PyObject* path_obj) {
  return guarded([&]() -> PyRef {
    std::string_view path;
    if (!text_of(path_obj, "path", path)) return {};
    if (path.find('\0') != std::string_view::npos) return fault_result(0, "", "not a usable path");
    auto content = read_utf8_file(std::string(path).c_str());
    if (!content.ok()) return fault_result(0, "", "cannot be read: " + content.error().message);
    std::uint32_t error_line = 0;
    auto doc = yaml::read_document(content.value(), {}, &error_line);
    if (!doc.ok()) return fault_result(error_line, "", doc.error().message);
    const yaml::Document& d = doc.value();
    RuleFileFault fault;
    auto file = read_domain_file(d, &fault);
    if (!file) return fault_result(fault.line, fault.rule_id, fault.reason);

    // The engine read the file; the same items, in the same order, as data.
    const yaml::Node* rules_node = nullptr;
    auto entries = yaml::mapping_entries(d, d.root());
    for (std::size_t i = 0; entries && i + 1 < entries->size(); i += 2) {
      const yaml::Node& key = d.node((*entries)[i]);
      if (key.kind == yaml::NodeKind::kScalar && d.text(key) == "rules") rules_node = &d.node((*entries)[i + 1]);
    }
    PyRef rules = PyRef::steal(PyList_New(0));
    if (!rules) return {};
    auto items = rules_node ? yaml::sequence_items(d, *rules_node) : std::nullopt;
    for (std::size_t i = 0; items && i < items->size() && i < file->rules.size(); ++i) {
      const yaml::Node& item = d.node((*items)[i]);
      const ZelvarRuleDefinition& r = file->rules[i];
      PyRef engine = PyRef::steal(PyDict_New());
      if (!engine) return {};
      const std::pair<const char*, PyRef> fields[] = {
          {"id", text(r.id)},
          {"name", text(r.name)},
          {"severity", text(r.severity)},
          {"category", optional_text(r.category)},
          {"description", optional_text(r.description)},
          {"runtime_pattern", optional_text(r.runtime_pattern)},
      };
      for (const auto& [k, v] : fields)
        if (!v || PyDict_SetItemString(engine.get(), k, v.get()) != 0) return {};
      // raw is None when the rule holds engine keys only.
      bool engine_only = item.kind == yaml::NodeKind::kMapping && engine_keys_only(d, item);
      PyRef raw = engine_only ? PyRef::borrow(Py_None) : plain(d, item, 0);
      PyRef lines = engine_only ? checked_key_lines(d, item) : key_lines(d, item);
      if (!raw || !lines) return {};
      if (!append(rules.get(), PyRef::steal(Py_BuildValue("(IOOO)", d.line_of(item), engine.get(), raw.get(),
                                                           lines.get()))))
        return {};
    }
    PyRef ns = text(file->namespace_), version = text(file->version);
    if (!ns || !version) return {};
    return PyRef::steal(Py_BuildValue("{s:O,s:O,s:O,s:O}", "fault", Py_None, "rules", rules.get(), "namespace",
                                      ns.get(), "version", version.get()));
  });
}

}  // namespace zelvar::product
