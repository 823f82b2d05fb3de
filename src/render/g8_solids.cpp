/*
 * Builds solid shapes and queues them for drawing in two ways. Spheres, capsules, arrows and
 * noodles are computed again on every call, with their final positions written into the vertices.
 * Boxes, catenaries and loaded STL or OBJ meshes go through drawCached, which builds a mesh once
 * per key and then varies only the model uniforms. For those, whatever shapes the vertices belongs
 * in the key, and whatever changes from draw to draw belongs in ModelUniforms. Loaded files are
 * held in two name-keyed maps, which also keep alive the objects whose addresses serve as mesh
 * keys.
 */
#include <cmath>
#include <map>

#include <Eigen/Geometry>
#include <tiny_obj_loader.h>

#include "base/text.h"
#include "geom/stl_solid.h"
#include "render/g8_write.h"
#include "render/gpu_setup.h"

namespace {

std::map<std::string, std::shared_ptr<StlSolid>> namedStlSolids;
std::map<std::string, std::shared_ptr<tinyobj::ObjReader>> namedObjs;

vec3 xform(mat4 const &m, vec3 const &p) { return (m * Eigen::Vector4f(p.x(), p.y(), p.z(), 1)).head<3>(); }
// Only the 3x3 part applies, so translation leaves directions alone; the result is not normalised
// and carries the scale of m.
vec3 xformDir(mat4 const &m, vec3 const &n) { return m.topLeftCorner<3, 3>() * n; }

// The cached-geometry pattern: pair 1, a key, the mesh built once, the model matrix per draw,
// one command per draw.
template <typename Build>
void drawCached(G8DrawList &dl, G8ShaderGeneric const *shader, BigKey const &key, ModelUniforms const &model, char const *label,
  std::initializer_list<G8VertexType> types, Build &&build)
{
  // Named so that it lives to the end of the function: both the build and the final addCmd must
  // run with this buffer pair selected.
  auto vi = dl.withViBuf(1, shader);
  auto &setup = dl.getSetup(shader);
  auto &ent = setup.perSW()->geomCache.lookup(key);
  // Layout check and build happen only on a miss. A build that returns nothing or throws leaves
  // the entry empty, so the next call tries again.
  if (!ent.value) {
    if (std::find(types.begin(), types.end(), setup.vertexType) == types.end()) {
      dl.badShader(shader, label, std::vector<G8VertexType>(types));
      return;
    }
    auto built = build(setup);
    if (!built) return;
    ent.value = *built;
  }
  // Set after the build and held over addCmd, so that the queued command goes with this draw's
  // matrix.
  auto m = dl.withModelUniforms(model, shader);
  dl.addCmd(setup, *ent.value);
}

} // namespace

void G8DrawList::addSphere(vec3 const &c, vec3 const &ax, vec3 const &ay, vec3 const &az, Color const &col, float l,
  G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addSphere", {G8VT_pncl})) return;
  if (g8HasNan(c) || g8HasNan(ax) || g8HasNan(ay) || g8HasNan(az)) return;
  // Two poles and 7 rings of 16 make 114 vertices; 8 bands of 16 cells with two triangles each
  // make 768 indices.
  G8IdxBlaster ix(setup, 768);
  g8WriteVertices(setup, 114, [&](auto &put, uint32_t base) {
    put(G8VtxFields{c + az, az, {0, 0}, col, l});
    put(G8VtxFields{c - az, -az, {0, 0}, col, l});
    for (int k = 1; k <= 7; k++) {
      float th = float(k) * float(M_PI) / 8;
      for (int j = 0; j < 16; j++) {
        float ph = float(j) * float(M_PI) / 8;
        // The offset from the centre doubles as the normal, so its length is the radius, not 1.
        // Ring k = 4 is the equator, where the az term vanishes.
        vec3 o = ax * std::sin(th) * std::sin(ph) + ay * std::sin(th) * std::cos(ph) + az * std::cos(th);
        put(G8VtxFields{c + o, o, {0, 0}, col, l});
      }
    }
    uint32_t N = base, S = base + 1;
    // Ring k counts from 1 and j wraps, so R(1, 16) is R(1, 0), or base + 2, and R(2, 3) is base +
    // 21.
    auto R = [base](int k, int j) { return base + 2 + uint32_t(16 * (k - 1) + ((j % 16) + 16) % 16); };
    for (int j = 0; j < 16; j++) {
      // A pole cell has one real triangle; the other repeats the pole and covers no area. It keeps
      // every band at two triangles per cell, and dropping such triangles at both poles would
      // lower the index count to 672.
      ix.tri(N, N, R(1, j));
      ix.tri(N, R(1, j + 1), R(1, j));
    }
    for (int k = 1; k <= 6; k++) {
      for (int j = 0; j < 16; j++) {
        ix.tri(R(k, j), R(k, j + 1), R(k + 1, j));
        ix.tri(R(k, j + 1), R(k + 1, j + 1), R(k + 1, j));
      }
    }
    for (int j = 0; j < 16; j++) {
      ix.tri(R(7, j), R(7, j + 1), S);
      ix.tri(R(7, j + 1), S, S);
    }
  });
  addCmd(ix);
}

