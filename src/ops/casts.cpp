/*
 * Emits type casts, whose target type is already stored on the syntax node, so type analysis only
 * hands it back. The emitter tries an argument of the target type first, then the empty video
 * frame or drawing, then the component forms of the small vectors and matrices, and last the
 * all-zero value of a matrix type. Constant components are folded straight into constant memory,
 * while pad components get a kernel from cast_kernels.h that fills the result at run time. A cast
 * that fits no form ends in setInvalidArgs.
 */
#include "ops/casts.h"

#include <complex>
#include <cstring>
#include <vector>

#include "formula/ast_help.h"
#include "ops/cast_kernels.h"
#include "runtime/draw_op_handle.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/complex_elem.h"

std::array<float, 4> mat2FromComplex(Cf z)
{
  float x = z.real(), y = z.imag();
  // Stored column by column: z = 1 + 2i gives 1, 2, -2, 1, that is the columns (1, 2) and (-2, 1),
  // so the matrix times (1, 0) is (1, 2), the same as z times 1.
  return {x, y, -y, x};
}

std::string typecastUsage(TypeTag t, bool haveNode)
{
  // Tested before t is looked at, so a caller without a node may pass typeUndef.
  if (!haveNode) return "\n    typecast(othertype";
  if (t.isVideoFrame()) return "\n    videoframe() -- empty frame\n    videoframe(videoframe) -- passthru";
  if (t.isDrawOp()) return "\n    drawop() -- nothing\n    drawop(drawop) -- passthru";
  if (t == typeVec2) return "\n    vec2(F, F)\n    vec2() -- all zeros\n    vec2(vec2) -- passthru";
  if (t == typeVec3) return "\n    vec3(F, F, F)\n    vec3() -- all zeros\n    vec3(vec3) -- passthru";
  if (t == typeVec4) return "\n    vec4(F, F, F, F)\n    vec4() -- all zeros\n    vec4(vec4) -- passthru";
  if (t == typeMat2) {
    return "\n    mat2(F, F, F, F) -- column major\n    mat2(vec2, vec2) -- column major\n    mat2(CF) -- "
           "corresponding rotation & scale matrix\n    mat2(mat2) -- passthru";
  }
  if (t == typeMat3) return "\n    mat3(vec3, vec3, vec3)\n    mat3() -- all zeros\n    mat3(mat3) -- passthru";
  if (t == typeMat4) {
    return "\n    mat4(vec4, vec4, vec4, vec4) -- column major\n    mat4() -- all zeros\n    mat4(mat4) -- passthru";
  }
  // Reached only by matrix types without a text of their own; the named vectors and matrices have
  // returned above.
  if (t.isMat()) {
    std::string n = typeName(t);
    return "\n  " + n + "() -- all zeros\n" + "  " + n + "(" + n + ") -- passthru";
  }
  return "\n    typecast(othertype";
}

std::string AstHelp::help_typecast(AstNode *node)
{
  return node ? typecastUsage(node->data.tt) : typecastUsage(typeUndef, false);
}

