#pragma once
// Where the sheet window's camera puts sheet points in window pixels, for the view a "#ui" map
// gives (cursorPos, zoomScale) and a window of w x h pixels.
#include <algorithm>
#include <string>

#include "render/g8.h"
#include "support/live_window.h"
#include "ui/layout_sheet.h"

struct Projector {
  mat4 pv;
  int w, h;
  Projector(float cx, float cy, float zoom, int w_, int h_) : w(w_), h(h_)
  {
    UiState s;
    s.cursorPos = vec3(cx, cy, 0);
    s.zoomScale = zoom;
    SheetCamera cam = sheetCamera(s, w, h);
    pv = perspective(cam.fov, float(w) / float(h), cam.zNear, cam.zFar) * lookAt(cam.eye, cam.lookat, cam.up);
  }
  // The window pixel of a sheet point.
  vec2 px(vec3 p) const
  {
    Eigen::Vector4f c = pv * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
    return vec2((0.5f + 0.5f * c.x() / c.w()) * float(w), (0.5f - 0.5f * c.y() / c.w()) * float(h));
  }
  // The pixel rectangle spanned by two sheet points.
  Rect rect(float x0, float y0, float x1, float y1) const
  {
    vec2 a = px(vec3(x0, y0, 0)), b = px(vec3(x1, y1, 0));
    int l = int(std::min(a.x(), b.x())), t = int(std::min(a.y(), b.y()));
    return {l, t, int(std::max(a.x(), b.x())) - l, int(std::max(a.y(), b.y())) - t};
  }
};

// Types a new cell at the sheet point p as a person does: the pointer there, Ctrl+O, the text
// ("name = formula"), Tab to name it, Escape twice to leave the editor and the selection; the
// pointer is parked after.
inline bool typeNewCell(LiveWindow &win, Projector const &at, vec2 p, std::string const &text)
{
  vec2 q = at.px(vec3(p.x() + 0.2f, p.y() - 0.2f, 0));
  return win.move(int(q.x()), int(q.y())) && win.key("ctrl+o") && win.type(text) && win.key("Tab") && win.key("Escape") &&
         win.key("Escape") && win.parkPointer();
}
