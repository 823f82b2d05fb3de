/*
 * Draws a MuJoCo scene into the sheet's draw list. drawOpFinal passes the scene to drawMjScene,
 * which finds the camera, sorts the geoms with mjSceneOrder and writes the result back into the
 * scene. It then draws in three passes: opaque geoms, the one mirror surface, and see-through
 * geoms from far to near. renderGeom picks the shape for a geom's type. Mesh geometry and textures
 * are built on first use and kept in caches keyed by the model's serial, so a different model
 * needs a different serial.
 */
#include "ui/view_mujoco.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <type_traits>

#include <epoxy/gl.h>
#include <mujoco/mujoco.h>

#include "base/log.h"
#include "env/mujoco_api.h"
#include "render/g8.h"
#include "render/g8_write.h"
#include "ui/frame_cache.h"
#include "ui/util_view.h"
#include "ui/view_draw_trace.h"

namespace {

vec3 v3(float const *p) { return vec3(p[0], p[1], p[2]); }

float sq(float x) { return x * x; }

// The geom's size taken off its distance from the camera when sorting see-through geoms.
float camDistance(mjvGeom const &g, vec3 const &head)
{
  // A plane's centre says little about how near it is, so it counts as farthest and is drawn
  // before the other see-through geoms.
  if (g.type == mjGEOM_PLANE) return 1e10f;
  float d = (v3(g.pos) - head).norm();
  // Geoms that come from the model carry a bounding radius; the others get one from their sizes
  // below. A box with half sizes 1, 2, 2 has radius 3, so at distance 10 it sorts as 7.
  if (g.objtype == mjOBJ_GEOM) return d - g.modelrbound;
  float const *s = g.size;
  switch (g.type) {
    case mjGEOM_SPHERE: return d - s[0];
    case mjGEOM_CAPSULE: return d - (s[0] + s[2]);
    case mjGEOM_CYLINDER: return d - std::sqrt(sq(s[0]) + sq(s[2]));
    case mjGEOM_BOX: return d - std::sqrt(sq(s[0]) + sq(s[1]) + sq(s[2]));
    default: return d - std::max({s[0], s[1], s[2]});
  }
}

// Model uniforms holding m.
ModelUniforms modelOf(mat4 const &m)
{
  ModelUniforms u;
  u.model = m;
  return u;
}

Color rgbaOf(DrawTraceCmd const &cmd, mjvGeom const &g, float alphaScale = 1)
{
  return cmd.tint(Color(g.rgba[0], g.rgba[1], g.rgba[2], alphaScale * g.rgba[3]));
}

// 32 squares 0.25 wide of an 8 x 8 board over [-1, 1]^2, those with (column + row) even.
void drawCheckerboard(G8DrawList &list, mat4 const &M, Color const &col, float layer)
{
  auto mu = list.withModelUniforms(modelOf(M), &litSolidShader);
  auto &setup = list.getSetup(&litSolidShader);
  // The vertices below are written for this layout only; with another one nothing is drawn.
  if (setup.vertexType != G8VT_pncl) return;
  vec3 const n(0, 0, 1);
  G8IdxBlaster ix(setup, 32 * 6);
  g8WriteVertices(setup, 32 * 4, [&](auto &put, uint32_t base) {
    uint32_t k = base;
    for (int N = -4; N <= 3; N++) {
      for (int J = -4; J <= 3; J++) {
        // A negative odd sum leaves -1 in C++, so comparing with 0 sorts both signs correctly.
        // Half of the 64 squares remain, which must match the 32 used for the index and vertex
        // counts.
        if ((N + J) % 2 != 0) continue;
        float x0 = float(N) / 4, x1 = float(N + 1) / 4, y0 = float(J) / 4, y1 = float(J + 1) / 4;
        put(G8VtxFields{vec3(x0, y0, 0), n, {0, 0}, col, layer});
        put(G8VtxFields{vec3(x0, y1, 0), n, {0, 0}, col, layer});
        put(G8VtxFields{vec3(x1, y0, 0), n, {0, 0}, col, layer});
        put(G8VtxFields{vec3(x1, y1, 0), n, {0, 0}, col, layer});
        ix.quad(k, k + 1, k + 2, k + 3);
        k += 4;
      }
    }
  });
  list.addCmd(ix);
}

// A sphere of radius r as 16 x 8 quads, each corner's normal its position.
void drawSphere(G8DrawList &list, mat4 const &M, float r, Color const &col, float layer)
{
  auto mu = list.withModelUniforms(modelOf(M), &litSolidShader);
  auto &setup = list.getSetup(&litSolidShader);
  if (setup.vertexType != G8VT_pncl) return;
  // Steps of an eighth of pi: 16 of them in i make the full turn, 8 in j go from pole to pole.
  float const k = float(M_PI) / 8;
  auto v = [&](int i, int j) {
    return vec3(r * std::sin(float(i) * k) * std::sin(float(j) * k), r * std::cos(float(i) * k) * std::sin(float(j) * k),
      r * std::cos(float(j) * k));
  };
  G8IdxBlaster ix(setup, 16 * 8 * 6);
  g8WriteVertices(setup, 16 * 8 * 4, [&](auto &put, uint32_t base) {
    uint32_t q = base;
    for (int i = 0; i < 16; i++) {
      for (int j = 0; j < 8; j++) {
        for (vec3 p : {v(i, j), v(i + 1, j), v(i, j + 1), v(i + 1, j + 1)}) put(G8VtxFields{p, p, {0, 0}, col, layer});
        // At j = 0 two corners meet in the pole, so that quad covers only a triangle.
        ix.quad(q, q + 1, q + 2, q + 3);
        q += 4;
      }
    }
  });
  list.addCmd(ix);
}

// The geom's 2-D texture as (texture index, true), or false when it has none that can be drawn:
// no texture, a cube or skybox texture, or tables that do not hold its texels.
bool flatTexture(mjModel const &m, mjvGeom const &g, int &tex)
{
  tex = g.texid;
  if (tex < 0 || tex >= m.ntex) return false;
  if (m.tex_type[tex] != mjTEXTURE_2D) return false;
  // Held in 64 bits so that 3 * w * h cannot overflow an int before it is compared with the table
  // size.
  int64_t w = m.tex_width[tex], h = m.tex_height[tex], adr = m.tex_adr[tex];
  if (w <= 0 || h <= 0 || adr < 0 || adr + 3 * w * h > int64_t(m.ntexdata)) return false;
  GLint maxSize = 0;
  // Asks the driver, so a GL context must be current here.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  return w <= maxSize && h <= maxSize;
}

// The texture of the model's texture tex, made on first use: its RGB texels as BGRA with alpha 255.
GlTexture textureOf(G8DrawList &list, mjModel const &m, uint64_t serial, int tex, MjUploads *uploads)
{
  // A hit returns the stored texture without touching the model, so the upload counters grow only
  // when one is made. The texel reads further down rely on flatTexture having accepted this index.
  auto &ent = list.window.resources.texCache.lookup(BigKey("addMjMesh.tex_adr", serial, int64_t(tex)));
  if (ent.value) return *ent.value;
  int const w = m.tex_width[tex], h = m.tex_height[tex];
  uint8_t const *rgb = m.tex_rgb + m.tex_adr[tex];
  std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4);
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; i++) {
    bgra[4 * i] = rgb[3 * i + 2];
    bgra[4 * i + 1] = rgb[3 * i + 1];
    bgra[4 * i + 2] = rgb[3 * i];
    bgra[4 * i + 3] = 255;
  }
  GlTexture t;
  glCreateTextures(GL_TEXTURE_2D, 1, &t.id);
  glObjectLabel(GL_TEXTURE, t.id, -1, "addMjMesh");
  glTextureStorage2D(t.id, 1, GL_RGBA8, w, h);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(t.id, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
  ent.value = t;
  if (uploads) {
    uploads->textures += 1;
    uploads->textureBytes += bgra.size();
  }
  return t;
}

