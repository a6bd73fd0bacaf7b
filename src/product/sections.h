// The parts of the product module zelvar._native. Each part adds its
// functions and types to the module in its own file; module.cpp calls them
// in this order. Each returns false with a Python exception set on failure.
#pragma once

#include "py/py_ref.h"

namespace zelvar::product {

bool add_scan_section(PyObject* module);      // scan_section.cpp: rules and the scanner
bool add_delivery_section(PyObject* module);  // delivery_section.cpp: journal delivery
bool add_confirm_section(PyObject* module);   // confirm_section.cpp: rule confirmation on its own
bool add_findings_section(PyObject* module);  // findings_section.cpp: a scan's Finding records
bool add_report_section(PyObject* module);    // report_section.cpp: report text of the findings
bool add_baseline_section(PyObject* module);  // baseline_section.cpp: baseline fingerprints
bool add_syntax_section(PyObject* module);    // syntax_section.cpp: what the syntax layer asks

}  // namespace zelvar::product
