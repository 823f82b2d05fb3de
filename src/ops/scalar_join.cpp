// The scalar programs started at + - and *, made once for every file that emits them.
#include "ops/scalar_join.h"

template bool kshape::joinScalar<arith::AddElem>(CompileState &, kshape::ScalarFwd<arith::AddElem> const &);
template bool kshape::joinScalar<arith::SubElem>(CompileState &, kshape::ScalarFwd<arith::SubElem> const &);
template bool kshape::joinScalar<prod::ScalarProd>(CompileState &, kshape::ScalarFwd<prod::ScalarProd> const &);
