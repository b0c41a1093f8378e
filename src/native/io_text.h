#pragma once

#include <pybind11/pybind11.h>

//! Register the text mesh format readers and writers (OBJ, OFF, ASCII PLY bodies).
void bind_io_text(pybind11::module_& m);
