// The scalar programs started at + - and *, made once for every file that emits them.
#include "ops/scalar_join.h"

template bool kshape::joinScalar<arith::AddElem>(CompileState &, kshape::ScalarFwd<arith::AddElem> const &);
template bool kshape::joinScalar<arith::SubElem>(CompileState &, kshape::ScalarFwd<arith::SubElem> const &);
template bool kshape::joinScalar<prod::ScalarProd>(CompileState &, kshape::ScalarFwd<prod::ScalarProd> const &);

void kshape::orderByKind(std::vector<ProgArith> const &ops, std::vector<ProgSeg> &segs, std::vector<ProgTri> &tris)
{
  size_t const n = ops.size();
  segs.clear();
  tris.clear();
  // What each operation waits for: the last writers of its operands and of its result, and the
  // operations reading its result since that was written.
  std::vector<std::vector<uint32_t>> users(n);
  std::vector<uint32_t> waits(n, 0);
  std::unordered_map<uint32_t, uint32_t> writer;
  std::unordered_map<uint32_t, std::vector<uint32_t>> readers;
  std::vector<uint32_t> deps;
  for (uint32_t k = 0; k < n; k++) {
    ProgArith const &x = ops[k];
    deps.clear();
    for (uint32_t ofs : {x.a, x.b, x.r})
      if (auto it = writer.find(ofs); it != writer.end()) deps.push_back(it->second);
    if (auto it = readers.find(x.r); it != readers.end()) deps.insert(deps.end(), it->second.begin(), it->second.end());
    std::sort(deps.begin(), deps.end());
    deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
    for (uint32_t d : deps) {
      users[d].push_back(k);
      waits[k]++;
    }
    readers[x.a].push_back(k);
    if (x.b != x.a) readers[x.b].push_back(k);
    writer[x.r] = k;
    readers[x.r].clear();
  }
  constexpr uint32_t kinds = 3;
  std::array<std::vector<uint32_t>, kinds> ready;
  for (uint32_t k = 0; k < n; k++)
    if (!waits[k]) ready[ops[k].op].push_back(k);
  for (size_t done = 0; done < n;) {
    uint32_t kind = 0;
    for (uint32_t i = 1; i < kinds; i++)
      if (ready[i].size() > ready[kind].size()) kind = i;
    std::vector<uint32_t> run = std::move(ready[kind]);
    ready[kind].clear();
    std::sort(run.begin(), run.end());
    // A run goes in order: an operation of its kind that its operations release joins it.
    for (size_t i = 0; i < run.size(); i++) {
      ProgArith const &x = ops[run[i]];
      tris.push_back({x.a, x.b, x.r});
      for (uint32_t u : users[run[i]]) {
        if (--waits[u]) continue;
        if (ops[u].op == kind) run.push_back(u);
        else ready[ops[u].op].push_back(u);
      }
    }
    segs.push_back({kind, uint32_t(run.size())});
    done += run.size();
  }
}
