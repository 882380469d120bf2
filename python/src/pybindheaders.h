#ifndef PYBINDHEADERS_H
#define PYBINDHEADERS_H

// Python's headers name a struct member "slots", which Qt defines as a
// keyword macro: include them with the macro put aside, in any order with
// Qt's headers.
#pragma push_macro("slots")
#undef slots
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#pragma pop_macro("slots")

#endif // PYBINDHEADERS_H
