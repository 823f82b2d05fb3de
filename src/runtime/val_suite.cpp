/*
 * Renders value references as short text for streams: the type name, a tag for the scope and the
 * offset, so a pad value at 16 ends in "@pad16".
 */
#include "runtime/val_suite.h"

#include <ostream>

std::string scopeName(ValScope s)
{
  switch (s) {
    case ValScope::none: return "none";
    case ValScope::pad: return "pad";
    case ValScope::constant: return "constant";
    case ValScope::threaded: return "threaded";
  }
  // A value that matches no case is shown by its number, so 77 reads "scope(77)".
  return "scope(" + std::to_string(uint32_t(s)) + ")";
}

std::ostream &operator<<(std::ostream &os, ValScope s)
{
  return os << scopeName(s);
}

std::ostream &operator<<(std::ostream &os, PadVal const &v)
{
  return os << typeName(v.type) << "@pad" << v.ofs;
}

std::ostream &operator<<(std::ostream &os, ConstantVal const &v)
{
  return os << typeName(v.type) << "@con" << v.ofs;
}

std::ostream &operator<<(std::ostream &os, ThreadedVal const &v)
{
  return os << typeName(v.type) << "@thr" << v.ofs;
}

std::ostream &operator<<(std::ostream &os, ValSuite const &v)
{
  switch (v.scope) {
    // A suite without a scope prints nothing at all, not even its type.
    case ValScope::none: return os;
    // Just the first offset is printed, here and for the other scopes.
    case ValScope::pad: return os << typeName(v.type) << "@pad" << v.ofs[0];
    case ValScope::constant: return os << typeName(v.type) << "@con" << v.ofs[0];
    case ValScope::threaded: return os << typeName(v.type) << "@thr" << v.ofs[0];
  }
  // A scope outside the enumeration still shows what it holds.
  return os << typeName(v.type) << "@" << scopeName(v.scope) << v.ofs[0];
}