// Writes the mesh's faces, three vertices each (none shared), into the setup's current buffers as
// vertices V; false when the tables do not hold what its faces name.
template <typename V>
bool writeMesh(G8ShaderSetup &setup, mjModel const &m, int mesh, float layer, G8GeomCacheEnt &out, MjUploads *uploads)
{
  constexpr bool textured = std::is_same_v<V, G8Vtx_pnul>;
  int64_t const B = m.mesh_vertadr[mesh], nv = m.mesh_vertnum[mesh], T = m.mesh_texcoordadr[mesh];
  int64_t const f0 = m.mesh_faceadr[mesh], nf = m.mesh_facenum[mesh];
  // These ranges are checked before any pointer into the tables is formed. A mesh without faces is
  // refused as well.
  if (B < 0 || nv < 0 || B + nv > m.nmeshvert || f0 < 0 || nf <= 0 || f0 + nf > m.nmeshface) return false;
  if (textured && (T < 0 || T + nv > m.nmeshtexvert)) return false;
  int const *faces = m.mesh_face + 3 * f0;
  // Face entries count from the mesh's own first vertex, so they are compared with nv here and get
  // B added when read. All are checked before writing starts, so a bad face leaves no half-written
  // mesh.
  for (int64_t i = 0; i < 3 * nf; i++)
    if (faces[i] < 0 || faces[i] >= nv) return false;
  auto const fg = fgPlainCol.cur();
  size_t const n = size_t(3 * nf);
  G8IdxBlaster ix(setup, n);
  {
    G8VtxBlaster<V> w(setup, n);
    uint32_t const base = w.base();
    G8VtxFields f;
    // The colour is the current plain foreground, not the geom's rgba: the stored vertices are
    // shared by the geoms that use this mesh.
    f.c = Color(fg[0], fg[1], fg[2], fg[3]);
    f.l = layer;
    for (size_t i = 0; i < n; i++) {
      int64_t k = faces[i];
      f.p = v3(m.mesh_vert + 3 * (B + k));
      f.n = v3(m.mesh_normal + 3 * (B + k));
      if (textured) f.uv = vec2(m.mesh_texcoord[2 * (T + k)], m.mesh_texcoord[2 * (T + k) + 1]);
      w(g8MakeVertex<V>(f));
      ix(base + uint32_t(i));
    }
  }
  out = ix.cacheEnt();
  if (uploads) {
    uploads->meshes += 1;
    // Counts one vertex and one 4-byte index for each face corner.
    uploads->meshBytes += n * (sizeof(V) + 4);
  }
  return true;
}