void G8DrawList::addBox(mat4 const &m, Color const &col, vec3 const &size, float l, G8ShaderGeneric const *shader)
{
  ModelUniforms mu;
  // The cached mesh is a cube from -1 to 1, so size holds half extents: (1, 2, 3) gives a box 2 by
  // 4 by 6. Scaling in the matrix keeps size out of the key, and boxes of any size share one mesh.
  mu.model = m * Eigen::Vector4f(size.x(), size.y(), size.z(), 1).asDiagonal();
  BigKey key("addBox", col, l, shader);
  drawCached(*this, shader, key, mu, "AddBox", {G8VT_pncl}, [&](G8ShaderSetup &setup) -> std::optional<G8GeomCacheEnt> {
    // Corners are not shared between faces, since each face needs its own normal: 6 faces of 4
    // vertices, not 8 in all.
    G8IdxBlaster ix(setup, 36);
    g8WriteVertices(setup, 24, [&](auto &put, uint32_t base) {
      // Faces y=-1, y=+1, x=+1, x=-1, z=+1, z=-1; corners (-,-), (-,+), (+,-), (+,+) over the free axes.
      struct Face {
        int axis;
        float v;
      } faces[6] = {{1, -1}, {1, 1}, {0, 1}, {0, -1}, {2, 1}, {2, -1}};
      for (int f = 0; f < 6; f++) {
        // Picks the two axes the face spans. For x = +1, a0 is y and a1 is z, and the corners come
        // out as (1,-1,-1), (1,-1,1), (1,1,-1), (1,1,1).
        int a0 = faces[f].axis == 0 ? 1 : 0, a1 = faces[f].axis == 2 ? 1 : 2;
        vec3 n(0, 0, 0);
        n[faces[f].axis] = faces[f].v;
        for (auto [s0, s1] : {std::pair{-1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}}) {
          vec3 p = n;
          p[a0] = s0;
          p[a1] = s1;
          put(G8VtxFields{p, n, {0, 0}, col, l});
        }
        uint32_t q = base + uint32_t(4 * f);
        ix.quad(q, q + 1, q + 2, q + 3);
      }
    });
    return ix.cacheEnt();
  });
}

