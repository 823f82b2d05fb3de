/*
 * Builds the projection and view matrices, converts between world and screen, and moves a draw
 * list's camera from keys and wheel. The controls turn held keys into velocities and targets and
 * hand them to the cam moves, which change eyepos, lookat and fov. Those moves scale by interval,
 * so setInterval has to run each frame before them. setProjView then turns the pose into matrices
 * and inverses; the ray functions read the inverses and so see the pose of its last call.
 */
#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <imgui.h>

#include "base/clock.h"
#include "geom/mat_print.h"
#include "render/g8.h"
#include "render/named_keys.h"

#include "base/ui_log.h"

namespace {

bool hasNan(vec3 const &v) { return std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z()); }

// A zero vector comes back as it is, so coincident points give zero axes instead of NaN.
vec3 unitOrSame(vec3 const &v) { return v.squaredNorm() > 0 ? vec3(v.normalized()) : v; }

vec3 unproject(mat4 const &projInv, mat4 const &viewInv, float x, float y, float z)
{
  Eigen::Vector4f a = projInv * Eigen::Vector4f(x, y, z, 1);
  a /= a.w();
  Eigen::Vector4f b = viewInv * Eigen::Vector4f(a.x(), a.y(), a.z(), 1);
  return b.head<3>() / b.w();
}

// The approach toward a target shared by the smooth camera moves; true when anything moved.
template <typename T>
bool approach(T &cur, T const &target, float len, float deadZone, float rate, float minSpeed, float interval)
{
  // The dead zone ends the approach and keeps a len of 0 out of the division below.
  if (len < deadZone) return false;
  // The share of the way covered is rate * interval until minSpeed / len is the larger; from there
  // the speed is a constant minSpeed. With rate 10, minSpeed 0.1 and interval 1/60, a distance of
  // 1 shrinks by 1/6 and one of 0.005 by 1/3. The cap of 1 keeps it from passing the target.
  cur = cur + (target - cur) * std::min(std::max(minSpeed / len, rate) * interval, 1.0f);
  return true;
}

vec3 rotateAbout(vec3 const &v, vec3 const &axis, float angle) { return Eigen::AngleAxisf(angle, axis) * v; }

} // namespace

// fovy is in radians. Depth comes out in GL's clip range: view-space z of -zNear gives -1 and
// -zFar gives 1, with w the distance in front of the eye.
mat4 perspective(float fovy, float aspect, float zNear, float zFar)
{
  float h = std::tan(fovy / 2);
  mat4 m = mat4::Zero();
  m(0, 0) = 1 / (h * aspect);
  m(1, 1) = 1 / h;
  m(2, 2) = -(zNear + zFar) / (zFar - zNear);
  m(3, 2) = -1;
  m(2, 3) = -2 * zFar * zNear / (zFar - zNear);
  return m;
}

mat4 lookAt(vec3 const &eye, vec3 const &centre, vec3 const &up)
{
  vec3 f = unitOrSame(centre - eye);
  vec3 s = unitOrSame(f.cross(up));
  // s and f are perpendicular units, so u needs no normalising.
  vec3 u = s.cross(f);
  mat4 m = mat4::Identity();
  m.row(0) << s.x(), s.y(), s.z(), -s.dot(eye);
  m.row(1) << u.x(), u.y(), u.z(), -u.dot(eye);
  m.row(2) << -f.x(), -f.y(), -f.z(), f.dot(eye);
  return m;
}

bool intersectRayPlaneSym(vec3 const &o, vec3 const &d, vec3 const &p, vec3 const &n, vec3 &hit, float &t)
{
  float k = d.dot(n);
  // Written as a negated comparison so that a NaN k also ends here, as a ray parallel to the plane
  // does.
  if (!(-std::abs(k) < -1.1920929e-7f)) {
    hit = vec3(0, 0, 0);
    t = 0;
    return false;
  }
  // The length of n cancels out. A negative t is accepted, so a plane behind the ray's origin is
  // hit too.
  t = (p - o).dot(n) / k;
  hit = o + t * d;
  return true;
}

void G8DrawList::camHome()
{
  // Leaving early when already home keeps a call on every frame from raising uiPollLive each time.
  if (eyepos == homeEyepos && lookat == homeLookat && up == homeUp && fov == homeFov) return;
  eyepos = homeEyepos;
  lookat = homeLookat;
  up = homeUp;
  fov = homeFov;
  uiPollLive = true;
}

void G8DrawList::setHoverHome()
{
  homeEyepos = vec3(0, -15, 15);
  homeLookat = vec3(0, 0, 0);
  homeUp = vec3(0, 0, 1);
  homeFov = 0.6981317f;
  camHome();
}

