#include "bindings/views.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Zandrel::Bindings {

namespace {

struct Key {
    const Core::Mesh* mesh;
    std::int32_t index;
    ElementRef::Kind kind;

    bool operator==(const Key& other) const { return mesh == other.mesh && index == other.index && kind == other.kind; }
};

struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        const auto bits = reinterpret_cast<std::uintptr_t>(k.mesh) ^
                          (static_cast<std::uintptr_t>(static_cast<std::uint32_t>(k.index)) << 1) ^
                          static_cast<std::uintptr_t>(k.kind);
        return std::hash<std::uintptr_t>{}(bits * 0x9E3779B97F4A7C15ull);
    }
};

}  // namespace

// The element objects alive now, so that reading the same element twice while
// the first object lives gives the same object (and so the same field views).
// Entries are added when an object is made and removed when it is destroyed.
// Every access happens with the interpreter lock held.
struct ElementRegistry {
    static std::unordered_map<Key, ElementRef*, KeyHash>& map() {
        // Never destroyed: element objects may outlive static destruction at exit.
        static auto* live = new std::unordered_map<Key, ElementRef*, KeyHash>();
        return *live;
    }

    template <typename Ref>
    static py::object obtain(const py::object& mesh_object, Core::Mesh& mesh, ElementRef::Kind kind,
                             std::int32_t index) {
        auto& live = map();
        const Key key{&mesh, index, kind};
        auto found = live.find(key);
        if (found != live.end()) {
            return py::reinterpret_borrow<py::object>(
                Internals::object_of(static_cast<Ref*>(found->second), type_info_of<Ref>()));
        }
        // The Python object is made at once: a failure at any later point then
        // frees the element object with it, and nothing stays registered.
        auto* made = new Ref(mesh_object, &mesh, kind, index);
        py::object object = adopt(std::unique_ptr<Ref>(made)).object;
        live.emplace(key, made);  // on failure the object goes, and its destructor finds no entry
        return object;
    }

    static void forget(const ElementRef* element) noexcept {
        auto& live = map();
        auto found = live.find(Key{element->mesh_, element->index_, element->kind_});
        if (found != live.end() && found->second == element) {
            live.erase(found);
        }
    }
};

ElementRef::ElementRef(py::object mesh_object, Core::Mesh* mesh, Kind kind, std::int32_t index)
    : mesh_object_(std::move(mesh_object)), mesh_(mesh), index_(index), kind_(kind) {}

ElementRef::~ElementRef() { ElementRegistry::forget(this); }

void ElementRef::detach() noexcept {
    if (mesh_ == nullptr) {
        return;
    }
    ElementRegistry::forget(this);
    mesh_ = nullptr;
    // Last: releasing the mesh may free it, and with it more of the cycle.
    const py::object released = std::move(mesh_object_);
}

void ElementRef::throw_gone() const {
    const bool vertex = kind_ == Kind::vertex;
    if (mesh_ == nullptr) {
        throw py::index_error(std::string(vertex ? "vertex " : "face ") + std::to_string(index_) +
                              " no longer exists: its mesh was freed");
    }
    const std::size_t now = vertex ? mesh_->vertices.size() : mesh_->faces.size();
    const char* noun = vertex ? (now == 1 ? " vertex" : " vertices") : (now == 1 ? " face" : " faces");
    throw py::index_error(std::string(vertex ? "vertex " : "face ") + std::to_string(index_) +
                          " no longer exists: the mesh now has " + std::to_string(now) + noun);
}

