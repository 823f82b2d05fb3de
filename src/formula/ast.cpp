/*
 * Builds, prints and remaps formula parse trees. Nodes come from an arena with their child
 * pointers in the same block, so they are never freed one by one. Both stream printers share one
 * recursive walk, and kind names come from the same list that defines the enum. After a formula's
 * text is rewritten, updateAstSubstrs moves the spans to the new offsets.
 */
#include "formula/ast.h"

#include <algorithm>
#include <ostream>

#include "base/stack_depth.h"

namespace {

char const *const astTypeNames[] = {
#define AST_TYPE(id, name, num) name,
#include "formula/ast_types.def"
};
// The names are looked up by enumerator value, so the table must have one entry per kind.
static_assert(sizeof(astTypeNames) / sizeof(astTypeNames[0]) == nAstTypes);

// The list is numbered without gaps, so each enumerator equals its position.
constexpr uint32_t astTypeCount()
{
  uint32_t n = 0;
#define AST_TYPE(id, name, num) static_assert(uint32_t(AstType::id) == num); n++;
#include "formula/ast_types.def"
  return n;
}
static_assert(astTypeCount() == nAstTypes);

// The plain and the sheet form differ only in a few payloads.
void printTree(std::ostream &os, AstNode *n, SheetNames const *sheet, bool withSheet)
{
  if (!n) {
    os << "null";
    return;
  }
  // A very deep tree is cut short with "..." so that printing it does not exhaust the stack.
  if (stackNearlyFull()) {
    os << "...";
    return;
  }
  if (withSheet) {
    os << repr(n->t);
  }
  else {
    os << n->t;
  }
  switch (n->t) {
    case AstType::number:
    case AstType::constant:
      os << ".f=" << n->data.f;
      break;
    case AstType::name:
    case AstType::string:
      os << ".s=" << (n->data.s ? n->data.s : "");
      break;
    case AstType::param:
      os << (withSheet ? ".i" : ".i=") << n->data.i;
      break;
    case AstType::cellref:
      os << ".i=" << n->data.i;
      // With a sheet, index 3 prints as ".i=3=" and the cell's name, or ".i=3=?" when no sheet is
      // given or the name is not found. Index 0xFFFFFFFF is printed without a lookup.
      if (withSheet && n->data.i != 0xFFFFFFFFu) {
        os << "=";
        if (std::string const *name = sheet ? sheet->findCellName(n->data.i) : nullptr) {
          os << *name;
        }
        else {
          os << "?";
        }
      }
      break;
    case AstType::bumpTukey:
      if (!withSheet) os << ".i=" << n->data.i;
      break;
    case AstType::typecast:
      if (!withSheet) os << ".tt=" << n->data.tt;
      break;
    default:
      break;
  }
  if (n->nch >= 1) {
    os << "[";
    for (int32_t i = 0; i < n->nch; i++) {
      if (i) os << ", ";
      printTree(os, n->ch[i], sheet, withSheet);
    }
    os << "]";
  }
}

} // namespace

std::ostream &operator<<(std::ostream &os, FormulaSubstr const &s)
{
  return os << s.begin << ":" << s.end;
}

char const *astTypeName(AstType t)
{
  uint32_t v = uint32_t(t);
  return v < nAstTypes ? astTypeNames[v] : nullptr;
}

std::ostream &operator<<(std::ostream &os, AstType t)
{
  char const *name = astTypeName(t);
  return os << (name ? name : "?");
}

template <>
std::string repr<AstType>(AstType const &t)
{
  char const *name = astTypeName(t);
  return name ? name : "?";
}

AstNode *AstNode::alloc(ChunkyAlloc &arena, AstType t, int32_t nch, FormulaSubstr substr, Data data)
{
  // A negative nch reserves no child slots, and the loops over children then do nothing.
  size_t n = nch > 0 ? size_t(nch) : 0;
  void *mem = arena.alloc(8, sizeof(AstNode) + n * sizeof(AstNode *));
  auto *node = new (mem) AstNode;
  node->t = t;
  node->nch = nch;
  node->substr = substr;
  node->data = data;
  // The constructor does not initialise the trailing array, so the slots are cleared here; a node
  // whose children are still being filled in can then be printed.
  for (size_t i = 0; i < n; i++) node->ch[i] = nullptr;
  return node;
}

AstNode *AstNode::mk(ChunkyAlloc &arena, AstType t, std::initializer_list<AstNode *> children, FormulaSubstr substr,
                     Data data)
{
  AstNode *node = alloc(arena, t, int32_t(children.size()), substr, data);
  std::copy(children.begin(), children.end(), node->ch);
  return node;
}

AstNode *AstNode::mk(ChunkyAlloc &arena, AstType t, std::vector<AstNode *> const &children, FormulaSubstr substr,
                     Data data)
{
  AstNode *node = alloc(arena, t, int32_t(children.size()), substr, data);
  std::copy(children.begin(), children.end(), node->ch);
  return node;
}

std::ostream &operator<<(std::ostream &os, AstNode *n)
{
  printTree(os, n, nullptr, false);
  return os;
}

std::ostream &operator<<(std::ostream &os, WithSheet<AstNode *> n)
{
  printTree(os, n.it, n.sheet, true);
  return os;
}

bool isVector(AstNode *n)
{
  return n && n->t == AstType::vector;
}

bool isCellRef(AstNode *n)
{
  return n && n->t == AstType::cellref;
}

void updateSubstr(FormulaSubstr &s, std::vector<unsigned> const &map)
{
  // A table always holds the old text's length; without one there is nothing to map to.
  if (map.empty()) return;
  // With the table 0, 1, 4 the span 1:2 becomes 1:4, and an offset of 9 is clamped to the last
  // entry, also giving 4.
  size_t last = map.size() - 1;
  s.begin = map[std::min<size_t>(s.begin, last)];
  s.end = map[std::min<size_t>(s.end, last)];
}

// Spans are changed in place, so each node must be reachable by one path only and each rewrite
// applied once; a second pass would map offsets that are already new.
void updateAstSubstrs(AstNode *n, std::vector<unsigned> const &map)
{
  if (!n) return;
  updateSubstr(n->substr, map);
  for (int32_t i = 0; i < n->nch; i++) updateAstSubstrs(n->ch[i], map);
}