// The home pose is left alone, so camHome still leads back to it.
void G8DrawList::camIso()
{
  vec3 e(0, 2, 0), l(0, 0, 0), u(0, 0, 1);
  float f = 0.715585f;
  if (eyepos == e && lookat == l && up == u && fov == f) return;
  eyepos = e;
  lookat = l;
  up = u;
  fov = f;
  uiPollLive = true;
}

void G8DrawList::camCheckSanity()
{
  if (hasNan(lookat) || hasNan(eyepos) || hasNan(up) || std::isnan(fov)) {
    SyncLogger() << "NaNs in G8DrawList lookat=" << lookat << " eyepos=" << eyepos << " up=" << up << " fov=" << fov;
  }
}

void G8DrawList::setProjView()
{
  // The callback fills proj and view from the current camera, so it goes first; the inverses and
  // the product must be renewed along with them.
  projViewFunc(*this);
  projInv = proj.inverse();
  viewInv = view.inverse();
  projView = proj * view;
}

// Measures how far the world x and y directions reach on screen at p's depth. viewportFb is
// ordered x0, x1, y0, y1, unlike viewport, and is filled by gpuRender. With X = 300, Y = 400 and s
// = 1 the result is 0.25 * 500 = 125.
float G8DrawList::pixelSize(vec3 const &p, float s) const
{
  mat4 pv = proj * view;
  Eigen::Vector4f c = pv * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
  Eigen::Vector4f A = pv * Eigen::Vector4f(1, 0, 0, 0), B = pv * Eigen::Vector4f(0, 1, 0, 0);
  float X = std::hypot(A.x(), B.x()) / c.w() * (viewportFb[1] - viewportFb[0]);
  float Y = std::hypot(A.y(), B.y()) / c.w() * (viewportFb[3] - viewportFb[2]);
  return 0.25f * s * std::hypot(X, Y);
}

// Relies on pixelSize being proportional to s: at 125 for s = 1, n = 10 gives 0.08.
float G8DrawList::sizeForPixels(vec3 const &p, float n) const { return n / pixelSize(p, 1); }

// Window units, with y running down: in a viewport of {0, 0, 800, 600} the device point (0.5, 0.5)
// lands at (600, 150).
vec2 G8DrawList::projectToScreen(vec3 const &p) const
{
  Eigen::Vector4f c = proj * view * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
  float nx = c.x() / c.w(), ny = c.y() / c.w();
  auto [x0, y0, x1, y1] = viewport;
  return vec2(float(x0) + (0.5f + 0.5f * nx) * float(x1 - x0), float(y1) + (0.5f + 0.5f * ny) * float(y0 - y1));
}

// Nine rays, row by row from y = -1: corners, edge middles and centre. Each starts at device depth
// 0, not at the eye.
std::vector<std::pair<vec3, vec3>> G8DrawList::screenCornerRays() const
{
  std::vector<std::pair<vec3, vec3>> rays;
  for (int y = -1; y <= 1; y++) {
    for (int x = -1; x <= 1; x++) {
      vec3 a = unproject(projInv, viewInv, float(x), float(y), 0), b = unproject(projInv, viewInv, float(x), float(y), 1);
      rays.emplace_back(a, unitOrSame(b - a));
    }
  }
  return rays;
}

std::vector<vec3> G8DrawList::planeVisibleRegion(vec3 const &p, vec3 const &n) const
{
  std::vector<vec3> pts;
  for (auto const &[o, d] : screenCornerRays()) {
    vec3 hit;
    float t;
    if (intersectRayPlaneSym(o, d, p, n, hit, t)) pts.push_back(hit);
  }
  return pts;
}

void G8DrawList::setInterval()
{
  double now = realtime();
  double d = now - intervalStamp;
  // After a pause the true gap would make the camera leap: 3 s following an interval of 0.02
  // counts as 1/60.
  if (d > 0.1) interval = interval < 0.1f ? 1.0f / 60.0f : 0.1f;
  else interval = std::max(float(d), 1.0f / 60.0f);
  intervalStamp = now;
}

void G8DrawList::camFov(float target)
{
  // A NaN target would pass approach's dead zone test and then stay in fov, so it is turned away
  // first.
  if (std::isnan(target)) {
    SyncLogger() << "G8DrawList::camFov got nan: " << target;
    return;
  }
  if (approach(fov, target, std::abs(target - fov), 1e-5f, 6, 0.05f, interval)) uiPollLive = true;
}

