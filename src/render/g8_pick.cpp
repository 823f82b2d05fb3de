/*
 * Finds what the mouse points at and draws pickable items accordingly. setPickRay turns the mouse
 * position into a world ray, which the hit tests intersect with triangles, quads and planes.
 * G8PickList tests each item as it is added, so the ray must be set before that; finish then
 * compares the stored distances, draws the items through their hover callbacks and runs the click
 * of the nearest one.
 */
#include <cmath>

#include <Eigen/Geometry>
#include <imgui.h>

#include "geom/mat_print.h"
#include "render/g8_write.h"
#include "render/gpu_setup.h"

bool intersectRayTriangle(vec3 const &orig, vec3 const &dir, vec3 const &A, vec3 const &B, vec3 const &C, vec2 &bary, float &t)
{
  float const eps = 1.1920929e-07f;
  vec3 e1 = B - A, e2 = C - A;
  vec3 p = dir.cross(e2);
  float det = e1.dot(p);
  vec3 s = orig - A;
  vec3 q = s.cross(e1);
  float u = s.dot(p), v = dir.dot(q);
  // u and v are still scaled by det here, so they are compared with det and its sign mirrors the
  // tests; both windings hit. For A = (0,0,0), B = (1,0,0), C = (0,1,0) and a ray from
  // (0.25,0.5,1) along (0,0,-1), det is 1, u 0.25, v 0.5 and t 1.
  if (det > eps) {
    if (u < 0 || u > det || v < 0 || u + v > det) return false;
  } else if (det < -eps) {
    if (u > 0 || u < det || v > 0 || u + v < det) return false;
  } else {
    return false;
  }
  t = e2.dot(q) / det;
  bary = vec2(u / det, v / det);
  return true;
}

void G8DrawList::setPickRay()
{
  // Cleared first, so that a mouse outside the viewport, or an empty viewport, leaves no ray from
  // an earlier call in force.
  pickValid = false;
  auto &io = ImGui::GetIO();
  float mx = io.MousePos.x, my = io.MousePos.y;
  auto [x0, y0, x1, y1] = viewport;
  if (!(x0 < x1 && y0 < y1 && float(x0) <= mx && mx <= float(x1) && float(y0) <= my && my <= float(y1))) return;
  float ndcX = 2 * (mx - float(x0)) / float(x1 - x0) - 1;
  // Screen y grows downwards and NDC y upwards, so the bottom edge y1 maps to -1 and the top edge
  // y0 to 1.
  float ndcY = 2 * (my - float(y1)) / float(y0 - y1) - 1;
  if (wgpu_verbose > 1) {
    ImVec2 dd = ImGui::GetDrawData() ? ImGui::GetDrawData()->FramebufferScale : ImVec2(1, 1);
    SyncLogger() << "pick = " << ndcX << "," << ndcY << " in " << x0 << "-" << x1 << "," << y0 << "-" << y1 << " scale=" << io.DisplayFramebufferScale.x
                 << "," << io.DisplayFramebufferScale.y << " ddscale=" << dd.x << "," << dd.y;
  }
  Eigen::Vector4f nearP = projInv * Eigen::Vector4f(ndcX, ndcY, 0, 1), farP = projInv * Eigen::Vector4f(ndcX, ndcY, 1, 1);
  // The perspective divide has to come before viewInv, since the points are passed on with w = 1.
  nearP /= nearP.w();
  farP /= farP.w();
  Eigen::Vector4f nearW = viewInv * Eigen::Vector4f(nearP.x(), nearP.y(), nearP.z(), 1);
  Eigen::Vector4f farW = viewInv * Eigen::Vector4f(farP.x(), farP.y(), farP.z(), 1);
  nearW /= nearW.w();
  farW /= farW.w();
  pickOrigin = nearW.head<3>();
  pickDir = g8UnitOrSame(farW.head<3>() - nearW.head<3>());
  pickValid = true;
}

bool G8DrawList::hitTestTriangle(vec3 const &a, vec3 const &b, vec3 const &c, vec3 &hit, float &t) const
{
  if (!pickValid) return false;
  vec2 bary;
  float tt;
  if (!intersectRayTriangle(pickOrigin, pickDir, a, b, c, bary, tt)) return false;
  t = tt;
  hit = pickOrigin + pickDir * tt;
  return true;
}

