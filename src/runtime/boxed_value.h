#pragma once
// Owning copies of values that must outlive their arena.
#include <complex>
#include <memory>
#include <string>

#include "runtime/boxed.h"
#include "values/smat_view.h"

struct AssocValue;

// A type and a heap payload this value owns. String-matrix texts and option-list chains are shared.
struct BoxedValue {
  // The value's type.
  TypeTag type;
  // The payload, by kind; null for undef and error.
  void *p = nullptr;

  // Undef, no payload.
  BoxedValue() = default;
  // A copy of the value src points at.
  explicit BoxedValue(BoxedPtr const &src);
  // A deep copy; an option list's chain is shared.
  BoxedValue(BoxedValue const &o);
  // Takes o's payload; o is left undef.
  BoxedValue(BoxedValue &&o) noexcept;
  // Frees the old payload, then copies o as the copy constructor does.
  BoxedValue &operator=(BoxedValue const &o);
  // Frees the old payload and takes o's; o is left undef.
  BoxedValue &operator=(BoxedValue &&o) noexcept;
  // Frees the payload.
  ~BoxedValue() { freep(); }

  // Makes the payload of this value's type from src's bytes; this value must have no payload.
  // A kind that cannot be boxed is logged and leaves the value undef.
  void setp(BoxedPtr const &src);
  // Makes the payload of this value's type as a copy of v's payload; this value must have no payload.
  void setp(BoxedValue const &v);
  // Frees the payload; the value becomes type word 0 with no payload.
  void freep();

  // The float of an F value, or 1.0/0.0 of a bool; null for other kinds.
  float const *f() const;
  // The complex float of a CF value; null otherwise.
  std::complex<float> const *cf() const;
  // The rows x cols floats of a real matrix, column-major; null otherwise.
  float const *matData() const;
  // The rows x cols complex floats of a complex matrix; null otherwise.
  std::complex<float> const *cmatData() const;
  // The text of a string value; null otherwise.
  std::string const *str() const;
  // The views of a string matrix; an empty view for other kinds.
  SmatView smat() const;
  // The shared option list of an Assoc value; null otherwise.
  std::shared_ptr<AssocValue> const *assoc() const;
};