// A mesh geom of the scene's model (not null), placed by M.
void drawMesh(G8DrawList &list, DrawOpMujocoScene const &op, mjvGeom const &g, mat4 const &M, float layer, MjUploads *uploads)
{
  mjModel const &m = *op.model;
  uint64_t const serial = op.modelSerial;
  // Two neighbouring dataid values share a mesh: 6 and 7 both give mesh 3. The test below looks at
  // dataid itself because -1 / 2 is 0 and would pass for the first mesh.
  int const mesh = g.dataid / 2;
  if (g.dataid < 0 || mesh >= m.nmesh) return;
  int tex = -1;
  // Both conditions are needed: texture coordinates on the mesh and a usable flat texture on the
  // geom. Otherwise the mesh is drawn with the plain lit shader.
  bool const textured = m.mesh_texcoordadr[mesh] >= 0 && flatTexture(m, g, tex);
  G8ShaderGeneric const *shader = textured ? static_cast<G8ShaderGeneric const *>(&litTexSolidShader) : &litSolidShader;
  auto vi = list.withViBuf(1, shader);
  auto &setup = list.getSetup(shader);
  // The lookup goes through the chosen shader's setup, so textured and plain vertices of one mesh,
  // which differ in layout, are kept apart.
  auto &ent = setup.perSW()->geomCache.lookup(BigKey("addMjMesh.vertadr", serial, int64_t(mesh)));
  if (!ent.value) {
    if (setup.vertexType != (textured ? G8VT_pnul : G8VT_pncl)) {
      list.badShader(shader, "addMjMesh", {textured ? G8VT_pnul : G8VT_pncl});
      return;
    }
    G8GeomCacheEnt e;
    // The entry keeps the layer (and colour scheme) of the frame that built it.
    if (!(textured ? writeMesh<G8Vtx_pnul>(setup, m, mesh, layer, e, uploads) : writeMesh<G8Vtx_pncl>(setup, m, mesh, layer, e, uploads)))
      return;
    // Set only after a successful write. A refused mesh leaves the entry empty and is tried again
    // at the next draw.
    ent.value = e;
  }
  // Placement lives in the uniforms, not in the vertices, which lets one stored mesh serve geoms
  // at different places.
  auto mu = list.withModelUniforms(modelOf(M), shader);
  if (!textured) {
    list.addCmd(setup, *ent.value);
    return;
  }
  auto t = list.withImgTex(textureOf(list, m, serial, tex, uploads), shader);
  list.addCmd(setup, *ent.value);
}

} // namespace