bool G8DrawList::hitTestQuad(vec3 const &a, vec3 const &b, vec3 const &c, vec3 const &d, vec3 &hit, float &t) const
{
  // The two triangles share the diagonal b-c, so corners come in rows (a, b, then c, d) and not
  // around the outline.
  return hitTestTriangle(a, b, c, hit, t) || hitTestTriangle(b, d, c, hit, t);
}

bool G8DrawList::hitTestPlane(vec3 const &p, vec3 const &n, vec3 &hit, float &t) const
{
  if (!pickValid) return false;
  float denom = pickDir.dot(n);
  // A ray parallel to the plane zeroes both outputs, whereas a missed triangle leaves them
  // untouched.
  if (std::abs(denom) <= 1.1920929e-07f) {
    t = 0;
    hit = vec3(0, 0, 0);
    return false;
  }
  t = n.dot(p - pickOrigin) / denom;
  hit = pickOrigin + pickDir * t;
  return true;
}

void G8PickList::add(vec3 const &a, vec3 const &b, vec3 const &c, vec3 const &d, float bias, std::function<void(bool)> hover,
  std::function<void(vec3)> click)
{
  PickItem it;
  it.hover = std::move(hover);
  vec3 hit;
  float t;
  if (dl.hitTestQuad(a, b, c, d, hit, t)) {
    // A larger bias brings an item forward in the ranking: t = 5 with bias 0.5 counts as 4.5. The
    // hit point itself is not moved.
    it.dist = t - bias;
    it.hit = hit;
    it.click = std::move(click);
  }
  // Missed items are stored too, because finish draws through their hover callback; they just
  // carry no click.
  items.push_back(std::move(it));
}

void G8PickList::addText(vec3 pos, vec3 const &right, vec3 const &down, vec3 const &fourth, std::string_view text, Color const &col,
  ImFont const *font, float ax, float ay, float l, std::function<void(vec3)> click)
{
  auto [W, H] = dl.sizeText(right, down, text, font);
  // sizeText scales by FontSize; the pick margins are in font-size units of right and down.
  float w = right.norm() > 0 ? W.norm() / right.norm() : 0, h = down.norm() > 0 ? H.norm() / down.norm() : 0;
  // ax and ay are fractions of the text size: ax = 0.5 with w = 4 moves pos by two right vectors.
  // The hover callback passes 0, 0 to addText because the shift is already in pos.
  if (ax != 0 || ay != 0) pos -= right * (ax * w) + down * (ay * h);
  vec3 c0 = pos - 0.3f * right + (h + 0.15f) * down;
  vec3 c1 = pos + (w + 0.3f) * right + (h + 0.15f) * down;
  vec3 c2 = pos - 0.3f * right - 0.15f * down;
  vec3 c3 = pos + (w + 0.3f) * right - 0.15f * down;
  // The callback runs in finish, when the viewed characters may be gone, so it keeps its own copy.
  // The list and the font are held as plain pointers and must live until then.
  std::string owned(text);
  G8DrawList *d = &dl;
  auto hover = [d, c0, c1, c2, c3, pos, right, down, fourth, owned, col, font, l](bool on) {
    if (on) {
      vec3 n = g8UnitOrSame((c1 - c0).cross(c2 - c0));
      Color hc = ColorPair::uiLight ? Color(0.8468999f, 0.89864206f, 0.9957472f, 0.8f) : Color(0.15294118f, 0.4392157f, 0.9764706f, 0.8f);
      d->addQuad(c0, n, hc, c1, n, hc, c2, n, hc, c3, n, hc, l, &glowingTextShader);
    }
    d->addText(pos, right, down, fourth, owned, col, font, 0, 0, l, &glowingTextShader);
  };
  add(c0, c1, c2, c3, l, hover, std::move(click));
}

void G8PickList::finish()
{
  if (items.empty()) return;
  float best = 3.4028235e38f;
  PickItem *nearest = nullptr;
  for (auto &it : items) {
    // The strict comparison gives a tie to the item added first.
    if (it.dist < best) {
      best = it.dist;
      nearest = &it;
    }
  }
  // The nearest item is left for last so that its highlight is added after the others. hover is
  // called untested and must hold a function.
  for (auto &it : items)
    if (&it != nearest) it.hover(false);
  if (nearest) {
    nearest->hover(true);
    auto &io = ImGui::GetIO();
    // Items without an action (status texts) only show that they are hovered.
    if (nearest->click && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt &&
      !io.KeySuper)
      nearest->click(nearest->hit);
  }
}