void G8DrawList::camEyepos(vec3 const &target)
{
  if (hasNan(target)) {
    SyncLogger() << "G8DrawList::camEyepos got nan: " << target;
    return;
  }
  if (approach(eyepos, target, (target - eyepos).norm(), 0.001f, 10, 0.1f, interval)) uiPollLive = true;
}

void G8DrawList::camLookat(vec3 const &target)
{
  if (hasNan(target)) {
    SyncLogger() << "G8DrawList::camLookat got nan: " << target;
    return;
  }
  if (approach(lookat, target, (target - lookat).norm(), 0.001f, 10, 0.1f, interval)) uiPollLive = true;
}

void G8DrawList::camStrafe(vec3 const &v)
{
  if (hasNan(v)) {
    SyncLogger() << "G8DrawList::camStrafe got nan: " << v;
    return;
  }
  if (v.squaredNorm() < 1e-8f) return;
  // v is a speed per second; moving both points alike keeps the view direction.
  eyepos += v * interval;
  lookat += v * interval;
  uiPollLive = true;
}

void G8DrawList::camHoverFly(vec3 const &v)
{
  if (hasNan(v)) {
    SyncLogger() << "G8DrawList::camHoverFly got nan: " << v;
    return;
  }
  if (v.squaredNorm() < 1e-8f) return;
  eyepos += v * interval;
  lookat.x() += v.x() * interval;
  lookat.y() += v.y() * interval;
  // The look-at point is held on the plane z = 0 while the eye may climb, so climbing also tilts
  // the view.
  lookat.z() = 0;
  uiPollLive = true;
}

// Only the look-at point glides home. The eye slides along its old horizontal direction by the
// change in distance, its height kept: with the eye at (0, -15) and lookat going from (0, 0) to
// (0, 1), the distance grows from 15 to 16 and the eye moves to (0, -14).
void G8DrawList::camFlyHome()
{
  vec3 old = lookat;
  if (!approach(lookat, homeLookat, (homeLookat - lookat).norm(), 0.001f, 5, 0.1f, interval)) return;
  Eigen::Vector2f l = old.head<2>() - eyepos.head<2>(), a = lookat.head<2>() - eyepos.head<2>();
  // Straight above the look-at point the eye has no horizontal direction to move along: it stays.
  if (l.norm() > 0) eyepos.head<2>() += l * (a.norm() - l.norm()) / l.norm();
  uiPollLive = true;
}

void G8DrawList::camPan(vec2 const &t)
{
  if (std::isnan(t.x()) || std::isnan(t.y())) {
    SyncLogger() << "G8DrawList::camPan got nan: " << t;
    return;
  }
  if (std::abs(t.x()) + std::abs(t.y()) < 1e-4f) return;
  vec3 q = lookat - eyepos;
  q = rotateAbout(q, vec3(0, 0, 1), 0.05f * t.x());
  q = rotateAbout(q, vec3(1, 0, 0), -0.05f * t.y());
  lookat = eyepos + q;
  uiPollLive = true;
}

void G8DrawList::camOrbitElevate(float a, float c)
{
  if (std::isnan(a) || std::isnan(c)) {
    SyncLogger() << "G8DrawList::camOrbitElevate got nan: " << a << ", " << c;
    return;
  }
  vec3 w = eyepos - lookat;
  w = rotateAbout(w, vec3(0, 0, 1), -0.2f * a);
  eyepos = lookat + w;
  vec3 wn = w.squaredNorm() > 0 ? vec3(w.normalized()) : w;
  // e is the cosine between the eye's direction and up. Near a pole only steps toward that pole
  // are refused, so the way back stays open.
  float e = wn.dot(up);
  if (!((c > 0 && e > 0.95f) || (c < 0 && e < -0.95f))) {
    vec3 k = w.cross(up);
    // With w along up there is no axis to tilt about, and normalising k would fail.
    if (k.squaredNorm() > 0) {
      k.normalize();
      w = rotateAbout(w, k, 0.1f * c);
      eyepos = lookat + w;
    }
  }
  uiPollLive = true;
}

namespace {

bool blockedByModifiers()
{
  return pkIsKeyDown(PkKey_LeftAlt) || pkIsKeyDown(PkKey_RightAlt) || pkIsKeyDown(PkKey_LeftSuper) || pkIsKeyDown(PkKey_RightSuper);
}

bool shiftDown() { return pkIsKeyDown(PkKey_LeftShift) || pkIsKeyDown(PkKey_RightShift); }

} // namespace