// A tube with radii size.x and size.y and half length size.z, closed by two domes. Points are
// transformed here rather than by a model matrix, because stretching one shared mesh to another
// length would distort the domes.
void G8DrawList::addCapsule(mat4 const &m, Color const &col, vec3 const &size, float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (setup.vertexType != G8VT_pncl) return;
  // Dome height is the mean of the two radii: size (1, 1, 2) gives r = 1 and ends at z = 3 and z =
  // -3.
  float r = (size.x() + size.y()) / 2;
  // Each of the 16 slices has one side quad and 8 quads per dome, so 17 in all; 272 quads take
  // 1088 vertices and 1632 indices.
  G8IdxBlaster ix(setup, 1632);
  g8WriteVertices(setup, 1088, [&](auto &put, uint32_t base) {
    uint32_t next = base;
    auto quad = [&](vec3 const (&p)[4], vec3 const (&n)[4]) {
      for (int k = 0; k < 4; k++) put(G8VtxFields{xform(m, p[k]), xformDir(m, n[k]), {0, 0}, col, l});
      ix.quad(next, next + 1, next + 2, next + 3);
      next += 4;
    };
    for (int i = 0; i < 16; i++) {
      float t0 = float(i) * float(M_PI) / 8, t1 = float(i + 1) * float(M_PI) / 8;
      auto rim = [&](float t, float z) { return vec3(size.x() * std::sin(t), size.y() * std::cos(t), z); };
      auto rimN = [&](float t) { return vec3(size.x() * std::sin(t), size.y() * std::cos(t), 0); };
      quad({rim(t0, -size.z()), rim(t1, -size.z()), rim(t0, size.z()), rim(t1, size.z())}, {rimN(t0), rimN(t1), rimN(t0), rimN(t1)});
      for (int k = 1; k <= 8; k++) {
        float f0 = float(k - 1) * float(M_PI) / 16, f1 = float(k) * float(M_PI) / 16;
        // The sign mirrors the dome to the other end. At the last step the cosine is practically
        // 0, so that edge shrinks to the pole.
        for (float sgn : {1.0f, -1.0f}) {
          auto cp = [&](float t, float f) {
            return vec3(size.x() * std::sin(t) * std::cos(f), size.y() * std::cos(t) * std::cos(f), sgn * (size.z() + r * std::sin(f)));
          };
          auto cn = [&](float t, float f) {
            return vec3(size.x() * std::sin(t) * std::cos(f), size.y() * std::cos(t) * std::cos(f), sgn * r * std::sin(f));
          };
          quad({cp(t0, f0), cp(t1, f0), cp(t0, f1), cp(t1, f1)}, {cn(t0, f0), cn(t1, f0), cn(t0, f1), cn(t1, f1)});
        }
      }
    }
  });
  addCmd(ix);
}

// The tip lies at 0.9 of dir, not at its end. Vectors a and b give the scale across: the shaft has
// 0.1 of their length as its radius, the head 0.2.
void G8DrawList::addArrow(vec3 const &base, vec3 const &dir, vec3 const &a, vec3 const &b, Color const &col, float l,
  G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addArrow", {G8VT_pncl})) return;
  if (g8HasNan(base) || g8HasNan(dir) || g8HasNan(a) || g8HasNan(b)) return;
  G8IdxBlaster ix(setup, 288);
  g8WriteVertices(setup, 80, [&](auto &put, uint32_t first) {
    // Every spoke writes five vertices: base centre, base rim, shaft top, head rim and tip. Centre
    // and tip are repeated per spoke, which lets each tip copy carry the normal of its own side.
    for (int i = 0; i < 16; i++) {
      float th = float(i) * float(M_PI) / 8;
      vec3 R = a * std::sin(th) + b * std::cos(th);
      put(G8VtxFields{base, -dir, {0, 0}, col, l});
      put(G8VtxFields{base + 0.1f * R, -dir, {0, 0}, col, l});
      put(G8VtxFields{base + 0.7f * dir + 0.1f * R, R, {0, 0}, col, l});
      put(G8VtxFields{base + 0.7f * dir + 0.2f * R, R, {0, 0}, col, l});
      put(G8VtxFields{base + 0.9f * dir, 0.2f * R, {0, 0}, col, l});
    }
    for (uint32_t i = 0; i < 16; i++) {
      // E is this spoke and D the next; the modulo joins spoke 15 back to spoke 0. The six
      // triangles below are one for the base, two for the shaft, two for the underside of the head
      // and one for the cone.
      uint32_t E = first + 5 * i, D = first + 5 * ((i + 1) % 16);
      ix.tri(E, E + 1, D + 1);
      ix.tri(E + 1, E + 2, D + 1);
      ix.tri(E + 2, D + 2, D + 1);
      ix.tri(E + 2, E + 3, D + 2);
      ix.tri(E + 3, D + 3, D + 2);
      ix.tri(D + 3, E + 3, E + 4);
    }
  });
  addCmd(ix);
}

