/*
 * Lists the rows for products of two scalars: a constant row for F times F, then a pad row for
 * each pairing of F and CF, with a real result only when both operands are real.
 */
#include <complex>
#include <span>

#include "ops/mul_rows.h"
#include "ops/product_elems.h"

namespace {

using kshape::binConstRow;
using kshape::binPadRow;
using kshape::Shape;
using prod::ScalarProd;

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
