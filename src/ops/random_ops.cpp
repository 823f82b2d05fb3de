// Seeded random numbers of a sheet: random, randomNormal and randomNormalRun.
#include "ops/random_ops.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>

#include "formula/ast_help.h"
#include "ops/random_draws.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/kernel_shapes.h"

namespace {

// One lane's draw from its engine into n floats.
template <typename Engine>
void drawInto(RandomDraw kind, Engine &eng, float *out, uint32_t n)
{
  if (kind == RandomDraw::uniform) {
    out[0] = UniformFloatDist{}(eng);
    return;
  }
  NormalFloatDist dist;
  for (uint32_t c = 0; c < n; c++) out[c] = clampNormalDraw(dist(eng));
}

} // namespace

template <int N>
void drawLanes(RandomDraw kind, uint64_t key, uint64_t const *seedWord, int live, uint8_t *out, uint32_t stride,
               uint32_t n)
{
  kshape::Lanes const res{reinterpret_cast<char *>(out), stride};
  size_t const bytes = size_t(n) * sizeof(float);
  // Every lane's words, seed word 0 where the lane does not draw.
  uint64_t first[N], second[N];
  for (int i = 0; i < N; i++) {
    first[i] = kind == RandomDraw::uniform ? 0 : key;
    second[i] = kind == RandomDraw::uniform ? key : 0;
  }
  RandomDrawMemo &memo = RandomDrawMemo::process();
  int draws[N];
  int drawing = 0;
  kshape::eachActiveLane<N>(res, live, bytes, [&](int i) {
    uint64_t w = seedWord[i];
    if (w == 0) {
      // An active lane without a seed word: the uniform draw's middle, the normal draw's mean.
      if (kind == RandomDraw::uniform) std::fill_n(res.lane(i), n, 0.5f);
      else kshape::zeroLane(res, i, bytes);
      return;
    }
    if (memo.find(kind, key, w, n, res.lane(i))) return;
    (kind == RandomDraw::uniform ? first[i] : second[i]) = w;
    draws[drawing++] = i;
  });
  auto kept = [&](int i) { memo.keep(kind, key, seedWord[i], n, res.lane(i)); };
  if constexpr (N > 1) {
    // Several lanes draw: mix their seed sequences side by side.
    if (drawing > 1) {
      SeededLanes<N> lanes(first, second);
      for (int k = 0; k < drawing; k++) {
        Mt64 eng = lanes.engine(draws[k]);
        drawInto(kind, eng, res.lane(draws[k]), n);
        kept(draws[k]);
      }
      return;
    }
  }
  for (int k = 0; k < drawing; k++) {
    Mt64 eng(first[draws[k]], second[draws[k]]);
    drawInto(kind, eng, res.lane(draws[k]), n);
    kept(draws[k]);
  }
}

RandomDrawMemo::RandomDrawMemo(unsigned bits)
    : sets(bits >= 2 ? size_t(1) << (bits - 2) : 1), entries(new Entry[sets * ways])
{
}