vec3 mjHeadPos(mjvScene const &scene)
{
  float h[3];
  mujocoCameraInModel(scene, h);
  return vec3(h[0], h[1], h[2]);
}

MjSceneOrder mjSceneOrder(mjvScene const &scene, vec3 const &head)
{
  MjSceneOrder o;
  // A null geom array gives 0, and a count above the capacity is cut: ngeom 12 with maxgeom 10
  // gives 10. The other vectors take their length from this n.
  int const n = scene.geoms ? std::clamp(scene.ngeom, 0, std::max(scene.maxgeom, 0)) : 0;
  o.transparent.assign(size_t(n), 0);
  o.camdist.assign(size_t(n), 0);
  o.reflectance.assign(size_t(n), 0);
  for (int i = 0; i < n; i++) {
    mjvGeom const &g = scene.geoms[i];
    o.reflectance[size_t(i)] = g.reflectance;
    bool see = g.rgba[3] < 0.995f;
    if (!see && g.type == mjGEOM_PLANE) {
      // The matrix is row-major, so entries 2, 5 and 8 are its third column, the plane's normal.
      // An opaque plane seen from behind joins the see-through list here, and drawMjScene then
      // leaves it out by its alpha.
      vec3 normal(g.mat[2], g.mat[5], g.mat[8]);
      see = (head - v3(g.pos)).dot(normal) < 0;
    }
    if (!see) continue;
    o.transparent[size_t(i)] = 1;
    o.camdist[size_t(i)] = camDistance(g, head);
    o.order.push_back(i);
  }
  // Nearest first, while drawing walks the list backwards. The stable sort keeps geoms at equal
  // distance in scene order, so they do not swap between frames.
  std::stable_sort(o.order.begin(), o.order.end(), [&](int a, int b) { return o.camdist[size_t(a)] < o.camdist[size_t(b)]; });
  // One reflective surface: the first opaque plane or box with a reflectance keeps it.
  for (int i = 0; i < n; i++) {
    if (o.mirror >= 0) {
      o.reflectance[size_t(i)] = 0;
      continue;
    }
    int type = scene.geoms[i].type;
    // The reflectance must be above 0 for a geom to be chosen; from then on the branch above
    // clears the reflectance of the geoms that follow.
    if (!o.transparent[size_t(i)] && (type == mjGEOM_PLANE || type == mjGEOM_BOX) && o.reflectance[size_t(i)] > 0) o.mirror = i;
  }
  return o;
}

