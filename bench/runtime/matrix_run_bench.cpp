// Matrix operations in compiled sheets, run step by step at 1, 4 and 8 lanes with the trace kept,
// beside a hand-written Eigen loop computing the same values into a per-step block of its own. The
// trace blocks of both are made once and written again by every iteration, so that first touches of
// fresh memory are not timed.
// Each form is a sheet of input cells (a literal scaled by 1 + 1e-6 time, so it is not folded) and
// kCells cells, each one operation on the cell before it or on the input. The counter
// ns_per_cell_lane_step counts those cells only (printed as seconds).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"

namespace {

constexpr int kCells = 16;

// An n x m literal near the identity (0.9 on the diagonal, small distinct values elsewhere) in
// column-major element order e(r, c).
float nearIdentity(int r, int c) { return r == c ? 0.9f : 0.01f * float(1 + (r * 5 + c * 3) % 7); }

std::string literal(int rows, int cols)
{
  std::string s = "[";
  for (int c = 0; c < cols; c++) {
    if (cols > 1) s += c ? ", [" : "[";
    else if (c) s += ", ";
    for (int r = 0; r < rows; r++) s += (r ? ", " : "") + std::to_string(nearIdentity(r, c));
    if (cols > 1) s += "]";
  }
  return s + "]";
}

float scaleAt(float time) { return 1.0f + 1e-6f * time; }

// A form: the input cells, each cell's formula from the name of the cell before it, the steps run.
struct Form {
  std::vector<std::pair<std::string, std::string>> inputs;
  std::function<std::string(std::string const &)> cell;
  int steps;
};

std::shared_ptr<Sheet> formSheet(Form const &f)
{
  auto s = std::make_shared<Sheet>();
  for (auto const &[name, formula] : f.inputs) s->setFormula(s->mkCell(name), formula);
  std::string prev = f.inputs.front().first;
  for (int k = 1; k <= kCells; k++) {
    std::string name = "x" + std::to_string(k);
    s->setFormula(s->mkCell(name), f.cell(prev));
    prev = name;
  }
  return s;
}

void setWork(benchmark::State &state, int lanes, int steps)
{
  double work = double(kCells) * lanes * steps;
  state.counters["ns_per_cell_lane_step"] =
    benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runSheet(benchmark::State &state, Form const &f)
{
  int lanes = int(state.range(0));
  auto sheet = formSheet(f);
  auto cs = sheet->compile(EmitMode::headless);
  if (!cs->ok) {
    state.SkipWithError("sheet did not compile");
    return;
  }
  Arena arena;
  CpuState st(cs.get(), &arena, lanes);
  std::vector<std::vector<CellVals *>> trace(static_cast<size_t>(lanes));
  for (int l = 0; l < lanes; l++) {
    st.setLane(l, nullptr, nullptr);
    for (int s = 0; s < f.steps; s++) trace[size_t(l)].push_back(CellVals::mk(cs.get(), arena));
  }
  Pad *pad = st.mkPad();
  for (auto _ : state) {
    for (int s = 0; s < f.steps; s++) {
      for (int l = 0; l < lanes; l++) {
        st.cur[l] = trace[size_t(l)][size_t(s)];
        st.tick[l] = s;
        st.time[l] = float(s) * cs->dt;
      }
      st.execSheet(pad);
      for (int l = 0; l < lanes; l++) st.prev[l] = st.cur[l];
    }
    benchmark::DoNotOptimize(trace.back().back());
    benchmark::ClobberMemory();
  }
  setWork(state, lanes, f.steps);
}

// The hand loop: per step and lane a block of floats kept as the trace entry; `in` writes the inputs
// at the start of the block from the scale, `cell(block, k)` computes cell k.
template <class In, class Cell>
void runHand(benchmark::State &state, int steps, size_t floats, In in, Cell cell)
{
  int lanes = int(state.range(0));
  float dt = 0.01f;
  Arena arena;
  std::vector<std::vector<float *>> trace(static_cast<size_t>(lanes));
  for (int l = 0; l < lanes; l++) {
    for (int s = 0; s < steps; s++) {
      auto *v = static_cast<float *>(arena.alloc(16, floats * sizeof(float)));
      memset(v, 0, floats * sizeof(float));
      trace[size_t(l)].push_back(v);
    }
  }
  for (auto _ : state) {
    for (int s = 0; s < steps; s++) {
      for (int l = 0; l < lanes; l++) {
        float *v = trace[size_t(l)][size_t(s)];
        in(v, scaleAt(float(s) * dt));
        for (int k = 1; k <= kCells; k++) cell(v, k);
      }
    }
    benchmark::DoNotOptimize(trace.back().back());
    benchmark::ClobberMemory();
  }
  setWork(state, lanes, steps);
}

std::string scaled(int rows, int cols) { return literal(rows, cols) + " * (1 + 0.000001 * time)"; }

// Input matrix of N x M at the start of the block, scaled.
template <int R, int C>
void putInput(float *v, float scale)
{
  for (int c = 0; c < C; c++)
    for (int r = 0; r < R; r++) v[r + R * c] = nearIdentity(r, c) * scale;
}

constexpr int kSteps = 100;

// ---- fixed sizes: cell k at offset k * NE (the input is cell 0) ----

template <int N>
using Mat = Eigen::Matrix<float, N, N>;

template <int N>
Eigen::Map<Mat<N>> matAt(float *v, int k)
{
  return Eigen::Map<Mat<N>>(v + k * N * N);
}

template <int N>
void sheetProduct(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(N, N)}}, [](std::string const &p) { return "a * " + p; }, kSteps});
}
template <int N>
void handProduct(benchmark::State &s)
{
  runHand(s, kSteps, size_t(kCells + 1) * N * N, putInput<N, N>,
          [](float *v, int k) { matAt<N>(v, k).noalias() = matAt<N>(v, 0) * matAt<N>(v, k - 1); });
}

