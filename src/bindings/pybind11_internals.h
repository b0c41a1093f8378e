#pragma once

// The only place that reaches into the binding library's internals
// (pybind11::detail). They are not public API and may change between
// releases; what is used here was read against pybind11 2.13.6 and holds for
// the 2.13 series: the instance registry (get_type_info, get_object_handle),
// an instance's value-and-holder slots (allocate_layout, get_value_and_holder,
// type_info::init_instance, the holder and registered flags), the instance
// destructor (pybind11_object_dealloc), constructors taking value_and_holder
// (is_new_style_constructor), and a caster that replaces type_caster_base's
// load_value the way the library's own holder casters do (load_impl<ThisT>). A build against another series stops here,
// so that these functions are checked against it before anything else compiles.
//
// Header only and free of this module's types, so that the zandrel package's
// native module uses the same calls without linking the core's bindings.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

static_assert(PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR == 13,
              "pybind11_internals.h relies on pybind11 2.13 internals; check each function against this version");

namespace Zandrel::Bindings::Internals {

namespace py = pybind11;

using TypeInfo = py::detail::type_info;
using Instance = py::detail::instance;
using ValueAndHolder = py::detail::value_and_holder;
using NewStyleConstructor = py::detail::is_new_style_constructor;

//! The registration of C++ type T; an error when it is not registered.
template <typename T>
const TypeInfo* type_info_of() {
    static const TypeInfo* const info = py::detail::get_type_info(typeid(T), true);
    return info;
}

//! Whether C++ type T is registered, in this module or another one sharing the registry.
template <typename T>
bool registered() {
    return py::detail::get_type_info(typeid(T)) != nullptr;
}

//! The live Python object whose value is native, or nullptr when none is registered for it.
// The registry is searched by address alone: native's memory is not read.
inline PyObject* object_of(const void* native, const TypeInfo* info) {
    return py::detail::get_object_handle(native, info).ptr();
}

//! Whether this module alone keeps track of the objects of class T; specialised to true for such classes.
// Their objects are loaded by a CheckedCaster (see below) and never entered in
// the binding library's instance registry: the module finds them again through
// tables of its own, and leaving the registry out saves a hash-table insert and
// erase per object on the paths that make an object for every element of a
// mesh. Such a class's objects are made only through own_unlisted, and the
// class is set up with unlisted_dealloc (see instances.h).
template <typename T>
struct self_managed : std::false_type {};

//! Where a CheckedCaster points a T& to an object that was never initialised.
// Raw storage that never holds a T: only its address is ever used.
template <typename T>
T* never_initialised() {
    alignas(T) static unsigned char storage[sizeof(T)];
    return reinterpret_cast<T*>(storage);
}

//! obj itself, provided it is a constructed object of a registered class.
// A Python object made by __new__ without __init__ has no value. The binding
// library's own caster would hand a method raw, uninitialised storage for it
// as if it held one, and any access would read garbage; such an object is
// refused with TypeError instead. For a self-managed class, loaded by a
// CheckedCaster, the caster already pointed obj at never_initialised<T>(), so
// the address says it. For any other class, the object is looked up in the binding library's
// instance registry, where it was never entered: also by address alone,
// without touching its memory.
template <typename T>
T& constructed(T& obj) {
    const bool refused = [&] {
        if constexpr (self_managed<std::remove_const_t<T>>::value) {
            return &obj == never_initialised<std::remove_const_t<T>>();
        } else {
            return object_of(&obj, type_info_of<std::remove_const_t<T>>()) == nullptr;
        }
    }();
    if (refused) {
        throw py::type_error(
            std::string(py::detail::get_fully_qualified_tp_name(type_info_of<std::remove_const_t<T>>()->type)) +
            " object was never initialised: its __init__ was not called");
    }
    return obj;
}

//! The caster of a class whose methods check constructed() without a registry search.
// Specialise pybind11::detail::type_caster<T> to derive from it, and
// self_managed<T> to true, before anything converts a T.
template <typename T>
class CheckedCaster : public py::detail::type_caster_base<T> {
public:
    bool load(py::handle src, bool convert) { return this->template load_impl<CheckedCaster>(src, convert); }

    // Called by load_impl for an object of T's class (or a Python subclass).
    void load_value(ValueAndHolder&& v_h) {
        if (!v_h.holder_constructed()) {
            this->value = never_initialised<T>();
            return;
        }
        py::detail::type_caster_base<T>::load_value(std::move(v_h));
    }
};

//! The value-and-holder slots of self for a class of the simple layout (a
//! class with one registered base); nullptr slots when self has none yet.
inline ValueAndHolder slots_of(PyObject* self, const TypeInfo* info, bool throw_if_missing = true) {
    return reinterpret_cast<Instance*>(self)->get_value_and_holder(info, throw_if_missing);
}

//! A new, empty Python object of info's exact class, with its slots laid out.
inline py::object allocate(const TypeInfo* info) {
    PyTypeObject* type = info->type;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        throw py::error_already_set();
    }
    auto object = py::reinterpret_steal<py::object>(self);
    reinterpret_cast<Instance*>(self)->allocate_layout();
    return object;
}

//! Enter the value already in v_h's slot in the registry and make its holder (a unique_ptr owning it).
inline void register_value(const ValueAndHolder& v_h) { v_h.type->init_instance(v_h.inst, nullptr); }

//! Make the holder of the value of type T already in v_h's slot (a unique_ptr
//! owning it) and mark the object registered, without a registry entry.
// The flag is what the library's __init__ checks to ignore a second call
// before converting its arguments, so a self-managed object answers that call
// exactly as a registered one does. Nothing here can fail.
template <typename T>
void own_unlisted(ValueAndHolder& v_h) noexcept {
    new (std::addressof(v_h.holder<std::unique_ptr<T>>())) std::unique_ptr<T>(v_h.value_ptr<T>());
    v_h.set_holder_constructed();
    v_h.set_instance_registered();
}

//! The instance destructor of a self-managed class.
// The library's own destructor removes an object marked registered from the
// registry, and stops the process when it finds no entry; the mark of an
// unlisted object is taken back first.
inline void unlisted_dealloc(PyObject* self) {
    for (ValueAndHolder v_h : py::detail::values_and_holders(reinterpret_cast<Instance*>(self))) {
        v_h.set_instance_registered(false);
    }
    py::detail::pybind11_object_dealloc(self);
}

}  // namespace Zandrel::Bindings::Internals