void G8DrawList::addArrowTriple(mat4 const &m, float l, G8ShaderGeneric const *shader)
{
  vec3 o = m.col(3).head<3>();
  // With an identity matrix each arrow has a dir of length 0.25, so its tip is at 0.225 and its
  // shaft radius is 0.025. The other two axes serve as its cross directions.
  vec3 c0 = m.col(0).head<3>() * 0.25f, c1 = m.col(1).head<3>() * 0.25f, c2 = m.col(2).head<3>() * 0.25f;
  bool light = ColorPair::uiLight;
  addArrow(o, c0, c1, c2, light ? Color(0.75f, 0, 0, 1) : Color(1, 0, 0, 1), l, shader);
  addArrow(o, c1, c0, c2, light ? Color(1.4993548e-4f, 0.75f, 1.5006959e-4f, 1) : Color(0, 1, 0, 1), l, shader);
  addArrow(o, c2, c0, c1, light ? Color(0, 0, 0.75f, 1) : Color(0, 0, 1, 1), l, shader);
}

// An open eight-sided tube without end caps. The up vector is read and written back, so passing
// the same variable along a chain of segments carries the orientation from one to the next.
void G8DrawList::addNoodle(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 &up, float radius, float l,
  G8ShaderGeneric const *shader)
{
  if (radius == 0) {
    addLine(p0, c0, p1, c1, l, shader);
    return;
  }
  vec3 d = p1 - p0;
  vec3 s = d.cross(up);
  // A near-zero cross product means the segment is parallel to up or very short. The x axis and
  // then the y axis are tried; if both fail, the segment itself is too short and nothing is drawn.
  if (s.squaredNorm() < 1e-6f) {
    up = vec3(1, 0, 0);
    s = d.cross(up);
  }
  if (s.squaredNorm() < 1e-6f) {
    up = vec3(0, 1, 0);
    s = d.cross(up);
  }
  if (s.squaredNorm() < 1e-6f) return;
  s.normalize();
  // With d along +x and up +z, s is -y and u is -z, so up comes back reversed. The ring looks the
  // same after half a turn, so the tube's edges still line up with those of the next segment.
  vec3 u = d.cross(s).normalized();
  up = u;
  for (int i = 0; i < 8; i++) {
    float t0 = float(i) * float(M_PI) / 4, t1 = float(i + 1) * float(M_PI) / 4;
    vec3 r0 = s * std::cos(t0) + u * std::sin(t0), r1 = s * std::cos(t1) + u * std::sin(t1);
    addQuad(p0 + radius * r0, r0, c0, p0 + radius * r1, r1, c0, p1 + radius * r0, r0, c1, p1 + radius * r1, r1, c1, l, shader);
  }
}

void G8DrawList::addNoodle(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, float radius, float l,
  G8ShaderGeneric const *shader)
{
  // Starts from +z and drops the updated vector; chained segments need the overload that takes up.
  vec3 up(0, 0, 1);
  addNoodle(p0, c0, p1, c1, up, radius, l, shader);
}

