/*
 * Decides what a call name stands for. lookupBuiltin first searches the fixed table, going through
 * an index by first byte that is computed at compile time, and builtinCallOf turns the entry it
 * finds into a BuiltinCall. Names that miss the table are tried as "api." names and then as sized
 * matrix and vector types, whose leftover text travels on in rest. The table and its index are
 * constants, so a lookup changes no state.
 */
#include "formula/builtins.h"

#include <algorithm>
#include <array>

namespace {

using E = BuiltinEntry;

// A name written exactly as the kind it makes.
#define PLAIN(id) E{#id, AstType::id, BuiltinForm::plain, E::dataNone, 0, nullptr}
// Another name for a kind.
#define ALIAS(nm, id) E{nm, AstType::id, BuiltinForm::plain, E::dataNone, 0, nullptr}
// The tag is stored as its bits in num, the field that WITH_I also uses; dataKind tells
// builtinCallOf how to read it back.
#define WITH_TT(nm, id, tag) E{nm, AstType::id, BuiltinForm::plain, E::dataTT, (tag).bits, nullptr}
#define WITH_I(nm, id, n) E{nm, AstType::id, BuiltinForm::plain, E::dataI, n, nullptr}
#define WITH_S(nm, id, txt) E{nm, AstType::id, BuiltinForm::plain, E::dataS, 0, txt}

// The solve entries point at these arrays, which last for the whole program, so nobody has to free
// or copy the text. "solve.svd" and "solve.jacobi_svd" share one.
constexpr char const solveJacobiSvd[] = "jacobi_svd";
constexpr char const solveBdcSvd[] = "bdc_svd";
constexpr char const solveFullPivLu[] = "full_piv_lu";
constexpr char const solveHouseholderQr[] = "householder_qr";
constexpr char const solveCod[] = "cod";

// Entries may stand in any order, since lookups go through the first-byte index. A name added here
// that an element-wise row already has stops the build at namesUnique.
constexpr E table[] = {
    // Names written as their kind: the element-wise operations' rows, then the others.
#define AST_TYPE(id, name, num)
#define AST_ELEM_OP(name, num, family, rule, minArgs, maxArgs, usage) PLAIN(name),
#include "formula/ast_types.def"
    PLAIN(subtick), PLAIN(has), PLAIN(check), PLAIN(checkat), PLAIN(checkbetween), PLAIN(at), PLAIN(mbs),
    PLAIN(repr), PLAIN(random), WITH_TT("randomNormal", randomNormal, typeF),
    WITH_TT("randomNormalRun", randomNormalRun, typeF), PLAIN(hysteresis), PLAIN(roundhyst), PLAIN(vel),
    PLAIN(lpfilter1), PLAIN(lpfilter2), PLAIN(lookahead), PLAIN(clampslew), PLAIN(srlatch), PLAIN(latch),
    PLAIN(duration), PLAIN(integrate), PLAIN(rotMat2), PLAIN(rotMat3X), PLAIN(rotMat3Y), PLAIN(rotMat3Z),
    PLAIN(rotMat4X), PLAIN(rotMat4Y), PLAIN(rotMat4Z), PLAIN(rotMat4Xderiv), PLAIN(rotMat4Yderiv),
    PLAIN(rotMat4Zderiv), PLAIN(scaleMat3), PLAIN(scaleMat4), PLAIN(translateMat4), PLAIN(homogeneous),
    PLAIN(hnormalized), PLAIN(dot), PLAIN(norm), PLAIN(normsq), PLAIN(meannormsq), PLAIN(normalize),
    PLAIN(distance), PLAIN(outerProduct), PLAIN(transpose), PLAIN(determinant), PLAIN(inverse), PLAIN(sum),
    PLAIN(prod), PLAIN(posquat), PLAIN(line), PLAIN(spline), PLAIN(arrow), PLAIN(arcArrowX), PLAIN(arcArrowY),
    PLAIN(arcArrowZ), PLAIN(disk), PLAIN(tube), PLAIN(rect), PLAIN(text), PLAIN(dial), PLAIN(label),
    PLAIN(solid), PLAIN(sphere), PLAIN(axisArrows), PLAIN(transform), PLAIN(colorize), PLAIN(sweep),
    PLAIN(graphColor), PLAIN(policyTerrain), PLAIN(linePlot), PLAIN(bandPlot), PLAIN(scatterPlot),
    PLAIN(epicycles), WITH_I("particleSearch", particleSearch, 0), PLAIN(setgrad), PLAIN(stopgrad),
    PLAIN(predvis), PLAIN(cond), PLAIN(fallback), PLAIN(seq), PLAIN(par), PLAIN(piggyback), PLAIN(isrunning),
    PLAIN(issuccess), PLAIN(isfailure), PLAIN(run), PLAIN(success), PLAIN(failure), PLAIN(concat),
    PLAIN(vstack), PLAIN(hstack), PLAIN(shiftleft),

    // Names of their own.
    E{"fork", AstType::fork, BuiltinForm::fork, E::dataNone, 0, nullptr},
    E{"bump", AstType::bumpTukey, BuiltinForm::bump, E::dataNone, 0, nullptr},
    ALIAS("arcArrow", arcArrowZ),
    ALIAS("length", norm),
    ALIAS("mat2.rot", rotMat2),
    ALIAS("mat2.scale", scaleMat2),
    ALIAS("mat3.rotx", rotMat3X),
    ALIAS("mat3.roty", rotMat3Y),
    ALIAS("mat3.rotz", rotMat3Z),
    ALIAS("mat3.scale", scaleMat3),
    ALIAS("mat4.rotx", rotMat4X),
    ALIAS("mat4.roty", rotMat4Y),
    ALIAS("mat4.rotz", rotMat4Z),
    ALIAS("mat4.quat", quatMat4),
    ALIAS("mat4.rotxderiv", rotMat4Xderiv),
    ALIAS("mat4.rotyderiv", rotMat4Yderiv),
    ALIAS("mat4.rotzderiv", rotMat4Zderiv),
    ALIAS("mat4.scale", scaleMat4),
    ALIAS("mat4.translate", translateMat4),
    WITH_I("minimize.particle", particleSearch, 0),
    WITH_I("minimize.derand1bin", particleSearch, 1),
    WITH_I("minimize.debest2bin", particleSearch, 2),
    ALIAS("minimize.nomad", nomadSearch),
    ALIAS("minimize.backprop", backpropSearch),
    WITH_S("solve.svd", solve, solveJacobiSvd),
    WITH_S("solve.jacobi_svd", solve, solveJacobiSvd),
    WITH_S("solve.bdc_svd", solve, solveBdcSvd),
    WITH_S("solve.full_piv_lu", solve, solveFullPivLu),
    WITH_S("solve.householder_qr", solve, solveHouseholderQr),
    WITH_S("solve.cod", solve, solveCod),
    WITH_TT("float", typecast, typeF),
    WITH_TT("scalar", typecast, typeF),
    WITH_TT("complex", typecast, typeCF),
    WITH_TT("bool", typecast, typeBool),
    WITH_TT("string", typecast, typeString),
    WITH_TT("drawop", typecast, typeDrawOp),
    WITH_TT("beh", typecast, typeBeh),
    WITH_TT("videoframe", typecast, typeVideoFrame),
};

#undef PLAIN
#undef ALIAS
#undef WITH_TT
#undef WITH_I
#undef WITH_S

// Table positions are stored as uint16_t below, so the count must stay within that range.
constexpr size_t nTable = sizeof(table) / sizeof(table[0]);

// The table's entries grouped by first byte: byFirst[first[c] .. first[c + 1]) start with c.
struct FirstByteIndex {
  // Positions in table, not entries.
  std::array<uint16_t, nTable> byFirst{};
  // One slot for each byte value and one more, so that first[c + 1] exists for c = 255 too.
  std::array<uint16_t, 257> first{};
};

// Sorts the table positions by first byte, then records where each byte's group begins. With the
// names sin, dot, sum, byFirst would be 1, 0, 2, and first would be 0 at 'd', 1 at 's' and 3 at
// 't'.
constexpr FirstByteIndex mkIndex()
{
  FirstByteIndex ix;
  for (size_t i = 0; i < nTable; i++) ix.byFirst[i] = uint16_t(i);
  auto key = [](uint16_t i) { return uint8_t(table[i].name[0]); };
  // Equal first bytes fall back to the table position, which makes the order total; std::sort
  // alone does not keep the order of equal elements.
  std::sort(ix.byFirst.begin(), ix.byFirst.end(),
            [&](uint16_t a, uint16_t b) { return key(a) != key(b) ? key(a) < key(b) : a < b; });
  // pos only moves forward. A byte that starts no name gets the same bound as the next byte, which
  // is an empty range, and first[256] ends up as nTable.
  size_t pos = 0;
  for (size_t c = 0; c <= 256; c++) {
    while (pos < nTable && key(ix.byFirst[pos]) < c) pos++;
    ix.first[c] = uint16_t(pos);
  }
  return ix;
}

constexpr FirstByteIndex firstByteIndex = mkIndex();

// No name is listed twice.
constexpr bool namesUnique()
{
  // Compares each pair once. A lookup stops at its first match, so a second entry of the same name
  // could never be reached.
  for (size_t i = 0; i < nTable; i++) {
    for (size_t j = i + 1; j < nTable; j++) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}
static_assert(namesUnique());

// Leaves t and data at their defaults, because the node kind depends on the suffix in rest, which
// the parser matches against its own list.
BuiltinCall typeCall(TypeKind kind, uint32_t rows, uint32_t cols, std::string_view rest)
{
  BuiltinCall c;
  c.form = BuiltinForm::typeCall;
  c.tt = TypeTag(kind, rows, cols);
  c.rest = rest;
  return c;
}

} // namespace

std::span<BuiltinEntry const> fixedBuiltins()
{
  return {table, nTable};
}

BuiltinCall builtinCallOf(BuiltinEntry const &e)
{
  // Sets at most one member of the data word; rest stays empty for a fixed name.
  BuiltinCall c;
  c.form = e.form;
  c.t = e.t;
  switch (e.dataKind) {
    case BuiltinEntry::dataNone: break;
    case BuiltinEntry::dataTT: c.data.tt = TypeTag::fromBits(e.num); break;
    case BuiltinEntry::dataI: c.data.i = e.num; break;
    case BuiltinEntry::dataS: c.data.s = e.text; break;
  }
  return c;
}

std::optional<BuiltinCall> lookupBuiltin(std::string_view name)
{
  // An empty name has no first byte to index with.
  if (name.empty()) return std::nullopt;
  // char may be signed, so a byte above 127 has to become unsigned before it serves as an index.
  uint8_t c0 = uint8_t(name[0]);
  // The table has to come before the prefixes: "mat3.rotx" is an entry of its own but also begins
  // with "mat".
  for (size_t k = firstByteIndex.first[c0]; k < firstByteIndex.first[c0 + 1]; k++) {
    BuiltinEntry const &e = table[firstByteIndex.byFirst[k]];
    if (e.name.size() == name.size() && e.name == name) return builtinCallOf(e);
  }

  // "api.foo" gives the rest "foo"; "api." alone still matches, with an empty rest.
  if (name.starts_with("api.")) {
    BuiltinCall c;
    c.form = BuiltinForm::api;
    c.t = AstType::api;
    c.rest = name.substr(4);
    return c;
  }
  // A size that the type word cannot hold whole is no type name.
  if (name.starts_with("cvec")) {
    // A vector is a matrix of one column, so cvec3 becomes a complex 3 by 1 type. When the size
    // does not parse or fit, no later prefix matches and the result is nullopt.
    if (auto p = parseSize(name.substr(4)); p && TypeTag::sizeFits(p->n, 1)) {
      return typeCall(TK_cmat, p->n, 1, p->rest);
    }
  }
  else if (name.starts_with("cmat")) {
    if (auto p = parseSize2(name.substr(4)); p && TypeTag::sizeFits(p->rows, p->cols)) {
      return typeCall(TK_cmat, p->rows, p->cols, p->rest);
    }
  }
  // A name that begins with "cmat" does not begin with "mat", so the two tests cannot both take
  // it.
  if (name.starts_with("mat")) {
    if (auto p = parseSize2(name.substr(3)); p && TypeTag::sizeFits(p->rows, p->cols)) {
      return typeCall(TK_mat, p->rows, p->cols, p->rest);
    }
  }
  if (name.starts_with("vec")) {
    if (auto p = parseSize(name.substr(3)); p && TypeTag::sizeFits(p->n, 1)) {
      return typeCall(TK_mat, p->n, 1, p->rest);
    }
  }
  return std::nullopt;
}
