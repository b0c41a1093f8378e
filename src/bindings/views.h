#pragma once

// Python objects that look into a mesh.
//
// A mesh keeps its vertices and faces in arrays that move when they grow and
// are released by clear(), so a Python object can never hold a pointer into
// them. Instead a Vertex or Face object holds its mesh and a position and finds
// the element again on every access; a Vector3 taken from one of their fields
// holds that element object and a field name and does the same. An access whose
// position no longer exists raises IndexError; nothing outside the arrays is
// ever touched.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "bindings/instances.h"
#include "core/mesh.h"

namespace Zandrel::Bindings {

namespace py = pybind11;
using Vec3 = Math::Vector3<float>;

class Vector3Object;

//! obj itself, provided it is a constructed object of this module.
// A Python object of these classes made by __new__ without __init__ gets raw,
// uninitialised storage from the binding library, and any access would read
// garbage. Such an object is never entered in the binding library's instance
// registry, so it is recognised by its address alone, without touching its
// memory, and refused with TypeError.
template <typename T>
T& constructed(T& obj) {
    static const py::detail::type_info* const info = py::detail::get_type_info(typeid(T));
    if (!py::detail::get_object_handle(&obj, info)) {
        throw py::type_error(std::string(py::detail::get_fully_qualified_tp_name(info->type)) +
                             " object was never initialised: its __init__ was not called");
    }
    return obj;
}
template <typename T>
const T& constructed(const T& obj) {
    return constructed(const_cast<T&>(obj));
}

enum class Field : std::uint8_t { position, normal, uv, face_normal };

//! The element at one position of a mesh's vertex or face list.
class ElementRef {
public:
    enum class Kind : std::uint8_t { vertex, face };

    ElementRef(const ElementRef&) = delete;
    ElementRef& operator=(const ElementRef&) = delete;

    //! The mesh; IndexError when the object was detached from it (see detach()).
    Core::Mesh& mesh() const {
        if (mesh_ == nullptr) {
            throw_gone();
        }
        return *mesh_;
    }
    std::int32_t index() const { return index_; }
    Kind kind() const { return kind_; }

    //! The slot remembering the live Vector3 view of field, so repeated reads give the same object.
    Vector3Object*& view_slot(Field field) { return views_[slot_of(field)]; }

    //! The field as it is stored now; IndexError when the element is gone.
    Vec3& field(Field field) const;

    //! Let go of the mesh, for the garbage collector breaking a reference cycle.
    // The object leaves the registry first, so a later read of the same
    // element makes a new object, and every later access raises IndexError.
    void detach() noexcept;

    //! The object that keeps the mesh alive (none once detached).
    PyObject* mesh_object() const noexcept { return mesh_object_.ptr(); }

protected:
    ElementRef(py::object mesh_object, Core::Mesh* mesh, Kind kind, std::int32_t index);
    ~ElementRef();

    [[noreturn]] void throw_gone() const;

private:
    static int slot_of(Field field) { return field == Field::face_normal ? 0 : static_cast<int>(field); }

    py::object mesh_object_;  // keeps the mesh alive while this object exists
    Core::Mesh* mesh_;        // null once detached
    std::int32_t index_;
    Kind kind_;
    Vector3Object* views_[3] = {nullptr, nullptr, nullptr};

    friend struct ElementRegistry;
};

//! What a Python Vertex holds.
class VertexRef final : public ElementRef {
public:
    //! The live object for vertex index of mesh, made if none exists.
    static py::object obtain(const py::object& mesh_object, Core::Mesh& mesh, std::int32_t index);
    ~VertexRef() = default;

    Core::Vertex& get() const {
        constructed(*this);
        auto& list = mesh().vertices;
        if (static_cast<std::size_t>(index()) >= list.size()) {
            throw_gone();
        }
        return list[static_cast<std::size_t>(index())];
    }

private:
    using ElementRef::ElementRef;
};

//! What a Python Face holds.
class FaceRef final : public ElementRef {
public:
    static py::object obtain(const py::object& mesh_object, Core::Mesh& mesh, std::int32_t index);
    ~FaceRef() = default;

    Core::Face& get() const {
        constructed(*this);
        auto& list = mesh().faces;
        if (static_cast<std::size_t>(index()) >= list.size()) {
            throw_gone();
        }
        return list[static_cast<std::size_t>(index())];
    }

private:
    using ElementRef::ElementRef;
};

//! What a Python Vector3 holds: its own value, or a view of one field of a mesh element.
class Vector3Object {
public:
    Vector3Object(float x, float y, float z) : value_{x, y, z} {}
    explicit Vector3Object(const Vec3& value) : value_(value) {}
    //! Only owners are ever moved (results returned by value); the result is an owner.
    Vector3Object(Vector3Object&& other) noexcept : value_(other.value_) {}
    Vector3Object(const Vector3Object&) = delete;
    Vector3Object& operator=(const Vector3Object&) = delete;
    Vector3Object& operator=(Vector3Object&&) = delete;
    ~Vector3Object();

    //! The live view of field of element, reused while one exists.
    static Instance<Vector3Object> view_of(ElementRef& element, Field field);

    //! The vector this object stands for, read or written in place.
    Vec3& get() {
        constructed(*this);
        if (element_ != nullptr) {
            return element_->field(field_);
        }
        if (detached_) {
            throw_detached();
        }
        return value_;
    }
    //! A copy of the current value; arguments are read once, through this.
    Vec3 value() const { return const_cast<Vector3Object*>(this)->get(); }

    //! Let go of the element of a view, for the garbage collector breaking a
    //! reference cycle; every later access raises IndexError.
    void detach() noexcept;

    //! The element object a view keeps alive (none for an owner).
    PyObject* parent_object() const noexcept { return parent_.ptr(); }

private:
    [[noreturn]] static void throw_detached();

    Vector3Object(py::object parent, ElementRef* element, Field field)
        : value_{0.0f, 0.0f, 0.0f}, element_(element), field_(field), parent_(std::move(parent)) {}

    Vec3 value_;
    ElementRef* element_ = nullptr;  // set for views; kept alive by parent_
    Field field_ = Field::position;
    bool detached_ = false;
    py::object parent_;
};

// The garbage collector's slots of the view classes: an element object holds
// its mesh and a field view holds its element, so a view stored on the mesh
// (an attribute of a Mesh subclass) closes a cycle that only the collector
// can free.
template <typename Ref>
int traverse_element(PyObject* self, visitproc visit, void* arg);
template <typename Ref>
int clear_element(PyObject* self);
int traverse_vector3(PyObject* self, visitproc visit, void* arg);
int clear_vector3(PyObject* self);

}  // namespace Zandrel::Bindings
