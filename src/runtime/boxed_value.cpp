/*
 * Copies values from typed raw pointers into heap payloads and frees them again; the type's kind
 * decides which C++ object sits behind the untyped pointer. Copying sets the type first and then
 * lets setp build the payload, while moving only hands the pointer over. Since freep picks the
 * delete by kind, type and p must change together. The accessors check the kind before they cast,
 * and give null or an empty view when it differs or no payload exists.
 */
#include "runtime/boxed_value.h"
#include "values/value_layouts.h"

#include <cstring>
#include <string_view>

#include "base/log.h"
#include "runtime/assoc.h"

BoxedValue::BoxedValue(BoxedPtr const &src) : type(src.type)
{
  setp(src);
}

BoxedValue::BoxedValue(BoxedValue const &o) : type(o.type)
{
  setp(o);
}

// Nothing is allocated, only the pointer moves. Clearing o keeps its destructor from deleting the
// payload now held here.
BoxedValue::BoxedValue(BoxedValue &&o) noexcept : type(o.type), p(o.p)
{
  o.type = TypeTag();
  o.p = nullptr;
}

BoxedValue &BoxedValue::operator=(BoxedValue const &o)
{
  // Without this test, freep would destroy the source before it is copied.
  if (this == &o) return *this;
  // Must come first: setp insists on a null p, and freep also resets the type, so the new type can
  // only be set afterwards.
  freep();
  type = o.type;
  setp(o);
  return *this;
}

BoxedValue &BoxedValue::operator=(BoxedValue &&o) noexcept
{
  if (this == &o) return *this;
  freep();
  type = o.type;
  p = o.p;
  o.type = TypeTag();
  o.p = nullptr;
  return *this;
}

// Not interchangeable with the BoxedValue overload: a bool source is one byte here but is stored
// as a float, so byte 1 becomes 1.0f, and the other overload copies that float.
void BoxedValue::setp(BoxedPtr const &src)
{
  PK_CHECK(!p) << "setp on a value holding a payload of " << typeName(type);
  size_t n = type.nElem();
  switch (type.kind()) {
    case TK_undef:
    case TK_error: return;
    case TK_F:
    case TK_CF:
    case TK_bool:
    case TK_mat:
    case TK_cmat:
    case TK_smat:
    case TK_string:
    case TK_Assoc:
      // Nothing to copy from: the value keeps its type without a payload.
      if (!src.p) return;
      break;
    // An unsupported kind goes on even with a null source, so that the second switch logs it and
    // resets the type.
    default: break;
  }
  switch (type.kind()) {
    case TK_F: p = new float(*static_cast<float const *>(src.p)); return;
    case TK_CF: p = new std::complex<float>(*static_cast<std::complex<float> const *>(src.p)); return;
    case TK_bool: p = new float(*static_cast<uint8_t const *>(src.p) ? 1.0f : 0.0f); return;
    case TK_mat: {
      // A matrix without elements still gets a non-null, zero-length array, which keeps it
      // distinct from a value that has no payload.
      auto *a = new float[n];
      if (n) memcpy(a, src.p, n * sizeof(float));
      p = a;
      return;
    }
    case TK_cmat: {
      auto *a = new std::complex<float>[n];
      auto const *s = static_cast<std::complex<float> const *>(src.p);
      for (size_t i = 0; i < n; i++) a[i] = s[i];
      p = a;
      return;
    }
    case TK_smat: {
      // Copies the views only; the characters stay where they are and must outlive this value.
      auto *a = new std::string_view[n];
      auto const *s = static_cast<std::string_view const *>(src.p);
      for (size_t i = 0; i < n; i++) a[i] = s[i];
      p = a;
      return;
    }
    case TK_string: p = new std::string(static_cast<StrView const *>(src.p)->sv()); return;
    case TK_Assoc:
      // The source holds a raw list pointer. The shared_ptr made from it is itself put on the
      // heap, so that p can point at it.
      p = new std::shared_ptr<AssocValue>(toShared(*static_cast<Assoc *const *>(src.p)));
      return;
    default:
      SyncLogger() << "BoxedValue::setp: unknown type " << typeName(type);
      type = TypeTag();
      return;
  }
}

void BoxedValue::setp(BoxedValue const &v)
{
  PK_CHECK(!p) << "setp on a value holding a payload of " << typeName(type);
  if (!v.p) return;
  size_t n = type.nElem();
  switch (type.kind()) {
    case TK_F:
    case TK_bool: p = new float(*static_cast<float const *>(v.p)); return;
    case TK_CF: p = new std::complex<float>(*static_cast<std::complex<float> const *>(v.p)); return;
    case TK_mat: {
      auto *a = new float[n];
      if (n) memcpy(a, v.p, n * sizeof(float));
      p = a;
      return;
    }
    case TK_cmat: {
      auto *a = new std::complex<float>[n];
      auto const *s = static_cast<std::complex<float> const *>(v.p);
      for (size_t i = 0; i < n; i++) a[i] = s[i];
      p = a;
      return;
    }
    case TK_smat: {
      auto *a = new std::string_view[n];
      auto const *s = static_cast<std::string_view const *>(v.p);
      for (size_t i = 0; i < n; i++) a[i] = s[i];
      p = a;
      return;
    }
    case TK_string: p = new std::string(*static_cast<std::string const *>(v.p)); return;
    // A new handle to the same list: it adds one owner instead of copying the options.
    case TK_Assoc: p = new std::shared_ptr<AssocValue>(*static_cast<std::shared_ptr<AssocValue> const *>(v.p)); return;
    default: return;
  }
}

// Each delete mirrors the allocation in setp: delete[] for the matrix kinds, plain delete for the
// rest. The type is reset even without a payload, so a second call changes nothing.
void BoxedValue::freep()
{
  if (p) {
    switch (type.kind()) {
      case TK_F:
      case TK_bool: delete static_cast<float *>(p); break;
      case TK_CF: delete static_cast<std::complex<float> *>(p); break;
      case TK_mat: delete[] static_cast<float *>(p); break;
      case TK_cmat: delete[] static_cast<std::complex<float> *>(p); break;
      case TK_smat: delete[] static_cast<std::string_view *>(p); break;
      case TK_string: delete static_cast<std::string *>(p); break;
      case TK_Assoc: delete static_cast<std::shared_ptr<AssocValue> *>(p); break;
      default: break;
    }
  }
  type = TypeTag();
  p = nullptr;
}

float const *BoxedValue::f() const
{
  return type.isF() || type.isBool() ? static_cast<float const *>(p) : nullptr;
}

std::complex<float> const *BoxedValue::cf() const
{
  return type.isCF() ? static_cast<std::complex<float> const *>(p) : nullptr;
}

float const *BoxedValue::matData() const
{
  return type.isMat() ? static_cast<float const *>(p) : nullptr;
}

std::complex<float> const *BoxedValue::cmatData() const
{
  return type.isCMat() ? static_cast<std::complex<float> const *>(p) : nullptr;
}

std::string const *BoxedValue::str() const
{
  return type.isString() ? static_cast<std::string const *>(p) : nullptr;
}

SmatView BoxedValue::smat() const
{
  if (!type.isSMat() || !p) return SmatView{};
  return SmatView{static_cast<std::string_view *>(p), type.rows(), type.cols()};
}

std::shared_ptr<AssocValue> const *BoxedValue::assoc() const
{
  return type.isAssoc() ? static_cast<std::shared_ptr<AssocValue> const *>(p) : nullptr;
}
