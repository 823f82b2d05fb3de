#pragma once
// Writing vertices of whatever layout a shader has from one set of fields.
#include <imgui.h>

#include "render/g8.h"

// The fields an operation may give a vertex; each layout takes those it has.
struct G8VtxFields {
  vec3 p{0, 0, 0};
  vec3 n{0, 0, 1};
  vec2 uv{0, 0};
  Color c{1, 1, 1, 1};
  float l = 0;
};

template <typename V>
V g8MakeVertex(G8VtxFields const &f)
{
  V v{};
  memcpy(v.pos, f.p.data(), 12);
  if constexpr (requires { v.norm; }) memcpy(v.norm, f.n.data(), 12);
  if constexpr (requires { v.uv; }) memcpy(v.uv, f.uv.data(), 8);
  if constexpr (requires { v.col; }) memcpy(v.col, f.c.data(), 16);
  v.l = f.l;
  return v;
}

// Opens a vertex writer of the setup's layout for n vertices and calls fill(put, base), where
// put(G8VtxFields) writes one vertex and base is the index of the first.
template <typename F>
void g8WriteVertices(G8ShaderSetup &setup, size_t n, F &&fill)
{
  auto run = [&]<typename V>() {
    G8VtxBlaster<V> w(setup, n);
    uint32_t base = w.base();
    auto put = [&w](G8VtxFields const &f) { w(g8MakeVertex<V>(f)); };
    fill(put, base);
  };
  switch (setup.vertexType) {
  case G8VT_pnl: run.template operator()<G8Vtx_pnl>(); break;
  case G8VT_pul: run.template operator()<G8Vtx_pul>(); break;
  case G8VT_pcl: run.template operator()<G8Vtx_pcl>(); break;
  case G8VT_pncl: run.template operator()<G8Vtx_pncl>(); break;
  case G8VT_pucl: run.template operator()<G8Vtx_pucl>(); break;
  case G8VT_pnul: run.template operator()<G8Vtx_pnul>(); break;
  case G8VT_pnucl: run.template operator()<G8Vtx_pnucl>(); break;
  default: break;
  }
}

inline bool g8HasNan(vec3 const &v) { return std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z()); }
inline vec3 g8UnitOrSame(vec3 const &v) { return v.squaredNorm() > 0 ? vec3(v.normalized()) : v; }
// The font atlas's white pixel, where shapes drawn with a shader that samples the atlas read their
// colour unchanged; (0, 0) without a UI context. Valid once the atlas is built.
inline vec2 g8WhiteUv()
{
  if (!ImGui::GetCurrentContext()) return vec2(0, 0);
  ImVec2 w = ImGui::GetIO().Fonts->TexUvWhitePixel;
  return vec2(w.x, w.y);
}
