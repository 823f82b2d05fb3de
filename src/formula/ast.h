#pragma once
// Parse trees of formulas: source spans, node kinds, nodes, printers and span remapping.
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/chunky.h"
#include "base/repr.h"
#include "formula/with_sheet.h"
#include "values/type_tag.h"

// A half-open byte range [begin, end) of one cell's formula text; 0:0 stands for none.
struct FormulaSubstr {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// Equal when both ends are equal.
inline bool operator==(FormulaSubstr const &a, FormulaSubstr const &b)
{
  return a.begin == b.begin && a.end == b.end;
}

// The span covering both: the smaller begin and the larger end.
inline FormulaSubstr merge(FormulaSubstr const &a, FormulaSubstr const &b)
{
  return FormulaSubstr{a.begin < b.begin ? a.begin : b.begin, a.end > b.end ? a.end : b.end};
}

// Writes begin, ":" and end.
std::ostream &operator<<(std::ostream &os, FormulaSubstr const &s);

// The kinds of parse-tree nodes, numbered from 0 as listed in ast_types.def.
enum class AstType : uint32_t {
#define AST_TYPE(id, name, num) id = num,
#include "formula/ast_types.def"
};

// The number of node kinds.
constexpr uint32_t nAstTypes = 0
#define AST_TYPE(id, name, num) +1
#include "formula/ast_types.def"
    ;

// The printed name of a kind, or null for a value outside the list.
char const *astTypeName(AstType t);
// Writes the kind's name, or "?" for a value outside the list.
std::ostream &operator<<(std::ostream &os, AstType t);
// The kind's name as text, exactly as the stream printer writes it.
template <>
std::string repr<AstType>(AstType const &t);

// One node of a parse tree: fixed fields followed directly by nch child pointers, in one
// arena block. Immutable once built, except that spans are remapped after a text rewrite.
struct AstNode {
  // The kind's payload word: which member a kind uses is fixed per kind.
  union Data {
    uint64_t word;
    float f;
    char const *s;
    uint32_t i;
    TypeTag tt;

    Data() : word(0) {}
  };
  static_assert(sizeof(Data) == 8);

  AstType t = AstType::null;
  int32_t nch = 0;
  FormulaSubstr substr;
  Data data;
  AstNode *ch[];

  // A node with room for nch children (all null) in `arena`, at 8-byte alignment.
  static AstNode *alloc(ChunkyAlloc &arena, AstType t, int32_t nch, FormulaSubstr substr = {}, Data data = {});
  // A node with the given children in `arena`.
  static AstNode *mk(ChunkyAlloc &arena, AstType t, std::initializer_list<AstNode *> children,
                     FormulaSubstr substr = {}, Data data = {});
  static AstNode *mk(ChunkyAlloc &arena, AstType t, std::vector<AstNode *> const &children,
                     FormulaSubstr substr = {}, Data data = {});
};

// A payload holding a float.
inline AstNode::Data astDataF(float f)
{
  AstNode::Data d;
  d.f = f;
  return d;
}
// A payload holding a text pointer.
inline AstNode::Data astDataS(char const *s)
{
  AstNode::Data d;
  d.s = s;
  return d;
}
// A payload holding an unsigned number.
inline AstNode::Data astDataI(uint32_t i)
{
  AstNode::Data d;
  d.i = i;
  return d;
}
// A payload holding a value type.
inline AstNode::Data astDataTT(TypeTag tt)
{
  AstNode::Data d;
  d.tt = tt;
  return d;
}

// Writes a tree in bracket form: kind, payload, then "[" children "]".
std::ostream &operator<<(std::ostream &os, AstNode *n);
// Writes a tree in bracket form, naming the cells that cellref nodes refer to.
std::ostream &operator<<(std::ostream &os, WithSheet<AstNode *> n);

// True for a non-null "vector" node.
bool isVector(AstNode *n);
// True for a non-null "cellref" node.
bool isCellRef(AstNode *n);

// Moves a span through an old-to-new offset table; offsets beyond it take its last entry.
void updateSubstr(FormulaSubstr &s, std::vector<unsigned> const &map);
// Moves every span of a tree through the table; a null tree is left alone.
void updateAstSubstrs(AstNode *n, std::vector<unsigned> const &map);