void sheetTranspose4(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(4, 4)}}, [](std::string const &p) { return "transpose(" + p + ")"; }, kSteps});
}
void handTranspose4(benchmark::State &s)
{
  runHand(s, kSteps, size_t(kCells + 1) * 16, putInput<4, 4>,
          [](float *v, int k) { matAt<4>(v, k).noalias() = matAt<4>(v, k - 1).transpose(); });
}

template <int N>
void sheetInverse(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(N, N)}}, [](std::string const &p) { return "inverse(" + p + ")"; }, kSteps});
}
template <int N>
void handInverse(benchmark::State &s)
{
  runHand(s, kSteps, size_t(kCells + 1) * N * N, putInput<N, N>,
          [](float *v, int k) { matAt<N>(v, k).noalias() = matAt<N>(v, k - 1).inverse(); });
}

// Blocks: the last column moved to the front, as two column blocks stacked side by side.
void sheetBlocks4(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(4, 4)}},
               [](std::string const &p) { return "hstack(mat4x1.rightcols(" + p + "), mat4x3.leftcols(" + p + "))"; },
               kSteps});
}
void handBlocks4(benchmark::State &s)
{
  runHand(s, kSteps, size_t(kCells + 1) * 16, putInput<4, 4>, [](float *v, int k) {
    auto r = matAt<4>(v, k);
    auto p = matAt<4>(v, k - 1);
    r.template leftCols<1>() = p.template rightCols<1>();
    r.template rightCols<3>() = p.template leftCols<3>();
  });
}

// Scalar results of the input: cell k at offset NE + k - 1.
void sheetDeterminant4(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(4, 4)}}, [](std::string const &) { return "determinant(a)"; }, kSteps});
}
void handDeterminant4(benchmark::State &s)
{
  runHand(s, kSteps, 16 + kCells, putInput<4, 4>, [](float *v, int k) { v[15 + k] = matAt<4>(v, 0).determinant(); });
}

void sheetNormMat4(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(4, 4)}}, [](std::string const &) { return "norm(a)"; }, kSteps});
}
void handNormMat4(benchmark::State &s)
{
  runHand(s, kSteps, 16 + kCells, putInput<4, 4>, [](float *v, int k) { v[15 + k] = matAt<4>(v, 0).norm(); });
}