namespace {

//! Where each Field lives: the kind of element it belongs to and a reader of it.
struct FieldEntry {
    Field field;
    ElementRef::Kind kind;
    Vec3& (*read)(const ElementRef& element);
};

template <auto Member, typename Element>
Vec3& read_member(const ElementRef& element) {
    return static_cast<const ElementRefOf<Element>&>(element).stored().*Member;
}

constexpr FieldEntry field_table[] = {
    {Field::position, ElementRef::Kind::vertex, read_member<&Core::Vertex::position, Core::Vertex>},
    {Field::normal, ElementRef::Kind::vertex, read_member<&Core::Vertex::normal, Core::Vertex>},
    {Field::uv, ElementRef::Kind::vertex, read_member<&Core::Vertex::uv, Core::Vertex>},
    {Field::face_normal, ElementRef::Kind::face, read_member<&Core::Face::normal, Core::Face>},
};

constexpr bool table_in_field_order() {
    for (std::size_t i = 0; i < std::size(field_table); ++i) {
        if (static_cast<std::size_t>(field_table[i].field) != i) {
            return false;
        }
    }
    return true;
}
static_assert(table_in_field_order(), "field_table lists every Field once, in declaration order");

}  // namespace

Vec3& ElementRef::field(Field field) const {
    const FieldEntry& entry = field_table[static_cast<std::size_t>(field)];
    if (entry.kind != kind_) {
        throw std::logic_error("a Vector3 field read from the wrong kind of mesh element");
    }
    return entry.read(*this);
}

template <typename Element>
py::object ElementRefOf<Element>::obtain(const py::object& mesh_object, Core::Mesh& mesh, std::int32_t index) {
    return ElementRegistry::obtain<ElementRefOf<Element>>(mesh_object, mesh, ElementList<Element>::kind, index);
}

template class ElementRefOf<Core::Vertex>;
template class ElementRefOf<Core::Face>;

Instance<Vector3Object> Vector3Object::view_of_constructed(ElementRef& element, Field field) {
    element.field(field);  // an element that is gone raises here already
    ViewSlot& slot = element.view_slot(field);
    if (slot.native != nullptr) {
        return Instance<Vector3Object>{py::reinterpret_borrow<py::object>(slot.object)};
    }
    // The element's own Python object: it is alive, since it is the caller's self.
    py::object parent = element.kind() == ElementRef::Kind::vertex
                            ? py::cast(static_cast<VertexRef*>(&element), py::return_value_policy::reference)
                            : py::cast(static_cast<FaceRef*>(&element), py::return_value_policy::reference);
    auto* made = new Vector3Object(std::move(parent), &element, field);
    Instance<Vector3Object> view = adopt(std::unique_ptr<Vector3Object>(made));
    slot = ViewSlot{made, view.object.ptr()};  // only once the object exists, so a failure leaves no stale slot
    return view;
}

Vector3Object::~Vector3Object() { detach(); }

void Vector3Object::detach() noexcept {
    if (element_ == nullptr) {
        return;
    }
    // The element is alive while parent_ holds it: release that last.
    ViewSlot& slot = element_->view_slot(field_);
    if (slot.native == this) {
        slot = ViewSlot{};
    }
    element_ = nullptr;
    detached_ = true;
    const py::object released = std::move(parent_);
}

void Vector3Object::throw_detached() {
    throw py::index_error("the vertex or face this Vector3 views no longer exists: its mesh was freed");
}

template <typename Ref>
int traverse_element(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (const Ref* element = native_of<Ref>(self)) {
        Py_VISIT(element->mesh_object());
    }
    return 0;
}

template <typename Ref>
int clear_element(PyObject* self) {
    if (Ref* element = native_of<Ref>(self)) {
        element->detach();
    }
    return 0;
}

template int traverse_element<VertexRef>(PyObject*, visitproc, void*);
template int traverse_element<FaceRef>(PyObject*, visitproc, void*);
template int clear_element<VertexRef>(PyObject*);
template int clear_element<FaceRef>(PyObject*);

int traverse_vector3(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (const Vector3Object* v = native_of<Vector3Object>(self)) {
        Py_VISIT(v->parent_object());
    }
    return 0;
}

int clear_vector3(PyObject* self) {
    if (Vector3Object* v = native_of<Vector3Object>(self)) {
        v->detach();
    }
    return 0;
}

}  // namespace Zandrel::Bindings