void G8DrawList::addCatenary(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, vec3 const &up, float sag, float shape,
  float thickness, float l, G8ShaderGeneric const *shader)
{
  float len = (p1 - p0).norm();
  // Lengths are grouped in steps of a factor e^0.2, about 1.22, so that a cable whose length
  // changes slightly keeps its mesh. A length of 10 gives q = 12 and L = 11.02.
  float q = std::round(5 * std::log(len));
  // Coinciding ends have no length bucket: nothing to hang.
  if (!std::isfinite(q)) return;
  float L = std::exp(q / 5);
  vec3 mid = (p0 + p1) / 2;
  ModelUniforms mu;
  // Corrects the rounding of the length: the mesh runs from -L to L along x, and this column maps
  // those ends exactly onto p0 and p1.
  vec3 col0 = (p1 - mid) / L;
  mu.model.col(0) << col0, 0;
  mu.model.col(1) << up.cross(col0), 0;
  mu.model.col(2) << sag * up, 0;
  mu.model.col(3) << mid, 1;
  // Thickness travels as a uniform and is not in the key, so changing it does not build another
  // mesh. The same goes for sag and up, which enter through the matrix.
  mu.extra[0] = thickness;
  BigKey key("addCatenary", int64_t(q), shape, c0, c1, l);
  drawCached(*this, shader, key, mu, "addCatenary", {G8VT_pncl}, [&](G8ShaderSetup &setup) -> std::optional<G8GeomCacheEnt> {
    std::vector<vec3> pts(33);
    std::vector<Color> cols(33);
    for (int i = 0; i <= 32; i++) {
      float e = float(i) / 16 - 1;
      // The height is 0 at both ends and lowest in the middle: shape 1 gives 1 / 1.543 - 1, about
      // -0.35, which the matrix multiplies by sag along up.
      pts[size_t(i)] = vec3(e * L, 0, std::cosh(shape * e) / std::cosh(shape) - 1);
      float t = (e + 1) / 2;
      cols[size_t(i)] = c1 * t + c0 * (1 - t);
    }
    G8IdxBlaster ix(setup, 1536);
    g8WriteVertices(setup, 264, [&](auto &put, uint32_t base) {
      vec3 U(0, 0, 1);
      for (int j = 0; j <= 32; j++) {
        // The tangent spans both neighbours, and clamping the indices makes it one-sided at the
        // two ends. Deriving U from its previous value turns the rings with the curve without
        // twisting them.
        vec3 T = g8UnitOrSame(pts[size_t(std::min(j + 1, 32))] - pts[size_t(std::max(j - 1, 0))]);
        vec3 S = U.cross(T);
        U = g8UnitOrSame(T.cross(S));
        for (int k = 0; k < 8; k++) {
          float th = float(k) * float(M_PI) / 4;
          // All eight vertices of a ring sit on the centre line and differ only in their normals,
          // so the mesh itself has no width.
          put(G8VtxFields{pts[size_t(j)], g8UnitOrSame(S * std::cos(th) + U * std::sin(th)), {0, 0}, cols[size_t(j)], l});
        }
      }
      for (uint32_t sgm = 0; sgm < 32; sgm++) {
        uint32_t H = base + 8 * sgm;
        for (uint32_t k = 0; k < 7; k++) {
          ix.tri(H + k, H + k + 8, H + k + 1);
          ix.tri(H + k + 8, H + k + 9, H + k + 1);
        }
        // The last side wraps to the start of its own rings; the loop's formula with k = 7 would
        // name H + 8, a vertex of the next ring.
        ix.tri(H + 7, H + 15, H);
        ix.tri(H + 15, H + 8, H);
      }
    });
    return ix.cacheEnt();
  });
}

std::shared_ptr<StlSolid> G8DrawList::getNamedSolid(std::string const &name)
{
  auto &slot = namedStlSolids[name];
  // A null result stays null in the map, so the load is attempted again at the next request.
  if (!slot) slot = StlSolid::getNamedSolid(name, 1.0, Eigen::Matrix4d::Identity());
  return slot;
}

std::shared_ptr<tinyobj::ObjReader> G8DrawList::getNamedObj(std::string const &name)
{
  auto &slot = namedObjs[name];
  if (!slot) {
    slot = std::make_shared<tinyobj::ObjReader>();
    tinyobj::ObjReaderConfig cfg;
    // The mesh overload of addSolid throws on anything but triangles, so polygons must be split
    // while loading.
    cfg.triangulate = true;
    cfg.vertex_color = true;
    cfg.mtl_search_path = "";
    // A failed parse keeps its reader in the map, so the error is logged once and the file is not
    // read again. Callers must ask Valid() before using the reader.
    if (!slot->ParseFromFile(name, cfg)) SyncLogger() << name << ": " << stripWhite(slot->Error());
  }
  return slot;
}

void G8DrawList::addSolid(std::string const &name, mat4 const &m, Color const &col, float l)
{
  // Only all-lower or all-upper extensions match; a name with another ending draws nothing.
  if (endsWith(name, ".stl") || endsWith(name, ".STL")) {
    if (auto s = getNamedSolid(name)) addSolid(*s, m, col, l, &litSolidShader);
  } else if (endsWith(name, ".obj") || endsWith(name, ".OBJ")) {
    auto r = getNamedObj(name);
    if (r && r->Valid()) {
      // Each shape in the file has its own cache entry and its own draw command.
      for (auto const &shape : r->GetShapes()) addSolid(shape.mesh, r->GetAttrib(), m, col, l, &litSolidShader);
    }
  }
}

