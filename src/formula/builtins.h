#pragma once
// The names of built-in functions: which call names make which node kinds, with which data word.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "formula/ast.h"
#include "values/type_tag.h"

// How a built-in call name turns into a node.
enum class BuiltinForm : uint8_t {
  plain,    // a node of `t` with the arguments as children and `data`
  fork,     // a fork node without children and a fork index from the parser
  bump,     // the parser's bump maker with kind `t`
  api,      // an api node whose data is a copy of `rest`, the text after "api."
  typeCall, // the parser's typed-call maker with `tt` and the suffix `rest`
};

// What a call name stands for; `rest` points into the looked-up name.
struct BuiltinCall {
  BuiltinForm form = BuiltinForm::plain;
  AstType t = AstType::null;
  AstNode::Data data;
  TypeTag tt;
  std::string_view rest;
};

// One entry of the fixed call name table.
struct BuiltinEntry {
  // Which member of the data word an entry sets.
  enum DataKind : uint8_t { dataNone, dataTT, dataI, dataS };

  std::string_view name;
  AstType t;
  BuiltinForm form;
  DataKind dataKind;
  uint32_t num;     // TypeTag bits for dataTT, the number for dataI
  char const *text; // the static text for dataS
};

// The fixed call names (every name matched whole, before any prefix), in table order.
std::span<BuiltinEntry const> fixedBuiltins();

// The call a table entry makes.
BuiltinCall builtinCallOf(BuiltinEntry const &e);

// The built-in a call name stands for, or nothing: fixed names first, then "api.", "cvec",
// "cmat", "mat" and "vec" prefixes. Exact and case-sensitive; allocates nothing.
std::optional<BuiltinCall> lookupBuiltin(std::string_view name);
