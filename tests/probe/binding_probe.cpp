// _binding_probe: a test-only module that drives the binding layer directly,
// for the conventions no class of the extension reaches on its own yet.
#include <string>

#include "binding/args.hpp"
#include "binding/boundary.hpp"
#include "binding/convert.hpp"
#include "binding/mutex_cell.hpp"
#include "binding/type_def.hpp"

namespace {

using namespace vx;

// bind(a, b, /, c=None, *, d, e=None): returns the five values, None where absent.
using kBind = VX_SIGNATURE("", "bind(a, b, /, c=None, *, d, e=None)");

// Absent optional arguments come back as None, for example bind(1, 2, d=4) gives (1, 2, None, 4,
// None).
PyObject* bind(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> Result<Ref> {
    VX_TRY(kBind::Args a, kBind::bind(args, static_cast<size_t>(nargsf), kwnames));
    // A null tuple means allocation failed with an exception already set.
    Ref t = Ref::steal(PyTuple_New(5));
    if (!t) return Error::pending();
    const Arg bound[] = {a["a"], a["b"], a["c"], a["d"], a["e"]};
    // PyTuple_SET_ITEM steals the new reference from Py_NewRef, so each slot is owned by the
    // tuple.
    for (int i = 0; i < 5; ++i) PyTuple_SET_ITEM(t.get(), i, Py_NewRef(bound[i] ? bound[i] : Py_None));
    return t;
  });
}

// convert(kind, value): converts `value` (note "value") by the named converter.
using kConvert = VX_SIGNATURE("", "convert(kind, value)");

template <class T>
Result<Ref> as_int(Result<T> r) {
  // An error from the converter is passed through unchanged; only a value is widened.
  if (!r.ok()) return std::move(r).error();
  return py_int_signed(static_cast<int64_t>(r.value()));
}

PyObject* convert(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return boundary([&]() -> Result<Ref> {
    VX_TRY(kConvert::Args a, kConvert::bind(args, static_cast<size_t>(nargsf), kwnames));
    VX_TRY(std::string kind, to_utf8(a["kind"]));
    PyObject* v = a["value"];
    // Both u32 and i32 fit in int64, so they share the signed path. u64 uses py_int, because
    // values above INT64_MAX would not fit.
    if (kind == "u32") return as_int(to_u32(v, "value"));
    if (kind == "i32") return as_int(to_i32(v, "value"));
    if (kind == "u64") {
      VX_TRY(uint64_t n, to_u64(v, "value"));
      return py_int(n);
    }
    if (kind == "bool") {
      VX_TRY(bool b, to_bool(v, "value"));
      return py_bool(b);
    }
    if (kind == "str") {
      VX_TRY(std::string s, to_utf8(v, "value"));
      return py_str(s);
    }
    if (kind == "list") {
      VX_TRY(auto items, to_item_list(v, "value"));
      Ref list = Ref::steal(PyList_New(0));
      if (!list) return Error::pending();
      for (auto& item : items) {
        // On failure, the partly filled list is released by its Ref.
        if (PyList_Append(list.get(), item.get()) < 0) return Error::pending();
      }
      return list;
    }
    if (kind == "tuple2") {
      VX_CHECK(check_tuple(v, 2, "value"));
      // After the length-2 check, the same object is handed back.
      return Ref::borrow(v);
    }
    // Any other kind name gives ValueError.
    return Error::make(PyExc_ValueError, "unknown kind");
  });
}

PyObject* internal_failure_now(PyObject*, PyObject* msg) {
  return boundary([&]() -> Result<Ref> {
    // The message is converted first, so a non-str argument fails as an ordinary conversion error
    // instead of an internal failure.
    VX_TRY(std::string text, to_utf8(msg, "message"));
    vx::internal_failure(text);
  });
}

PyObject* panic_type(PyObject*, PyObject*) {
  return boundary([]() -> Result<Ref> { return Ref::borrow(panic_exception_type()); });
}

// Guarded: a record of a GC type with a mutex cell, the shape of the
// records that any thread may use. poison(g) breaks its cell as an internal
// failure inside it does; its dealloc then reports that, as theirs do.
struct Guarded {
  // The int is never read; only the cell's poisoned state matters.
  MutexCell<int> cell;
};

TypeCell g_guarded_type;

int guarded_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  // A Guarded holds no Python references, so only its type is visited.
  return 0;
}

void guarded_dealloc(PyObject* self) {
  dealloc_box_reporting<Guarded>(
      self, [](const Guarded& g) { return g.cell.poisoned(); }, "Guarded dropped with a poisoned mutex");
}

PyType_Slot kGuardedSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(guarded_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(guarded_traverse)},
    {0, nullptr},
};

PyType_Spec kGuardedSpec = {
    .name = "_binding_probe.Guarded",
    .basicsize = sizeof(Box<Guarded>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = kGuardedSlots,
};

PyObject* guarded(PyObject*, PyObject*) {
  return boundary([]() -> Result<Ref> {
    // Until this first call makes the type, poison finds no type and answers every object with
    // TypeError.
    VX_TRY(PyTypeObject * tp, g_guarded_type.get(kGuardedSpec, "Guarded"));
    return new_box<Guarded>(tp);
  });
}

PyObject* poison(PyObject*, PyObject* obj) {
  return boundary([&]() -> Result<Ref> {
    PyTypeObject* tp = g_guarded_type.peek();
    if (!tp || !Py_IS_TYPE(obj, tp)) return Error::make(PyExc_TypeError, "not a Guarded");
    // The internal failure is raised inside the cell's lock, and that is what breaks the cell.
    unbox<Guarded>(obj).cell.with([](int&) { vx::internal_failure("poisoned on purpose"); });
    return Ref::none();
  });
}

PyMethodDef kMethods[] = {
    {"bind", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(bind)), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(convert)), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"internal_failure", internal_failure_now, METH_O, nullptr},
    {"panic_type", panic_type, METH_NOARGS, nullptr},
    {"guarded", guarded, METH_NOARGS, nullptr},
    {"poison", poison, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// With m_size 0 the module keeps no per-module state.
PyModuleDef kModule = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_binding_probe",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = kMethods,
};

}  // namespace

PyMODINIT_FUNC PyInit__binding_probe() { return PyModuleDef_Init(&kModule); }
