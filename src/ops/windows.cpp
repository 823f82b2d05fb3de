// Window functions of a position t in [0, 1]: the base library's double-precision windows, the
// argument widened and the result rounded to float. Constants fold; no gradients; inactive lanes 0.
#include <vector>

#include "base/window_fn.h"
#include "ops/kernel_shapes.h"
#include "ops/elem_table.h"

using namespace kshape;

namespace {

// The window is a template argument, so each one makes a distinct type whose static f has the
// float signature named in the rows below.
template <double (*W)(double)>
struct WindowOp {
  static float f(float t) { return float(W(double(t))); }
};
// With t alone the second argument is fixed at 0.5, so f(t) equals f(t, 0.5).
struct TukeyOp {
  static float f(float t) { return float(tukeyWindow(double(t), 0.5)); }
  static float f(float t, float alpha) { return float(tukeyWindow(double(t), double(alpha))); }
};

// The constant row goes in first because rows are tried in order.
template <class Op>
void addWindowRows(std::vector<SigRow> &v)
{
  v.push_back(elemConstRow<Op, ActiveScalar, float, float>({typeF}, typeF));
  v.push_back(elemPadRow<Op, ActiveScalar, false, float, float>({typeF}, typeF));
}
template <class Op>
std::vector<SigRow> windowRows()
{
  std::vector<SigRow> v;
  addWindowRows<Op>(v);
  return v;
}
// The two-argument rows list float once more, which selects the f that takes alpha.
std::vector<SigRow> tukeyRows()
{
  std::vector<SigRow> v;
  addWindowRows<TukeyOp>(v);
  v.push_back(elemConstRow<TukeyOp, ActiveScalar, float, float, float>({typeF, typeF}, typeF));
  v.push_back(elemPadRow<TukeyOp, ActiveScalar, false, float, float, float>({typeF, typeF}, typeF));
  return v;
}

} // namespace

// The rows are built on the first call and kept until the program ends, so the returned span stays
// valid. rowsOf is a macro argument: a comma outside parentheses would split it.
#define WINDOW_OP(name, rowsOf)                                                                    \
  std::span<SigRow const> name##SigRows()                                                          \
  {                                                                                                \
    static std::vector<SigRow> const rows = rowsOf;                                                \
    return rows;                                                                                   \
  }

WINDOW_OP(lanczosWindow, windowRows<WindowOp<lanczosWindow>>())
WINDOW_OP(rectangularWindow, windowRows<WindowOp<rectangularWindow>>())
WINDOW_OP(nuttallWindow, windowRows<WindowOp<nuttallWindow>>())
WINDOW_OP(tukeyWindow, tukeyRows())
#undef WINDOW_OP
