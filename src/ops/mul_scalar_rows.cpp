#include <complex>
#include <span>

#include "ops/mul_rows.h"
#include "ops/product_elems.h"

namespace {

using kshape::binConstRow;
using kshape::binPadRow;
using kshape::Shape;

// A scalar times a scalar, any mix of F and CF, on the scalar lane shape, by the products' own
// arithmetic (the plain complex product); each operand's gradient share is summed from zero, then
// added into its gradient.
struct ScalarProd {
  template <class A, class B>
  static auto f(A a, B b)
  {
    return prod::scalarMul(a, b);
  }
  template <class R, class A, class B>
  static void g(R dr, R, A a, B b, A &da, B &db)
  {
    A sa{};
    B sb{};
    prod::scalarMulGrad(dr, a, b, sa, sb);
    da += sa;
    db += sb;
  }
};

} // namespace

void mulrows::appendScalarRows(std::vector<SigRow> &rows)
{
  TypeTag const F = typeF, CF = typeCF;
  rows.push_back(binConstRow<ScalarProd, float, float, float>(F, F, F));
  rows.push_back(binPadRow<ScalarProd, float, float, float, Shape::scalar>(F, F, F));
  rows.push_back(binPadRow<ScalarProd, Cf, float, Cf, Shape::scalar>(F, CF, CF));
  rows.push_back(binPadRow<ScalarProd, Cf, Cf, float, Shape::scalar>(CF, F, CF));
  rows.push_back(binPadRow<ScalarProd, Cf, Cf, Cf, Shape::scalar>(CF, CF, CF));
}
