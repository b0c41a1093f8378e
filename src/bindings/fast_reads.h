#pragma once

// Reading a field (p.x, v.position) is the innermost step of every Python loop
// over a mesh's elements. Through its property, each read takes the binding
// library's whole call path (the function record, an argument vector, the
// caster of self, keeping temporaries alive), about twice the work of the read
// itself. The classes' attribute lookup therefore answers the names of their
// field reads itself: for an object of exactly the class, while the class's
// property of that name is still the one defined here, it calls the same
// getter the property calls and converts the result the same way. Any other
// lookup (other names, objects of subclasses, a property replaced or deleted)
// is the generic one, so what Python sees is the same either way.

#include <pybind11/pybind11.h>

#include <cstddef>

#include "bindings/pybind11_internals.h"

namespace Zandrel::Bindings {

namespace py = pybind11;

//! One field read answered by the attribute lookup of a class.
struct FastRead {
    PyObject* name = nullptr;  // interned, as the names in compiled code are
    PyObject* property = nullptr;  // the class's property, held so its address stays its own
    PyObject* (*read)(PyObject* self) = nullptr;  // a new reference, or nullptr with the error set
};

//! The field reads of class T.
template <typename T>
struct FastReads {
    static constexpr std::size_t most = 4;
    static inline PyTypeObject* type = nullptr;
    static inline FastRead reads[most];
    static inline std::size_t count = 0;
};

//! Get(self) for the Python object self of exactly T's class, converted as the
//! binding library converts a getter's result, errors raised as it raises them.
template <typename T, auto Get>
PyObject* read_field(PyObject* self) noexcept {
    try {
        // What the caster of self gives the property's getter: the value, or
        // the stand-in that makes constructed() refuse an object never initialised.
        const Internals::ValueAndHolder v_h = Internals::slots_of(self, Internals::type_info_of<T>());
        T& object = v_h.holder_constructed() ? *v_h.template value_ptr<T>() : *Internals::never_initialised<T>();
        using Result = decltype(Get(object));
        return py::detail::make_caster<Result>::cast(Get(object), py::return_value_policy::automatic, py::handle())
            .ptr();
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

template <typename T>
PyObject* fast_getattro(PyObject* self, PyObject* name) {
    if (Py_TYPE(self) == FastReads<T>::type) {
        for (std::size_t i = 0; i < FastReads<T>::count; ++i) {
            const FastRead& entry = FastReads<T>::reads[i];
            if (entry.name == name) {
                if (_PyType_Lookup(Py_TYPE(self), name) == entry.property) {
                    return entry.read(self);
                }
                break;
            }
        }
    }
    return PyObject_GenericGetAttr(self, name);
}

//! Answer reads of the property name of cls, defined with Get as its getter, in the class's attribute lookup.
template <auto Get, typename T>
void answer_reads(py::class_<T>& cls, const char* name) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (FastReads<T>::count == FastReads<T>::most) {
        py::pybind11_fail("too many fast field reads for one class");
    }
    py::object interned = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(name));
    if (!interned) {
        throw py::error_already_set();
    }
    PyObject* property = _PyType_Lookup(type, interned.ptr());
    if (property == nullptr) {
        py::pybind11_fail("a fast field read names no property of its class");
    }
    Py_INCREF(property);
    FastReads<T>::type = type;
    FastReads<T>::reads[FastReads<T>::count++] = FastRead{interned.release().ptr(), property, read_field<T, Get>};
    type->tp_getattro = fast_getattro<T>;
    PyType_Modified(type);
}

}  // namespace Zandrel::Bindings