void mjWriteSceneOrder(mjvScene &scene, MjSceneOrder const &o)
{
  int const n = int(o.transparent.size());
  // An order made for more geoms than the scene now holds is ignored whole, not applied in part.
  if (!scene.geoms || n > scene.ngeom) return;
  for (int i = 0; i < n; i++) {
    mjvGeom &g = scene.geoms[i];
    g.transparent = o.transparent[size_t(i)];
    // The distance was computed for see-through geoms only, so opaque ones keep the value they
    // had.
    if (g.transparent) g.camdist = o.camdist[size_t(i)];
    g.reflectance = o.reflectance[size_t(i)];
  }
  if (scene.geomorder)
    for (size_t k = 0; k < o.order.size() && k < size_t(std::max(scene.maxgeom, 0)); k++) scene.geomorder[k] = o.order[k];
}

mat4 mjGeomMatrix(mat4 const &X, mjvGeom const &g)
{
  mat4 G = mat4::Identity();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) G(r, c) = g.mat[3 * r + c];
  G.col(3).head<3>() = v3(g.pos);
  // The geom's own rotation and position act first, then X carries the result from model space to
  // where the scene is placed.
  return X * G;
}

void renderGeom(FrameCache *cache, G8DrawList &list, DrawTraceCmd const &cmd, DrawOpMujocoScene const &op, mjvGeom const &g)
{
  // cmd.xform is read without a test, so it must not be null.
  mat4 const M = mjGeomMatrix(*cmd.xform, g);
  if (!M.allFinite()) return;
  switch (g.type) {
    // The plane's size is not used: the board spans -1 to 1 in its own axes, at 0.3 of the geom's
    // alpha.
    case mjGEOM_PLANE: drawCheckerboard(list, M, rgbaOf(cmd, g, 0.3f), cmd.layer); break;
    case mjGEOM_SPHERE: drawSphere(list, M, g.size[0], rgbaOf(cmd, g), cmd.layer); break;
    case mjGEOM_CAPSULE: list.addCapsule(M, rgbaOf(cmd, g), v3(g.size), cmd.layer, &litSolidShader); break;
    case mjGEOM_BOX: list.addBox(M, rgbaOf(cmd, g), v3(g.size), cmd.layer, &litSolidShader); break;
    case mjGEOM_MESH:
      if (op.model) drawMesh(list, op, g, M, cmd.layer, cache ? &cache->mjUploads : nullptr);
      break;
    // Types without a case, cylinders among them, draw nothing and are reported through the log.
    default: logLineOnce(cache, "Unknown geom type " + std::to_string(g.type)); break;
  }
}

void drawMjScene(FrameCache *cache, G8DrawList &list, DrawTraceCmd const &cmd, DrawOpMujocoScene const &op)
{
  if (!op.scene) return;
  mjvScene const &scene = *op.scene;
  vec3 const head = mjHeadPos(scene);
  MjSceneOrder const o = mjSceneOrder(scene, head);
  // Must run before the passes, as renderGeom is given the geoms from this same scene. It changes
  // the caller's scene even though op is const.
  mjWriteSceneOrder(*op.scene, o);
  int const n = int(o.transparent.size());
  for (int i = 0; i < n; i++)
    if (!o.transparent[size_t(i)] && i != o.mirror) renderGeom(cache, list, cmd, op, scene.geoms[i]);
  // Drawn after the other opaque geoms and before anything is blended over it.
  if (o.mirror >= 0) renderGeom(cache, list, cmd, op, scene.geoms[o.mirror]);
  // Walking backwards gives far to near, the order blending needs.
  for (auto it = o.order.rbegin(); it != o.order.rend(); ++it) {
    mjvGeom const &g = scene.geoms[*it];
    // Skips the opaque planes listed only because the camera is behind them.
    if (g.rgba[3] < 0.995f) renderGeom(cache, list, cmd, op, g);
  }
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpMujocoScene const *op)
{
  if (op) drawMjScene(cache, dl, cmd, *op);
}
