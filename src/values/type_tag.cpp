/*
 * Translates type tags to text and back, and hashes them. Naming switches on the kind and adds the
 * size for matrix kinds. Parsing tries the exact names first, then a prefix followed by a size
 * that must use up the whole text; whatever fails yields the error type instead of aborting. The
 * size parsers can also be used alone, as they hand back the unread text.
 */
#include "values/type_tag.h"

#include <ostream>

#include "base/hash.h"

namespace {

// Both limits are one below the largest value the tag's field can hold (16383 rows, 8191 columns).
constexpr uint32_t maxParsedRows = 16382;
constexpr uint32_t maxParsedCols = 8190;

// Reads leading decimal digits; saturates far above any accepted size. Returns the digit count.
size_t readDigits(std::string_view s, uint32_t &value)
{
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + uint64_t(s[i] - '0');
    // Clamping after every digit keeps the next multiplication by 10 well within 64 bits, so a
    // digit string of any length ends up out of range instead of wrapping to a small, valid size.
    if (v > 0xffffffffull) v = 0xffffffffull;
    i++;
  }
  value = uint32_t(v);
  return i;
}

// Name of a kind 5, 6 or 8 type from its vector and matrix prefixes.
std::string sizedName(char const *vecPrefix, char const *matPrefix, uint32_t rows, uint32_t cols)
{
  // The order matters: one column is tested before squareness, so 1 x 1 is named "vec1", not
  // "mat1". A half-sized type such as 0 x 3 reaches the last line and becomes "mat0x3".
  if (rows == 0 && cols == 1) return vecPrefix;
  if (rows == 0 && cols == 0) return matPrefix;
  if (cols == 1) return vecPrefix + std::to_string(rows);
  if (rows == cols) return matPrefix + std::to_string(rows);
  return matPrefix + std::to_string(rows) + "x" + std::to_string(cols);
}

// The size after a prefix: "N" as N x 1 when `vector`, else "N" square or "RxC"; must use up the text.
TypeTag sizedByName(TypeKind kind, std::string_view rest, bool vector)
{
  if (vector) {
    auto p = parseSize(rest);
    // Leftover text is an error: "vec3x2" leaves "x2" after the 3 and is refused.
    if (!p || !p->rest.empty()) return typeError;
    return TypeTag(kind, p->n, 1);
  }
  auto p = parseSize2(rest);
  if (!p || !p->rest.empty()) return typeError;
  return TypeTag(kind, p->rows, p->cols);
}

} // namespace

std::string typeName(TypeTag t)
{
  switch (t.kind()) {
    case TK_undef: return "undef";
    case TK_error: return "error";
    case TK_F: return "F";
    case TK_CF: return "CF";
    case TK_bool: return "bool";
    case TK_mat:
      if (t == typeVec2) return "vec2";
      if (t == typeVec3) return "vec3";
      if (t == typeVec4) return "vec4";
      if (t == typeMat2) return "mat2";
      if (t == typeMat3) return "mat3";
      if (t == typeMat4) return "mat4";
      return sizedName("vec", "mat", t.rows(), t.cols());
    case TK_cmat: return sizedName("cvec", "cmat", t.rows(), t.cols());
    case TK_string: return "string";
    case TK_smat: return sizedName("svec", "smat", t.rows(), t.cols());
    case TK_DrawOp: return "DrawOp";
    case TK_Check: return "Checkp";
    case TK_SymbolSet: return "SymbolSet";
    case TK_Beh: return "Beh";
    case TK_VideoFrame: return "VideoFrame";
    case TK_Assoc: return "Assoc";
    case TK_Api: return "Api";
  }
  // The switch covers all sixteen values of the 4-bit kind; this return serves the path after it.
  return "error";
}

int typeVersion(TypeTag)
{
  return 0;
}

TypeTag typeByName(std::string_view s)
{
  struct Plain {
    std::string_view name;
    TypeTag type;
  };
  static constexpr Plain plain[] = {
      {"undef", typeUndef},     {"F", typeF},
      {"float", typeF},         {"CF", typeCF},
      {"complex", typeCF},      {"vec", typeAnyVec},
      {"mat", typeAnyMat},      {"cvec", typeAnyCVec},
      {"cmat", typeAnyCMat},    {"smat", typeAnySMat},
      {"string", typeString},   {"DrawOp", typeDrawOp},
      {"Check", typeCheck},     {"SymbolSet", typeSymbolSet},
      {"Beh", typeBeh},         {"VideoFrame", typeVideoFrame},
      {"Assoc", typeAssoc},     {"Api", typeApi},
  };
  // Bare names must be matched here, because the sized parsing below needs digits: "vec" gives the
  // pattern with rows 0, while "vec3" falls through.
  for (auto &p : plain) {
    if (s == p.name) return p.type;
  }
  struct Sized {
    std::string_view prefix;
    TypeKind kind;
    bool vector;
  };
  static constexpr Sized sized[] = {
      {"cvec", TK_cmat, true}, {"cmat", TK_cmat, false}, {"svec", TK_smat, true},
      {"smat", TK_smat, false}, {"vec", TK_mat, true},   {"mat", TK_mat, false},
  };
  // The first matching prefix decides, with no second try. No prefix here begins another, so their
  // order doesn't affect the result: "cvec4" does not start with "vec".
  for (auto &z : sized) {
    if (s.starts_with(z.prefix)) return sizedByName(z.kind, s.substr(z.prefix.size()), z.vector);
  }
  return typeError;
}

std::optional<ParsedSize> parseSize(std::string_view s)
{
  uint32_t n = 0;
  size_t len = readDigits(s, n);
  // Zero is refused because a 0 in the tag means unsized.
  if (len == 0 || n < 1 || n > maxParsedRows) return std::nullopt;
  return ParsedSize{n, s.substr(len)};
}

std::optional<ParsedSize2> parseSize2(std::string_view s)
{
  uint32_t rows = 0;
  size_t len = readDigits(s, rows);
  if (len == 0) return std::nullopt;
  // An 'x' commits to the two-number form: "3x" fails instead of being read as a square 3 with "x"
  // left over. "3x2 a" gives 3 rows, 2 columns and the rest " a".
  if (len < s.size() && s[len] == 'x') {
    uint32_t cols = 0;
    size_t clen = readDigits(s.substr(len + 1), cols);
    if (clen == 0) return std::nullopt;
    if (rows < 1 || rows > maxParsedRows || cols < 1 || cols > maxParsedCols) return std::nullopt;
    return ParsedSize2{rows, cols, s.substr(len + 1 + clen)};
  }
  // A square size is also a column count, so it must fit the column field.
  if (rows < 1 || rows > maxParsedCols) return std::nullopt;
  return ParsedSize2{rows, rows, s.substr(len)};
}

std::ostream &operator<<(std::ostream &os, TypeTag t)
{
  return os << typeName(t);
}

size_t typeTagHash(TypeTag t)
{
  // Hashes the decoded fields rather than the raw word, so tags that differ only in bit 31, which
  // compare equal, also hash equal, as hashed containers require.
  size_t h = hashmix(42, t.kind());
  h = hashmix(h, t.rows());
  return hashmix(h, t.cols());
}