void sheetNormVec4(benchmark::State &s)
{
  runSheet(s, {{{"a", scaled(4, 1)}}, [](std::string const &) { return "norm(a)"; }, kSteps});
}
void handNormVec4(benchmark::State &s)
{
  runHand(s, kSteps, 4 + kCells, putInput<4, 1>,
          [](float *v, int k) { v[3 + k] = Eigen::Map<Eigen::Vector4f>(v).norm(); });
}

// ---- the run-time sized solve of a 6x6: A, then b, then one vec6 per cell ----

constexpr int kSolveSteps = 20;

template <class Dec>
void handSolve6(benchmark::State &s, Dec dec)
{
  Eigen::MatrixXf a(6, 6);
  Eigen::VectorXf b(6), x(6);
  runHand(s, kSolveSteps, 36 + 6 + 6 * kCells,
          [](float *v, float scale) {
            putInput<6, 6>(v, scale);
            for (int r = 0; r < 6; r++) v[36 + r] = 0.5f + 0.1f * float(r);
          },
          [&](float *v, int k) {
            a = Eigen::Map<Eigen::MatrixXf>(v, 6, 6);
            b = Eigen::Map<Eigen::VectorXf>(v + 36, 6);
            dec.compute(a);
            x.noalias() = dec.solve(b);
            Eigen::Map<Eigen::VectorXf>(v + 42 + 6 * (k - 1), 6) = x;
          });
}

void sheetSolve6(benchmark::State &s, char const *method)
{
  std::string bl = "[0.5, 0.6, 0.7, 0.8, 0.9, 1]";
  runSheet(s, {{{"a", scaled(6, 6)}, {"b", bl}},
               [method](std::string const &) { return std::string("solve.") + method + "(a, b)"; },
               kSolveSteps});
}

void sheetSolve6Jacobi(benchmark::State &s) { sheetSolve6(s, "jacobi_svd"); }
void handSolve6Jacobi(benchmark::State &s)
{
  handSolve6(s, Eigen::JacobiSVD<Eigen::MatrixXf, Eigen::ColPivHouseholderQRPreconditioner>(6, 6, Eigen::ComputeThinU | Eigen::ComputeThinV));
}
void sheetSolve6Qr(benchmark::State &s) { sheetSolve6(s, "householder_qr"); }
void handSolve6Qr(benchmark::State &s) { handSolve6(s, Eigen::HouseholderQR<Eigen::MatrixXf>(6, 6)); }
void sheetSolve6Lu(benchmark::State &s) { sheetSolve6(s, "full_piv_lu"); }
void handSolve6Lu(benchmark::State &s) { handSolve6(s, Eigen::FullPivLU<Eigen::MatrixXf>(6, 6)); }
void sheetSolve6Cod(benchmark::State &s) { sheetSolve6(s, "cod"); }
void handSolve6Cod(benchmark::State &s) { handSolve6(s, Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXf>(6, 6)); }

} // namespace

#define PK_PAIR(sheet, hand)                                                                                       \
  BENCHMARK(sheet)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);                                         \
  BENCHMARK(hand)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)

PK_PAIR(sheetProduct<3>, handProduct<3>);
PK_PAIR(sheetProduct<4>, handProduct<4>);
PK_PAIR(sheetTranspose4, handTranspose4);
PK_PAIR(sheetInverse<3>, handInverse<3>);
PK_PAIR(sheetInverse<4>, handInverse<4>);
PK_PAIR(sheetDeterminant4, handDeterminant4);
PK_PAIR(sheetNormVec4, handNormVec4);
PK_PAIR(sheetNormMat4, handNormMat4);
PK_PAIR(sheetBlocks4, handBlocks4);
PK_PAIR(sheetSolve6Jacobi, handSolve6Jacobi);
PK_PAIR(sheetSolve6Qr, handSolve6Qr);
PK_PAIR(sheetSolve6Lu, handSolve6Lu);
PK_PAIR(sheetSolve6Cod, handSolve6Cod);
