#pragma once

// Making the Python objects of this module's classes, safely under memory
// pressure and against Python code that runs while arguments are converted.
//
// The binding library's own paths for these have gaps that only show when
// something fails: a new object whose Python allocation fails is used anyway
// (a crash), and a value made for Python is leaked when registering it fails.
// Constructors (define_init) and every object made on the C++ side (adopt)
// therefore go through the functions here, which check each step and leave
// nothing behind when one fails. (The empty object a Python call of a class
// starts from is still the library's own: replacing its tp_new would add a
// __new__ to every class's namespace.)

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "bindings/pybind11_internals.h"

namespace Zandrel::Bindings {

namespace py = pybind11;

//! A new reference to a Python object of class T, as a function result.
// Signatures show it as T's Python class, like a T returned by value.
template <typename T>
struct Instance {
    py::object object;
};

using Internals::type_info_of;

//! A new Python object of class T that owns made. When any step fails, made
//! is destroyed, nothing stays registered, and the error propagates (a failed
//! Python allocation as MemoryError). An object of a self-managed class is
//! left out of the registry (see Internals::self_managed).
template <typename T>
Instance<T> adopt(std::unique_ptr<T> made) {
    const Internals::TypeInfo* info = type_info_of<T>();
    // The class's exact type: its layout is the simple one, set up in place.
    py::object object = Internals::allocate(info);
    Internals::ValueAndHolder v_h = Internals::slots_of(object.ptr(), info);
    v_h.value_ptr() = made.get();
    if constexpr (Internals::self_managed<T>::value) {
        Internals::own_unlisted<T>(v_h);
        made.release();
        return Instance<T>{std::move(object)};
    }
    try {
        Internals::register_value(v_h);  // registers the object, then makes its holder
    } catch (...) {
        // Registration failed and no holder exists: the object is an empty
        // shell again, and made is freed by its unique_ptr.
        v_h.value_ptr() = nullptr;
        throw;
    }
    made.release();  // now owned by the object's holder
    return Instance<T>{std::move(object)};
}

//! Define T's __init__, taking Args, for a class whose objects are made from Python.
// The binding library checks that the object is not initialised yet before it
// converts the arguments, and converting an argument can run Python code (an
// __index__ or __float__, a finaliser) that initialises the same object first.
// The check is therefore repeated once the arguments are converted: the first
// initialisation to finish stands, and a later one changes nothing, exactly as
// when __init__ is simply called a second time.
template <typename T, typename... Args, typename Class>
void define_init(Class& cls) {
    cls.def(
        "__init__",
        [](Internals::ValueAndHolder& v_h, Args... args) {
            if (v_h.instance_registered()) {
                return;
            }
            auto made = std::make_unique<T>(std::forward<Args>(args)...);
            v_h.value_ptr() = made.get();
            if constexpr (Internals::self_managed<T>::value) {
                Internals::own_unlisted<T>(v_h);
                made.release();
                return;
            }
            try {
                Internals::register_value(v_h);
            } catch (...) {
                v_h.value_ptr() = nullptr;
                throw;
            }
            made.release();
        },
        Internals::NewStyleConstructor());
}

//! The native value behind a Python object of class T, or nullptr when it has none.
// For the garbage collector's slots, which must neither fail nor throw.
template <typename T>
T* native_of(PyObject* self) noexcept {
    try {
        const Internals::ValueAndHolder v_h = Internals::slots_of(self, type_info_of<T>(), false);
        if (v_h.vh == nullptr || !v_h.holder_constructed()) {
            return nullptr;
        }
        return v_h.value_ptr<T>();
    } catch (...) {
        return nullptr;
    }
}

//! The type setup of a self-managed class (see Internals::self_managed), which
//! also takes part in garbage collection.
inline py::custom_type_setup self_managed_collected(traverseproc traverse, inquiry clear) {
    return py::custom_type_setup([traverse, clear](PyHeapTypeObject* heap_type) {
        PyTypeObject* type = &heap_type->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = traverse;
        type->tp_clear = clear;
        type->tp_dealloc = Internals::unlisted_dealloc;
    });
}

}  // namespace Zandrel::Bindings

namespace pybind11::detail {

template <typename T>
struct type_caster<Zandrel::Bindings::Instance<T>> {
    static constexpr auto name = make_caster<T>::name;

    static handle cast(const Zandrel::Bindings::Instance<T>& src, return_value_policy, handle) {
        return src.object.inc_ref();
    }
};

}  // namespace pybind11::detail
