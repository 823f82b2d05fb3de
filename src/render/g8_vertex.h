/*
 * Pairs each vertex layout's struct with a tag that names it at run time and a table that
 * describes its bytes to the graphics API. Code templated on a struct can read vertexType and
 * attribute_desc from it, while code that holds just a tag, such as g8WriteVertices, switches on
 * it to pick the struct. The byte offsets are written by hand, so a struct's fields, their order
 * and its table must change together.
 */
#pragma once
// Vertex layouts: packed 32-bit floats; p position, n normal, u uv, c colour RGBA, l a float the
// shader gives meaning to.
#include <cstddef>
#include <cstdint>
#include <iosfwd>

enum G8VertexType : int32_t {
  // The values index the name table in operator<<, so a new layout needs its name at the same
  // position there and a higher bound in the range test.
  G8VT_pnl = 0,
  G8VT_pul = 1,
  G8VT_puvl = 2,
  G8VT_pcl = 3,
  G8VT_pncl = 4,
  G8VT_pucl = 5,
  G8VT_pnul = 6,
  G8VT_pnucl = 7,
};

// "pnl", "pul", ...; other values as their number.
std::ostream &operator<<(std::ostream &os, G8VertexType t);

// Attribute formats: one to four 32-bit floats.
enum G8VertexFormat : uint32_t { G8VF_Float32 = 1, G8VF_Float32x2 = 2, G8VF_Float32x3 = 3, G8VF_Float32x4 = 4 };

// One vertex attribute: format, byte offset, shader location.
struct G8VertexAttribute {
  // The enum value is the number of floats, so the attribute takes value * 4 bytes: G8VF_Float32x3
  // takes 12.
  G8VertexFormat format;
  uint32_t offset;
  // Locations count up in field order within a layout, so one field can have different locations:
  // l is at 2 in G8Vtx_pnl but at 4 in G8Vtx_pnucl.
  uint32_t shaderLocation;
};

struct G8Vtx_pnl {
  float pos[3], norm[3], l;
  static constexpr G8VertexType vertexType = G8VT_pnl;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x3, 12, 1}, {G8VF_Float32, 24, 2}};
};
struct G8Vtx_pul {
  float pos[3], uv[2], l;
  static constexpr G8VertexType vertexType = G8VT_pul;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x2, 12, 1}, {G8VF_Float32, 20, 2}};
};
struct G8Vtx_puvl {
  float pos[3], uv[2], v[4], l;
  static constexpr G8VertexType vertexType = G8VT_puvl;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x2, 12, 1}, {G8VF_Float32x4, 20, 2}, {G8VF_Float32, 36, 3}};
};
struct G8Vtx_pcl {
  float pos[3], col[4], l;
  static constexpr G8VertexType vertexType = G8VT_pcl;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x4, 12, 1}, {G8VF_Float32, 28, 2}};
};
struct G8Vtx_pncl {
  float pos[3], norm[3], col[4], l;
  static constexpr G8VertexType vertexType = G8VT_pncl;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x3, 12, 1}, {G8VF_Float32x4, 24, 2}, {G8VF_Float32, 40, 3}};
};
struct G8Vtx_pucl {
  float pos[3], uv[2], col[4], l;
  static constexpr G8VertexType vertexType = G8VT_pucl;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x2, 12, 1}, {G8VF_Float32x4, 20, 2}, {G8VF_Float32, 36, 3}};
};
struct G8Vtx_pnul {
  float pos[3], norm[3], uv[2], l;
  static constexpr G8VertexType vertexType = G8VT_pnul;
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x3, 12, 1}, {G8VF_Float32x2, 24, 2}, {G8VF_Float32, 32, 3}};
};
struct G8Vtx_pnucl {
  float pos[3], norm[3], uv[2], col[4], l;
  static constexpr G8VertexType vertexType = G8VT_pnucl;
  // Each offset is the sum of the sizes before it: 12 for pos, 24 after norm, 32 after uv, 48
  // after col; l then ends the vertex at byte 52.
  static constexpr G8VertexAttribute attribute_desc[] = {
    {G8VF_Float32x3, 0, 0}, {G8VF_Float32x3, 12, 1}, {G8VF_Float32x2, 24, 2}, {G8VF_Float32x4, 32, 3}, {G8VF_Float32, 48, 4}};
};

// Sizes are the float count times 4, so padding or an added field fails the build; two swapped
// fields would still pass.
static_assert(sizeof(G8Vtx_pnl) == 28 && sizeof(G8Vtx_pul) == 24 && sizeof(G8Vtx_puvl) == 40 && sizeof(G8Vtx_pcl) == 32);
static_assert(sizeof(G8Vtx_pncl) == 44 && sizeof(G8Vtx_pucl) == 40 && sizeof(G8Vtx_pnul) == 36 && sizeof(G8Vtx_pnucl) == 52);
