#include "product/sections.h"

namespace zelvar::product {

bool add_scan_section(PyObject* /*module*/) { return true; }

}  // namespace zelvar::product