void G8DrawList::addSolid(StlSolid const &solid, mat4 const &m, Color const &col, float l, G8ShaderGeneric const *shader)
{
  if (solid.faces.empty()) return;
  ModelUniforms mu;
  mu.model = m;
  // The address stands for the contents: the solid must stay alive and unchanged as long as its
  // cached mesh may be used.
  BigKey key("addSolid", static_cast<void const *>(&solid), col, l);
  drawCached(*this, shader, key, mu, "addSolid(stl)", {G8VT_pncl, G8VT_pnl}, [&](G8ShaderSetup &setup) -> std::optional<G8GeomCacheEnt> {
    // Corners are not shared, because each face carries its own normal and colour; 12 faces give
    // 36 vertices and 36 indices.
    size_t n = solid.faces.size() * 3;
    G8IdxBlaster ix(setup, n);
    g8WriteVertices(setup, n, [&](auto &put, uint32_t base) {
      uint32_t i = base;
      for (auto const &f : solid.faces) {
        vec3 nrm = vec3(float(f.normal.x()), float(f.normal.y()), float(f.normal.z()));
        Color fc(f.color[0], f.color[1], f.color[2], f.color[3]);
        for (auto const *p : {&f.p0, &f.p1, &f.p2}) put(G8VtxFields{vec3(float(p->x()), float(p->y()), float(p->z())), nrm, {0, 0}, fc, l});
        ix.tri(i, i + 1, i + 2);
        i += 3;
      }
    });
    return ix.cacheEnt();
  });
}

void G8DrawList::addSolid(tinyobj::mesh_t const &mesh, tinyobj::attrib_t const &attrib, mat4 const &m, Color const &col, float l,
  G8ShaderGeneric const *shader)
{
  ModelUniforms mu;
  mu.model = m;
  // Keyed by the mesh's address, which holds for named files because namedObjs keeps the reader
  // that owns the mesh.
  BigKey key("addSolid", static_cast<void const *>(&mesh), col, l);
  drawCached(*this, shader, key, mu, "addSolid(mesh)", {G8VT_pnl, G8VT_pnul, G8VT_pncl}, [&](G8ShaderSetup &setup) -> std::optional<G8GeomCacheEnt> {
    for (auto nv : mesh.num_face_vertices)
      if (nv != 3) throw std::runtime_error("Expected triangles only");
    size_t n = mesh.indices.size();
    // A corner without a normal or uv (index -1, or beyond the arrays) takes the face normal or (0, 0).
    auto at3 = [](std::vector<tinyobj::real_t> const &v, int i, bool &ok) {
      // Index i needs elements 3i to 3i + 2: index 2 is valid only if the array has at least 9
      // values.
      ok = i >= 0 && size_t(3 * i + 2) < v.size();
      return ok ? vec3(v[size_t(3 * i)], v[size_t(3 * i + 1)], v[size_t(3 * i + 2)]) : vec3(0, 0, 0);
    };
    G8IdxBlaster ix(setup, n);
    g8WriteVertices(setup, n, [&](auto &put, uint32_t base) {
      for (size_t f = 0; f + 2 < n; f += 3) {
        vec3 p[3], nr[3];
        vec2 uv[3];
        bool allNormals = true;
        for (int k = 0; k < 3; k++) {
          auto const &ix3 = mesh.indices[f + size_t(k)];
          bool ok;
          p[k] = at3(attrib.vertices, ix3.vertex_index, ok);
          nr[k] = at3(attrib.normals, ix3.normal_index, ok);
          allNormals &= ok;
          int t = ix3.texcoord_index;
          uv[k] = t >= 0 && size_t(2 * t + 1) < attrib.texcoords.size()
            ? vec2(attrib.texcoords[size_t(2 * t)], attrib.texcoords[size_t(2 * t + 1)])
            : vec2(0, 0);
        }
        // One missing normal replaces all three, so a face never mixes stored normals with a
        // computed one.
        if (!allNormals) nr[0] = nr[1] = nr[2] = g8UnitOrSame((p[1] - p[0]).cross(p[2] - p[0]));
        for (int k = 0; k < 3; k++) put(G8VtxFields{p[k], nr[k], uv[k], col, l});
        // Vertices are written in corner order, so the offset f of a face is also the offset of
        // its first vertex.
        uint32_t i = base + uint32_t(f);
        ix.tri(i, i + 1, i + 2);
      }
    });
    return ix.cacheEnt();
  });
}
