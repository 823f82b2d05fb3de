/*
 * Holds one value matrix and one gradient matrix per parameter index of a sheet, and hashes the
 * values on demand. resizeArrays must give the arrays the sheet's parameter count before values
 * are set by index; clearGrad then shapes the gradients that addGradient and addGradients sum
 * into. mutValueByParam marks the cached hashes stale, and hashByParam and hashOverall fill them
 * again when asked. Two mutexes split the shared state: cacheMutex covers the hash caches,
 * gradMutex the gradients.
 */
#include "doc/param_suite.h"

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include <xxhash.h>

#include "base/hash.h"
#include "doc/sheet_doc.h"

namespace {

struct XxhStateFree {
  void operator()(XXH64_state_t *st) const { XXH64_freeState(st); }
};

// One XXH64 stream with seed 42 that matrices are fed into.
class MatDigest {
public:
  MatDigest() : st(XXH64_createState())
  {
    if (!st) throw std::bad_alloc();
    // A newly created state is not initialised; the reset also sets the seed.
    XXH64_reset(st.get(), 42);
  }

  // Feeds "mat", rows, cols (64-bit little-endian) and the floats in storage order.
  void add(Eigen::MatrixXf const &m)
  {
    XXH64_update(st.get(), "mat", 3);
    uint8_t dims[16];
    uint64_t rows = uint64_t(m.rows()), cols = uint64_t(m.cols());
    // Shifting the bytes out makes their order independent of the machine: 258 rows give 2, 1 and
    // six zeros. The dimensions keep a 2x3 matrix apart from a 3x2 one with the same floats, and
    // give an empty matrix a digest too.
    for (int i = 0; i < 8; i++) {
      dims[i] = uint8_t(rows >> (8 * i));
      dims[8 + i] = uint8_t(cols >> (8 * i));
    }
    XXH64_update(st.get(), dims, sizeof(dims));
    if (m.size()) XXH64_update(st.get(), m.data(), size_t(m.size()) * sizeof(float));
  }

  uint64_t digest() const { return XXH64_digest(st.get()); }

private:
  std::unique_ptr<XXH64_state_t, XxhStateFree> st;
};

// Element-wise sum of g into acc, or a copy of g when acc is empty.
void accumulate(Eigen::MatrixXf &acc, Eigen::MatrixXf const &g)
{
  if (acc.size() == 0) {
    acc = g;
    return;
  }
  // Only the element counts are compared, and the sum runs in storage order: a 2x3 gradient can be
  // added to a 3x2 one, which keeps its own shape.
  if (g.size() != acc.size()) throw std::invalid_argument("addGradient: gradient size mismatch");
  float *a = acc.data();
  float const *b = g.data();
  for (Eigen::Index i = 0; i < acc.size(); i++) a[i] += b[i];
}

} // namespace

ParamSuite::ParamSuite(SheetDoc *sheet) : sheet(sheet) {}

ParamSuite::~ParamSuite() = default;

ParamSuite::ParamSuite(ParamSuite const &o) : sheet(o.sheet)
{
  // Both locks of the source are taken together, so its caches and gradients are copied in one
  // consistent state. The mutexes are not copied; the new suite has its own.
  std::scoped_lock lk(o.cacheMutex, o.gradMutex);
  values = o.values;
  grads = o.grads;
  overallHashValid = o.overallHashValid;
  overallHash = o.overallHash;
  paramHashValid = o.paramHashValid;
  paramHashes = o.paramHashes;
}

ParamSuite &ParamSuite::operator=(ParamSuite const &o)
{
  if (this == &o) return *this;
  // The copy is made under the source's locks before this suite changes, so a failed allocation
  // leaves it as it was. The move that follows takes no lock.
  ParamSuite tmp(o);
  return *this = std::move(tmp);
}

ParamSuite::ParamSuite(ParamSuite &&o) noexcept
    : sheet(o.sheet),
      values(std::move(o.values)),
      grads(std::move(o.grads)),
      overallHashValid(o.overallHashValid),
      overallHash(o.overallHash),
      paramHashValid(std::move(o.paramHashValid)),
      paramHashes(std::move(o.paramHashes))
{
  // The values have moved away, so the hash kept in the source no longer describes what it holds.
  o.overallHashValid = false;
}

ParamSuite &ParamSuite::operator=(ParamSuite &&o) noexcept
{
  if (this == &o) return *this;
  sheet = o.sheet;
  values = std::move(o.values);
  grads = std::move(o.grads);
  overallHashValid = o.overallHashValid;
  overallHash = o.overallHash;
  paramHashValid = std::move(o.paramHashValid);
  paramHashes = std::move(o.paramHashes);
  o.overallHashValid = false;
  return *this;
}

void ParamSuite::resizeArrays()
{
  size_t n = sheet->nParams;
  std::scoped_lock lk(cacheMutex, gradMutex);
  // Entries below the new count keep their contents; added ones start with a valid flag of 0, so
  // their hash is computed at the first request.
  paramHashes.resize(n, 0);
  paramHashValid.resize(n, 0);
  values.resize(n);
  grads.resize(n);
}

void ParamSuite::initVal(Eigen::MatrixXf &m, TypeTag t)
{
  Eigen::Index rows = 0, cols = 0;
  switch (t.kind()) {
    case TK_undef:
      m.resize(0, 0);
      return;
    case TK_F:
      rows = cols = 1;
      break;
    case TK_CF:
      rows = 2;
      cols = 1;
      break;
    case TK_mat:
      rows = t.rows();
      cols = t.cols();
      break;
    default:
      throw std::runtime_error("valueByParam: Unknown param type");
  }
  if (m.rows() != rows || m.cols() != cols) m.resize(rows, cols);
  m.setZero();
}