namespace {

// One component form of a fixed-size cast: K arguments of one type.
struct ComponentRow {
  TypeTag result;
  TypeTag arg;
  // k arguments fill the result exactly: three vec3 of 12 bytes make the 36 bytes of a mat3.
  int k;
};

// The component forms in the order they are tried; mat2's complex form is handled on its own.
ComponentRow const componentRows[] = {
  {typeVec2, typeF, 2}, {typeVec3, typeF, 3}, {typeVec4, typeF, 4}, {typeMat2, typeF, 4},
  {typeMat2, typeVec2, 2}, {typeMat3, typeVec3, 3}, {typeMat4, typeVec4, 4},
};

// The kernel concatenating K arguments of B bytes each.
void appendConcat(CompileState &st, ValSuite const &r, std::vector<ValSuite> const &a, int k, uint32_t b)
{
  // The key is the count times 100 plus the argument's bytes, unambiguous while sizes stay below
  // 100: four vec4 give 4 * 100 + 16 = 416. Each entry of componentRows needs its case here,
  // because a pair that isn't listed emits no kernel and leaves the allocated result unwritten.
  switch (k * 100 + int(b)) {
    case 204: st.evalop(ConcatKernel<2, 4>{r, {a[0], a[1]}}); return;
    case 304: st.evalop(ConcatKernel<3, 4>{r, {a[0], a[1], a[2]}}); return;
    case 404: st.evalop(ConcatKernel<4, 4>{r, {a[0], a[1], a[2], a[3]}}); return;
    case 208: st.evalop(ConcatKernel<2, 8>{r, {a[0], a[1]}}); return;
    case 312: st.evalop(ConcatKernel<3, 12>{r, {a[0], a[1], a[2]}}); return;
    case 416: st.evalop(ConcatKernel<4, 16>{r, {a[0], a[1], a[2], a[3]}}); return;
    default: break;
  }
}

// A constant result of type t with every byte zero.
ValSuite zeroConstant(NodeEmitter &ne, TypeTag t)
{
  ValSuite r = ne.allocResult(t, ValScope::constant);
  std::memset(ne.st.constPtr(r), 0, allocSize(t));
  return r;
}

// The component rows of t, each tried constant then pad; nothing when none matches.
bool tryComponents(NodeEmitter &ne, TypeTag t, ValSuite &out)
{
  for (ComponentRow const &row : componentRows) {
    if (row.result != t) continue;
    std::vector<TypeTag> types(size_t(row.k), row.arg);
    uint32_t b = allocSize(row.arg);
    // The constant match comes first so that components known at compile time are folded here and
    // cost no kernel.
    if (ne.matchArgs(std::span<TypeTag const>(types), false, ValScope::constant)) {
      out = ne.allocResult(t, ValScope::constant);
      // Argument i lands at byte i * b: in mat2(vec2, vec2) b is 8, so the second column starts at
      // byte 8.
      for (int i = 0; i < row.k; i++) std::memcpy(ne.st.constPtr(out) + i * b, ne.st.constPtr(ne.args[i]), b);
      return true;
    }
    if (ne.matchArgs(std::span<TypeTag const>(types), false, ValScope::pad)) {
      out = ne.allocResult(t, ValScope::pad);
      appendConcat(ne.st, out, ne.args, row.k, b);
      return true;
    }
  }
  if (t == typeMat2) {
    if (ne.matchArgs({typeCF}, false, ValScope::constant)) {
      out = ne.allocResult(t, ValScope::constant);
      Cf z;
      std::memcpy(&z, ne.st.constPtr(ne.args[0]), sizeof z);
      auto m = mat2FromComplex(z);
      std::memcpy(ne.st.constPtr(out), m.data(), sizeof m);
      return true;
    }
    if (ne.matchArgs({typeCF}, false, ValScope::pad)) {
      out = ne.allocResult(t, ValScope::pad);
      ne.st.evalop(Mat2FromComplexKernel{out, ne.args[0]});
      return true;
    }
  }
  return false;
}

bool isFixedShape(TypeTag t)
{
  return t == typeVec2 || t == typeVec3 || t == typeVec4 || t == typeMat2 || t == typeMat3 || t == typeMat4;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_typecast(AstNode *node)
{
  return node->data.tt;
}

ValSuite NodeEmitter::emit_typecast()
{
  TypeTag t = node->data.tt;
  // Pass-through hands back the argument's own value, with no result allocated and no copy
  // emitted.
  if (matchArgs({t}, false, ValScope::pad)) {
    if (st.out.debugVals) ce.setDebugVal(node->t, span, args[0]);
    return args[0];
  }
  if (t.isVideoFrame() && matchArgs({}, false, ValScope::constant)) return zeroConstant(*this, t);
  if (t.isDrawOp() && matchArgs({}, false, ValScope::constant)) {
    // An empty drawing record (kind code 0) that lives as long as the compiled sheet.
    auto *rec = static_cast<uint32_t *>(st.out.arena.alloc(16, 16));
    std::memset(rec, 0, 16);
    ValSuite r = allocResult(t, ValScope::constant);
    // The constant holds only the handle; the record it points to stays in the arena of the
    // compiled output, so the pointer outlives this call.
    DrawOpHandle handle{rec, nullptr};
    std::memcpy(st.constPtr(r), &handle, sizeof handle);
    return r;
  }
  if (isFixedShape(t)) {
    ValSuite r;
    // Each component form needs at least one argument, so a cast with none falls through to the
    // zero value below.
    if (tryComponents(*this, t, r)) return r;
    if (matchArgs({}, false, ValScope::constant)) return zeroConstant(*this, t);
  }
  else if ((t.isMat() || t.isCMat()) && t.isComplete() && matchArgs({}, false, ValScope::constant)) {
    // Other matrix shapes have just the empty form, and their dimensions must be known because the
    // zero fill takes its size from the type.
    return zeroConstant(*this, t);
  }
  return setInvalidArgs();
}
