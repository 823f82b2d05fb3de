#pragma once
// MuJoCo scenes in drawing values: a scene's geoms as a lit checkerboard floor, lit spheres,
// capsules and boxes, and meshes kept once in the drawing layer's caches (with their texture when
// the geom has a 2-D one). The scene belongs to the simulation and is only read: the order and the
// per-geom values the drawing decides on live in the view's own arrays.
#include <cstdint>
#include <vector>

#include "render/g8_math.h"

struct DrawOpMujocoScene;
struct DrawTraceCmd;
struct FrameCache;
struct G8DrawList;
struct mjvGeom_;
struct mjvScene_;

// What the drawing decides per geom of one scene, in the scene's geom order.
struct MjSceneOrder {
  std::vector<uint8_t> transparent; // 1: see-through, or a plane seen from behind
  std::vector<float> camdist;       // of the transparent geoms: distance from the camera less their size
  std::vector<float> reflectance;   // the geom's, 0 for every geom after the one mirror
  std::vector<int> order;           // the transparent geoms, nearest first
  // The opaque plane or box that keeps its reflectance (drawn last), or -1.
  int mirror = -1;
};

// Classifies the scene's geoms for a camera at headPos (model space); reads the scene only.
MjSceneOrder mjSceneOrder(mjvScene_ const &scene, vec3 const &headPos);

// Writes the classification into the scene: each geom's transparent flag, a transparent geom's
// camdist, every geom's reflectance, and the transparent geoms nearest first at the start of
// geomorder.
void mjWriteSceneOrder(mjvScene_ &scene, MjSceneOrder const &order);

// The position of the scene's camera in model space.
vec3 mjHeadPos(mjvScene_ const &scene);

// The model matrix of a geom under the command's transform: its rotation and position after X.
mat4 mjGeomMatrix(mat4 const &X, mjvGeom_ const &geom);

// Draws one geom through the command (transform, layer, colour transform). Meshes and their
// textures are cached under the model's load serial and the mesh or texture index, and counted in
// cache->mjUploads when made; a geom type without a drawing is logged, once while the cache lives
// (every time without one). A mesh is the record's model's.
void renderGeom(FrameCache *cache, G8DrawList &list, DrawTraceCmd const &cmd, DrawOpMujocoScene const &op, mjvGeom_ const &geom);

// Draws the scene of the record through the command: the opaque geoms in order, the one mirror
// after them, then the see-through geoms from the farthest (a plane seen from behind stays hidden);
// what it makes and logs goes to the cache as renderGeom says.
void drawMjScene(FrameCache *cache, G8DrawList &list, DrawTraceCmd const &cmd, DrawOpMujocoScene const &op);
