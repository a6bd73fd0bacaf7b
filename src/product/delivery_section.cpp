#include "product/sections.h"

namespace zelvar::product {

bool add_delivery_section(PyObject* /*module*/) { return true; }

}  // namespace zelvar::product
