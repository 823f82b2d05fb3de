#include "ops/casts.h"

#include "formula/ast_help.h"

std::array<float, 4> mat2FromComplex(std::complex<float> z)
{
  float x = z.real(), y = z.imag();
  return {x, y, -y, x};
}

std::string typecastUsage(TypeTag t, bool haveNode)
{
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