uint64_t RandomDrawMemo::hashOf(RandomDraw kind, uint64_t key, uint64_t word)
{
  // The finaliser of splitmix64 over the three inputs: seed words differ mostly in their high bits
  // (the tick is multiplied by 100000), and every bit must move the set.
  uint64_t z = key ^ (word + 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull ^ uint64_t(kind) << 62;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool RandomDrawMemo::find(RandomDraw kind, uint64_t key, uint64_t word, uint32_t n, float *out) const
{
  if (n > maxFloats) return false;
  size_t set = size_t(hashOf(kind, key, word) % sets);
  uint32_t tag = tagOf(kind, n);
  std::lock_guard lk(locks[set % stripes]);
  for (size_t w = 0; w < ways; w++) {
    Entry const &e = entries[set * ways + w];
    if (e.tag != tag || e.key != key || e.word != word) continue;
    std::copy_n(e.values, n, out);
    return true;
  }
  return false;
}

void RandomDrawMemo::keep(RandomDraw kind, uint64_t key, uint64_t word, uint32_t n, float const *values)
{
  if (n > maxFloats) return;
  uint64_t h = hashOf(kind, key, word);
  size_t set = size_t(h % sets);
  uint32_t tag = tagOf(kind, n);
  std::lock_guard lk(locks[set % stripes]);
  Entry *row = &entries[set * ways];
  // The same draw again, else an empty way, else one picked by the hash's high bits.
  size_t at = ways;
  for (size_t w = 0; w < ways && at == ways; w++)
    if (row[w].tag == tag && row[w].key == key && row[w].word == word) at = w;
  for (size_t w = 0; w < ways && at == ways; w++)
    if (row[w].tag == 0) at = w;
  if (at == ways) at = size_t(h >> 60) % ways;
  Entry &e = row[at];
  e.key = key;
  e.word = word;
  e.tag = tag;
  std::copy_n(values, n, e.values);
}

RandomDrawMemo &RandomDrawMemo::process()
{
  // Never destroyed: workers may still draw while the process exits.
  static RandomDrawMemo *memo = new RandomDrawMemo();
  return *memo;
}

template void drawLanes<1>(RandomDraw, uint64_t, uint64_t const *, int, uint8_t *, uint32_t, uint32_t);
template void drawLanes<4>(RandomDraw, uint64_t, uint64_t const *, int, uint8_t *, uint32_t, uint32_t);
template void drawLanes<8>(RandomDraw, uint64_t, uint64_t const *, int, uint8_t *, uint32_t, uint32_t);

namespace {

// The kernel of one random call site: per lane the seed word from the lane's seed, the adjustment
// (when the call has an argument) and, unless the value is fixed for the run, the tick.
struct RandomKernel {
  ValSuite r;
  ValSuite a;
  uint64_t key = 0;
  uint32_t rStride = 0;
  uint32_t aStride = 0;
  uint32_t n = 1;
  RandomDraw kind = RandomDraw::uniform;
  bool hasArg = false;
  bool perStep = true;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int live = st.template activeLanes<N>();
    uint64_t words[N];
    for (int i = 0; i < live; i++) {
      uint64_t adj = 0;
      if (hasArg) {
        float x;
        std::memcpy(&x, pad.data() + a.template ofsFor<N>() + uint32_t(i) * aStride, 4);
        adj = randomAdjustment(x);
      }
      words[i] = perStep ? randomStepSeedWord(st.seed[i], adj, st.tick[i]) : randomRunSeedWord(st.seed[i], adj);
    }
    drawLanes<N>(kind, key, words, live, pad.data() + r.template ofsFor<N>(), rStride, n);
  }
};

// The next call ordinal of the cell being emitted: a count per cell and compile context of one
// compiled sheet, starting at 0 when the cell's code pass starts, shared by the three random kinds.
uint32_t nextCallOrdinal(CellEmitter const &ce)
{
  using Key = std::tuple<uint64_t, uint32_t, SheetEmitContext const *>;
  struct KeyHash {
    size_t operator()(Key const &k) const
    {
      return std::hash<uint64_t>()(std::get<0>(k) * 0x9e3779b97f4a7c15ull ^ std::get<1>(k)) ^
             std::hash<void const *>()(std::get<2>(k));
    }
  };
  thread_local std::unordered_map<Key, uint32_t, KeyHash> counts;
  uint64_t epoch = ce.st.out.epoch;
  // Counts of compiled sheets made long before this one are never asked for again.
  if (counts.size() > 4096) {
    for (auto it = counts.begin(); it != counts.end();) it = std::get<0>(it->first) + 16 < epoch ? counts.erase(it) : ++it;
  }
  return counts[Key{epoch, ce.cell, ce.ctx}]++;
}

// Emits a random call: takes the call's ordinal first, then tries no argument and one F argument.
ValSuite emitRandom(NodeEmitter &ne, RandomDraw kind, bool perStep, TypeTag result)
{
  uint32_t ordinal = nextCallOrdinal(ne.ce);
  std::string const &name = ne.ce.cell < ne.st.out.cellNames.size() ? ne.st.out.cellNames[ne.ce.cell] : std::string();
  RandomKernel k;
  k.key = randomCallSiteKey(name, ordinal);
  k.kind = kind;
  k.perStep = perStep;
  bool real = result.isF() || (result.isMat() && result.isComplete());
  if (real && ne.matchArgs({}, false, ValScope::pad)) {
    k.hasArg = false;
  } else if (real && ne.matchArgs({typeF}, false, ValScope::pad)) {
    k.hasArg = true;
    k.a = ne.args[0];
    k.aStride = batchStride(k.a.type);
  } else {
    ne.evalArgs();
    return ne.setInvalidArgs();
  }
  ValSuite r = ne.allocResult(result, ValScope::pad);
  if (r.type.isError()) return r;
  k.r = r;
  k.rStride = batchStride(result);
  k.n = result.isMat() ? result.nElem() : 1;
  ne.ce.usesRandom = true;
  ne.st.evalop(k);
  return r;
}

// Types every argument and gives t.
TypeTag typeArgsGiving(CellTypeAnalyzer &ta, AstNode *node, TypeTag t)
{
  for (int32_t j = 0; j < node->nch; j++) ta.eval(node->ch[j]);
  return t;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_random(AstNode *node)
{
  return typeArgsGiving(*this, node, typeF);
}

TypeTag CellTypeAnalyzer::eval_randomNormal(AstNode *node)
{
  return typeArgsGiving(*this, node, node->data.tt);
}

TypeTag CellTypeAnalyzer::eval_randomNormalRun(AstNode *node)
{
  return typeArgsGiving(*this, node, node->data.tt);
}

ValSuite NodeEmitter::emit_random()
{
  return emitRandom(*this, RandomDraw::uniform, true, typeF);
}

ValSuite NodeEmitter::emit_randomNormal()
{
  return emitRandom(*this, RandomDraw::normal, true, node->data.tt);
}

ValSuite NodeEmitter::emit_randomNormalRun()
{
  return emitRandom(*this, RandomDraw::normal, false, node->data.tt);
}

std::string AstHelp::help_random(AstNode *)
{
  return "Usage:\n"
         "  random() -- in [0, 1)\n"
         "  random(seedAdj) -- in [0, 1)";
}

std::string AstHelp::help_randomNormal(AstNode *)
{
  return "Usage:\n"
         "  randomNormal() -- mean 0, variance 1\n"
         "  randomNormal(seedAdj) -- mean 0, variance 1";
}

std::string AstHelp::help_randomNormalRun(AstNode *)
{
  return "Usage:\n"
         "  randomNormalRun() -- mean 0, variance 1. Fixed through time.\n"
         "  randomNormalRun(seedAdj) -- mean 0, variance 1. Fixed through time";
}