void G8DrawList::hoverControls()
{
  if (blockedByModifiers()) return;
  FlyKeys k;
  k.forward = pkIsKeyDown(PkKey_W) || pkIsKeyDown(PkKey_UpArrow);
  k.left = pkIsKeyDown(PkKey_A) || pkIsKeyDown(PkKey_LeftArrow);
  k.back = pkIsKeyDown(PkKey_S) || pkIsKeyDown(PkKey_DownArrow);
  k.right = pkIsKeyDown(PkKey_D) || pkIsKeyDown(PkKey_RightArrow);
  k.up = pkIsKeyDown(PkKey_E);
  k.down = pkIsKeyDown(PkKey_C);
  k.peek = pkIsKeyDown(PkKey_Q);
  k.home = pkIsKeyDown(PkKey_H);
  k.slow = shiftDown();
  hoverControls(k);
}

void G8DrawList::hoverControls(FlyKeys const &k)
{
  auto &io = ImGui::GetIO();
  // Speed grows with height: 15 units a second at z = 15, never below 1 unless slowed.
  float s = (k.slow ? 0.01f : 1.0f) * std::max(eyepos.z(), 1.0f);
  vec3 d = lookat - eyepos;
  // Dividing by the full length makes flight slower the steeper the view: d = (0, 15, -15) gives f
  // = (0, 0.707, 0).
  vec3 f = vec3(d.x(), d.y(), 0) / d.norm();
  vec3 g(-f.y(), f.x(), 0);
  vec3 v(0, 0, 0);
  if (k.forward) v += s * f;
  if (k.left) v += s * g;
  if (k.back) v -= s * f;
  if (k.right) v -= s * g;
  if (k.up) v.z() += 0.75f * s;
  if (k.down) v.z() -= 0.75f * s;
  camHoverFly(v);
  bool wheel = io.MouseWheel != 0 || io.MouseWheelH != 0;
  if (k.peek) {
    // The offset is taken once, before camPan turns the view, so that releasing the key can lead
    // back to it from wherever the eye has flown.
    if (!peekActive) {
      peekActive = true;
      peekOffset = lookat - eyepos;
    }
    camFov(0.08726646f);
    if (wheel) camPan(vec2(0.1f * io.MouseWheelH, 0.1f * io.MouseWheel));
  } else {
    camFov(homeFov);
    if (wheel) camOrbitElevate(io.MouseWheelH, io.MouseWheel);
    if (peekActive) {
      vec3 T = eyepos + peekOffset;
      // The squared limit matches camLookat's dead zone of 0.001, within which it would no longer
      // move.
      if ((T - lookat).squaredNorm() < 1e-6f) peekActive = false;
      else camLookat(T);
    }
  }
  if (k.home) camFlyHome();
  camCheckSanity();
}

void G8DrawList::firstPersonControls()
{
  if (blockedByModifiers()) return;
  auto &io = ImGui::GetIO();
  bool shift = shiftDown();
  float s = shift ? 0.01f : 1.0f;
  vec3 f = unitOrSame(lookat - eyepos);
  vec3 g(-f.y(), f.x(), f.z());
  vec3 v(0, 0, 0);
  if (pkIsKeyDown(PkKey_W) || pkIsKeyDown(PkKey_UpArrow)) v += s * f;
  if (pkIsKeyDown(PkKey_A) || pkIsKeyDown(PkKey_LeftArrow)) v += s * g;
  if (pkIsKeyDown(PkKey_S) || pkIsKeyDown(PkKey_DownArrow)) v -= s * f;
  if (pkIsKeyDown(PkKey_D) || pkIsKeyDown(PkKey_RightArrow)) v -= s * g;
  if (pkIsKeyDown(PkKey_E)) v.z() += s;
  if (pkIsKeyDown(PkKey_C)) v.z() -= s;
  camStrafe(v);
  if (io.MouseWheel != 0 || io.MouseWheelH != 0) camPan(vec2(io.MouseWheelH, io.MouseWheel));
  camFov(pkIsKeyDown(PkKey_Q) ? 0.08726646f : 0.6981317f);
  float sign = shift ? -1.0f : 1.0f;
  struct Axis {
    int32_t key;
    vec3 dir;
  } axes[] = {{PkKey_X, vec3(1, 0, 0)}, {PkKey_Y, vec3(0, 1, 0)}, {PkKey_Z, vec3(0, 0, 1)}};
  for (auto const &ax : axes) {
    if (pkIsKeyDown(ax.key)) {
      // Held X eases the eye toward (1, 0, 0), or (-1, 0, 0) with shift, looking at the origin.
      camEyepos(sign * ax.dir);
      camLookat(vec3(0, 0, 0));
    }
  }
  if (pkIsKeyPressed(PkKey_H, true)) camHome();
  camCheckSanity();
}
