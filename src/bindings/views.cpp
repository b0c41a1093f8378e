#include "bindings/views.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zandrel::Bindings {

namespace {

// Positions are grouped in pages of this many: a table holds memory only for
// the pages that have live objects.
constexpr std::size_t page_bits = 9;
constexpr std::size_t page_size = std::size_t{1} << page_bits;

struct ElementPage {
    ElementRef* slots[page_size] = {};
    std::size_t live = 0;
};

struct TableKey {
    const Core::Mesh* mesh;
    ElementRef::Kind kind;

    bool operator==(const TableKey& other) const { return mesh == other.mesh && kind == other.kind; }
};

struct TableKeyHash {
    std::size_t operator()(const TableKey& k) const noexcept {
        return std::hash<const void*>{}(k.mesh) ^ static_cast<std::size_t>(k.kind);
    }
};

}  // namespace

// The live element objects of one kind of one mesh, by position, so that
// reading the same element twice while the first object lives gives the same
// object (and so the same field views). Finding an object is two array reads,
// whatever the size of the mesh; a page is made when a position in it first
// gets an object and freed when its last object goes. A table exists while it
// lists an object or a read of the mesh's elements is using it.
struct ElementTable {
    TableKey key;
    std::vector<std::unique_ptr<ElementPage>> pages;
    std::size_t live = 0;  // objects listed
    std::size_t users = 0;  // reads in progress
};

// Every access happens with the interpreter lock held.
struct ElementRegistry {
    static std::unordered_map<TableKey, ElementTable*, TableKeyHash>& tables() {
        // Never destroyed: element objects may outlive static destruction at exit.
        static auto* tables = new std::unordered_map<TableKey, ElementTable*, TableKeyHash>();
        return *tables;
    }

    //! The table of one kind of elements of a mesh, made if there is none, held while this lives.
    class Use {
    public:
        Use(const Core::Mesh& mesh, ElementRef::Kind kind) : table_(find_or_make(TableKey{&mesh, kind})) {
            ++table_.users;
        }
        ~Use() {
            --table_.users;
            drop_if_unused(table_);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        ElementTable& table() const noexcept { return table_; }

    private:
        ElementTable& table_;
    };

    //! The live object for position index in table, made if none exists.
    template <typename Ref>
    static py::object obtain(ElementTable& table, const py::object& mesh_object, Core::Mesh& mesh, std::int32_t index) {
        const auto i = static_cast<std::size_t>(index);
        const std::size_t p = i >> page_bits;
        if (ElementRef* existing = listed(table, i)) {
            return py::reinterpret_borrow<py::object>(existing->self_);
        }
        auto made = std::unique_ptr<Ref>(new Ref(mesh_object, &mesh, table.key.kind, index));
        Ref* native = made.get();
        py::object object = adopt(std::move(made)).object;
        native->self_ = object.ptr();
        // Making the object can run the garbage collector, and with it Python
        // code that reads the same element, or frees objects of this table: the
        // slot is looked for only now. If another object took it meanwhile, that
        // one stands and this one goes unlisted.
        if (ElementRef* existing = listed(table, i)) {
            return py::reinterpret_borrow<py::object>(existing->self_);
        }
        if (p >= table.pages.size()) {
            table.pages.resize(p + 1);
        }
        std::unique_ptr<ElementPage>& page = table.pages[p];
        if (!page) {
            page = std::make_unique<ElementPage>();
        }
        page->slots[i & (page_size - 1)] = native;
        ++page->live;
        ++table.live;
        native->table_ = &table;
        return object;
    }

    static void forget(ElementRef& element) noexcept {
        ElementTable* table = element.table_;
        if (table == nullptr) {
            return;
        }
        element.table_ = nullptr;
        const auto i = static_cast<std::size_t>(element.index_);
        std::unique_ptr<ElementPage>& page = table->pages[i >> page_bits];
        page->slots[i & (page_size - 1)] = nullptr;
        if (--page->live == 0) {
            page.reset();
        }
        --table->live;
        drop_if_unused(*table);
    }

private:
    static ElementTable& find_or_make(const TableKey& key) {
        auto& all = tables();
        auto found = all.find(key);
        if (found == all.end()) {
            auto made = std::make_unique<ElementTable>();
            made->key = key;
            found = all.emplace(key, made.get()).first;
            made.release();
        }
        return *found->second;
    }

    static ElementRef* listed(const ElementTable& table, std::size_t i) noexcept {
        const std::size_t p = i >> page_bits;
        if (p >= table.pages.size() || !table.pages[p]) {
            return nullptr;
        }
        return table.pages[p]->slots[i & (page_size - 1)];
    }

    static void drop_if_unused(ElementTable& table) noexcept {
        if (table.live == 0 && table.users == 0) {
            tables().erase(table.key);
            delete &table;
        }
    }
};

ElementRef::ElementRef(py::object mesh_object, Core::Mesh* mesh, Kind kind, std::int32_t index)
    : mesh_object_(std::move(mesh_object)), mesh_(mesh), index_(index), kind_(kind) {}

ElementRef::~ElementRef() { ElementRegistry::forget(*this); }

void ElementRef::detach() noexcept {
    if (mesh_ == nullptr) {
        return;
    }
    ElementRegistry::forget(*this);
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
py::list ElementRefOf<Element>::all(const py::object& mesh_object, Core::Mesh& mesh, std::size_t count) {
    auto list = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) {
        throw py::error_already_set();
    }
    const ElementRegistry::Use use(mesh, ElementList<Element>::kind);
    for (std::size_t i = 0; i < count; ++i) {
        py::object object = ElementRegistry::obtain<ElementRefOf<Element>>(use.table(), mesh_object, mesh,
                                                                           static_cast<std::int32_t>(i));
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), object.release().ptr());
    }
    return list;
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
    auto parent = py::reinterpret_borrow<py::object>(element.self_object());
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