Eigen::MatrixXf &ParamSuite::mutValueByParam(unsigned p)
{
  std::lock_guard lk(cacheMutex);
  // The hashes are marked stale when the reference is handed out, not when it is written through.
  // After a hash request, get the reference anew before changing the value again, or the cached
  // hash will not notice the change.
  overallHashValid = false;
  Eigen::MatrixXf &v = values.at(p);
  paramHashValid.at(p) = 0;
  if (v.size() == 0) initVal(v, sheet->paramType.at(p));
  return v;
}

// Takes no lock. A live parameter that was never set yields an empty matrix rather than an error,
// which is why the scalar readers below check the size first.
Eigen::MatrixXf const &ParamSuite::valueByParam(unsigned p) const
{
  TypeTag tt = sheet->paramType.at(p);
  Eigen::MatrixXf const &v = values.at(p);
  switch (tt.kind()) {
    case TK_undef:
      throw std::runtime_error("valueByParam: Dead param");
    case TK_F:
    case TK_CF:
    case TK_mat:
      return v;
    default:
      throw std::runtime_error("valueByParam: Unknown param type");
  }
}

float ParamSuite::valueByParam_F(unsigned p) const
{
  Eigen::MatrixXf const &v = valueByParam(p);
  if (v.size() < 1) throw std::out_of_range("valueByParam_F: empty value");
  return v.data()[0];
}

std::complex<float> ParamSuite::valueByParam_CF(unsigned p) const
{
  Eigen::MatrixXf const &v = valueByParam(p);
  if (v.size() < 2) throw std::out_of_range("valueByParam_CF: value too small");
  return {v.data()[0], v.data()[1]};
}

void ParamSuite::clearGrad()
{
  std::lock_guard lk(gradMutex);
  grads.resize(sheet->nParams);
  // Shaping the live gradients here means that a later addGradient of the wrong element count
  // throws instead of being adopted as the first copy.
  for (unsigned p : sheet->liveParams) initVal(grads.at(p), sheet->paramType.at(p));
}

void ParamSuite::addGradient(unsigned p, Eigen::MatrixXf const &g)
{
  std::lock_guard lk(gradMutex);
  accumulate(grads.at(p), g);
}

void ParamSuite::addGradient(unsigned p, float x)
{
  std::lock_guard lk(gradMutex);
  Eigen::MatrixXf &acc = grads.at(p);
  if (acc.size() == 0) {
    acc.resize(1, 1);
    acc(0, 0) = x;
  }
  else {
    acc.data()[0] += x;
  }
}

void ParamSuite::addGradients(ParamSuite const &o)
{
  if (&o == this) throw std::invalid_argument("addGradients: a suite cannot merge into itself");
  // Locking both at once avoids a deadlock when two threads merge two suites into each other.
  std::scoped_lock lk(gradMutex, o.gradMutex);
  // Checked first, so that a mismatch leaves the gradients as they were.
  for (size_t p = 0; p < o.grads.size() && p < grads.size(); p++) {
    if (o.grads[p].size() && grads[p].size() && o.grads[p].size() != grads[p].size())
      throw std::invalid_argument("addGradient: gradient size mismatch");
  }
  // Added entries are empty, so accumulate turns them into copies of the other suite's gradients.
  if (o.grads.size() > grads.size()) grads.resize(o.grads.size());
  for (size_t p = 0; p < o.grads.size(); p++) {
    // An empty source means no contribution; passed on to accumulate, it would throw against a
    // gradient that has elements.
    if (o.grads[p].size()) accumulate(grads[p], o.grads[p]);
  }
}

uint64_t ParamSuite::hashByParam(unsigned p) const
{
  // Called even when the hash is cached, so a dead parameter throws whatever the cache holds.
  Eigen::MatrixXf const &v = valueByParam(p);
  std::lock_guard lk(cacheMutex);
  if (paramHashValid.at(p)) return paramHashes.at(p);
  // Computed with the lock held: a second thread asking for the same hash waits and then finds it
  // in the cache.
  uint64_t h = hashDigest(v);
  paramHashes.at(p) = h;
  paramHashValid[p] = 1;
  return h;
}

uint64_t ParamSuite::hashOverall() const
{
  std::lock_guard lk(cacheMutex);
  if (overallHashValid) return overallHash;
  // Digests the matrices themselves, not the cached per-parameter hashes, so one changed value
  // means reading all of them again.
  MatDigest d;
  for (auto const &v : values) d.add(v);
  overallHash = d.digest();
  overallHashValid = true;
  return overallHash;
}

std::string ParamSuite::hashToString(unsigned long long hash)
{
  unsigned char bytes[8];
  // Lowest byte first on any machine: the hash 0x0102 becomes the bytes 2, 1 and six zeros.
  for (int i = 0; i < 8; i++) bytes[i] = (unsigned char)(uint64_t(hash) >> (8 * i));
  return base58Hash(bytes, sizeof(bytes), 8);
}

uint64_t hashDigest(Eigen::MatrixXf const &m)
{
  MatDigest d;
  d.add(m);
  return d.digest();
}

double meannormsq(Eigen::MatrixXf const &m)
{
  if (m.size() == 0) return 0.0;
  float sum = 0.0f;
  float const *a = m.data();
  for (Eigen::Index i = 0; i < m.size(); i++) sum += a[i] * a[i];
  // For the elements 3 and 4 the sum is 25 and the result 12.5; rootmeannormsq then gives about
  // 3.54, not the norm 5.
  return double(sum / float(m.size()));
}

double rootmeannormsq(Eigen::MatrixXf const &m)
{
  return std::sqrt(meannormsq(m));
}
