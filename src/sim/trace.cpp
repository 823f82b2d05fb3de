#include "sim/trace.h"

#include <cmath>
#include <limits>

#include "base/clock.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/compiled_sheet.h"
#include "sheet/sheet.h"
#include "sim/param_suite.h"

std::atomic<int32_t> traceUniqueId{1};

Trace::Trace(std::shared_ptr<CompiledSheet> compiledIn, bool withGradsIn, bool keepPadsIn)
    : compiled(std::move(compiledIn)), withGrads(withGradsIn)
{
  uniqueId = traceUniqueId++;
  if (compiled) {
    sheet = compiled->sheet;
    keepPads = keepPadsIn && compiled->debugVals;
    // The special cells' values arrive with the compiler's tables.
  }
  arena = std::make_shared<Arena>();
  if (sheet) params = std::make_shared<ParamSuite>(sheet->params);
}

Trace::~Trace() = default;

void Trace::pushTraceLife(std::shared_ptr<Arena> const &newArena)
{
  if (!newArena || newArena == arena) return;
  if (arena && (!arena->chunks.empty() || !arena->keepAlive.empty())) newArena->keepAlive.push_back(arena);
  arena = newArena;
}

void Trace::startLive() { startTime = realtime(); }

int Trace::findTime(float t) const
{
  int n = size();
  if (!(dt > 0.0f)) return 0;
  float s = std::floor(t / dt);
  if (!(s > 0.0f)) return 0;
  if (s >= float(n)) return n;
  return int(s);
}

CellVals *Trace::getVal(int step) const
{
  if (step < 0 || step >= size()) return nullptr;
  return vals[size_t(step)];
}

Pad *Trace::getPad(int step) const
{
  if (step < 0 || size_t(step) >= pads.size()) return nullptr;
  return pads[size_t(step)];
}

float Trace::getVal_F(int step, BoxedRef const &ref) const
{
  float const nan = std::numeric_limits<float>::quiet_NaN();
  CellVals const *v = getVal(step);
  if (!v || ref.type.kind() != TK_F || !ref.valid()) return nan;
  if (uint64_t(ref.ofs) + 4 > v->bufSize) {
    v->reportOverflow(ref);
    return nan;
  }
  float x;
  memcpy(&x, v->data() + ref.ofs, 4);
  return x;
}
