#pragma once

#include <pybind11/pybind11.h>

//! Register the mesh file helpers: OBJ and OFF text, ASCII PLY bodies, binary PLY list records.
void bind_io_formats(pybind11::module_& m);
