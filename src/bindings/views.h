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

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "bindings/instances.h"
#include "core/mesh.h"

namespace Zandrel::Bindings {

namespace py = pybind11;
using Vec3 = Math::Vector3<float>;

class Vector3Object;
template <typename Element>
class ElementRefOf;
struct ElementTable;

// Methods of these classes run on every field read, and reading a mesh's
// element list makes an object per element: their never-initialised check is
// an address comparison (see the casters at the end of this file), and their
// objects are found again through the tables in views.cpp, not the binding
// library's registry.
template <>
struct Internals::self_managed<Vector3Object> : std::true_type {};
template <typename Element>
struct Internals::self_managed<ElementRefOf<Element>> : std::true_type {};

using Internals::constructed;

//! A Vector3 field of a vertex or face; the table in views.cpp says which element and member each names.
enum class Field : std::uint8_t { position, normal, uv, face_normal };

//! The Python object of a Vector3 view remembered by its element, and its native value.
struct ViewSlot {
    Vector3Object* native = nullptr;
    PyObject* object = nullptr;  // borrowed: valid while native is set (the view clears the slot as it goes)
};

//! What the Python Vertex and Face objects share: a position in one of a mesh's element lists.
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
    ViewSlot& view_slot(Field field) { return views_[static_cast<std::size_t>(field)]; }

    //! The field as it is stored now; IndexError when the element is gone.
    // For an object known to be constructed (see ElementRefOf::get()).
    Vec3& field(Field field) const;

    //! Let go of the mesh, for the garbage collector breaking a reference cycle.
    // The object leaves the registry first, so a later read of the same
    // element makes a new object, and every later access raises IndexError.
    void detach() noexcept;

    //! The object that keeps the mesh alive (none once detached).
    PyObject* mesh_object() const noexcept { return mesh_object_.ptr(); }

    //! The Python object that owns this element object.
    // Set as soon as that object exists; a constructed element always has it.
    PyObject* self_object() const noexcept { return self_; }

protected:
    ElementRef(py::object mesh_object, Core::Mesh* mesh, Kind kind, std::int32_t index);
    ~ElementRef();

    [[noreturn]] void throw_gone() const;

private:
    py::object mesh_object_;  // keeps the mesh alive while this object exists
    Core::Mesh* mesh_;  // null once detached
    PyObject* self_ = nullptr;  // borrowed: the object owns this one
    ElementTable* table_ = nullptr;  // where this object is listed; null once it is not (see views.cpp)
    std::int32_t index_;
    Kind kind_;
    ViewSlot views_[4];  // by Field; a vertex uses the first three, a face the last

    friend struct ElementRegistry;
};

//! The element list of a mesh that holds Element, and its kind.
template <typename Element>
struct ElementList;
template <>
struct ElementList<Core::Vertex> {
    static constexpr ElementRef::Kind kind = ElementRef::Kind::vertex;
    static auto& of(Core::Mesh& mesh) { return mesh.vertices; }
};
template <>
struct ElementList<Core::Face> {
    static constexpr ElementRef::Kind kind = ElementRef::Kind::face;
    static auto& of(Core::Mesh& mesh) { return mesh.faces; }
};

//! What a Python Vertex (Element = Core::Vertex) or Face (Core::Face) holds.
template <typename Element>
class ElementRefOf final : public ElementRef {
public:
    //! A new list of the live objects of the first count elements of mesh,
    //! each made if none exists; mesh_object is the mesh's Python object.
    // Each object goes into the list as soon as it is made, so when memory runs
    // out part-way the list, and with it every object made so far, is freed and
    // nothing keeps the mesh alive.
    static py::list all(const py::object& mesh_object, Core::Mesh& mesh, std::size_t count);
    ~ElementRefOf() = default;

    //! The element as stored now, for a Python self: TypeError when the object
    //! was never initialised, IndexError when the element is gone.
    Element& get() const {
        constructed(*this);
        return stored();
    }

    //! The element as stored now, for an object known to be constructed; IndexError when it is gone.
    Element& stored() const {
        auto& list = ElementList<Element>::of(mesh());
        if (static_cast<std::size_t>(index()) >= list.size()) {
            throw_gone();
        }
        return list[static_cast<std::size_t>(index())];
    }

private:
    using ElementRef::ElementRef;
};

using VertexRef = ElementRefOf<Core::Vertex>;
using FaceRef = ElementRefOf<Core::Face>;

//! What a Python Vector3 holds: its own value, or a view of one field of a mesh element.
class Vector3Object {
public:
    Vector3Object(float x, float y, float z) : value_{x, y, z} {}
    explicit Vector3Object(const Vec3& value) : value_(value) {}
    //! The result is an owner of other's current value. Only owners are moved
    //! today (results returned by value); a view would be read through its
    //! element rather than give its own unused storage.
    Vector3Object(Vector3Object&& other) : value_(other.current()) {}
    Vector3Object(const Vector3Object&) = delete;
    Vector3Object& operator=(const Vector3Object&) = delete;
    Vector3Object& operator=(Vector3Object&&) = delete;
    ~Vector3Object();

    //! The live view of field of element (a Python self), reused while one exists.
    template <typename Element>
    static Instance<Vector3Object> view_of(ElementRefOf<Element>& element, Field field) {
        return view_of_constructed(constructed(element), field);
    }

    //! The vector this object stands for, read or written in place.
    Vec3& get() {
        constructed(*this);
        return current();
    }
    //! A copy of the current value; arguments are read once, through this.
    Vec3 value() const { return const_cast<Vector3Object*>(this)->get(); }

    //! Let go of the element of a view, for the garbage collector breaking a
    //! reference cycle; every later access raises IndexError.
    void detach() noexcept;

    //! The element object a view keeps alive (none for an owner).
    PyObject* parent_object() const noexcept { return parent_.ptr(); }

private:
    static Instance<Vector3Object> view_of_constructed(ElementRef& element, Field field);
    [[noreturn]] static void throw_detached();

    //! The value of an object known to be constructed.
    Vec3& current() {
        if (element_ != nullptr) {
            return element_->field(field_);
        }
        if (detached_) {
            throw_detached();
        }
        return value_;
    }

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

namespace pybind11::detail {

template <typename Element>
class type_caster<Zandrel::Bindings::ElementRefOf<Element>>
    : public Zandrel::Bindings::Internals::CheckedCaster<Zandrel::Bindings::ElementRefOf<Element>> {};

template <>
class type_caster<Zandrel::Bindings::Vector3Object>
    : public Zandrel::Bindings::Internals::CheckedCaster<Zandrel::Bindings::Vector3Object> {};

}  // namespace pybind11::detail
