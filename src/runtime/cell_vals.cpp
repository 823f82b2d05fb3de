/*
 * Creates the block that holds a compiled sheet's cell values, and finds and prints those values.
 * The layout comes from the compiled sheet: each compile context maps a cell index to a reference,
 * and the reference is resolved against this block. One cell can therefore have several values,
 * and lookups by name first turn the name into an index and then take the same path.
 */
#include "runtime/cell_vals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>

#include "base/repr.h"
#include "base/ui_log.h"
#include "doc/sheet_doc.h"
#include "runtime/arena.h"
#include "runtime/emit_context.h"
#include "runtime/sheet_program.h"
#include "runtime/value_print.h"

// zero() writes bufSize bytes beyond the object itself, so this may only run in a block sized by
// blockSize, as mk does.
CellVals::CellVals(SheetProgram const *compiled)
    : sheet(compiled ? compiled->sheet : nullptr), compiled(compiled), bufSize(compiled ? compiled->valueDataSize : 0)
{
  zero();
}

CellVals *CellVals::mk(SheetProgram const *compiled, Arena &arena)
{
  if (!compiled) return nullptr;
  // With 20 bytes of values the block takes 64: 32 for the header plus 20, rounded up to 16.
  void *block = arena.alloc(16, blockSize(compiled->valueDataSize));
  return new (block) CellVals(compiled);
}

void CellVals::zero()
{
  if (bufSize) memset(data(), 0, bufSize);
}

std::vector<BoxedPtr> CellVals::ptrsByCell(uint32_t cell) const
{
  std::vector<BoxedPtr> ret;
  if (!compiled) return ret;
  for (auto const &ctx : compiled->contexts) {
    auto it = ctx->refByCell.find(cell);
    if (it == ctx->refByCell.end()) continue;
    BoxedRef const &ref = it->second;
    // A failed cell keeps its place as an error entry, while a context without the cell adds
    // nothing, so positions in the result need not match context indexes.
    if (ref.type.isError() || !ref.valid()) {
      ret.push_back(BoxedPtr{typeError, nullptr});
    } else {
      ret.push_back(ref.getPtr(this));
    }
  }
  return ret;
}

std::vector<WithSheet<BoxedPtr>> CellVals::scopedPtrsByCell(uint32_t cell) const
{
  std::vector<WithSheet<BoxedPtr>> ret;
  for (BoxedPtr const &p : ptrsByCell(cell)) ret.push_back(withSheet(p, static_cast<SheetDoc const *>(sheet)));
  return ret;
}

std::vector<BoxedPtr> CellVals::ptrsByCellName(std::string const &name) const
{
  if (!sheet) return {};
  unsigned cell = sheet->getCell(name);
  // The all-ones index is getCell's answer for an unknown name.
  if (cell == unsigned(-1)) return {};
  return ptrsByCell(cell);
}

std::string CellVals::sv(std::string const &name) const
{
  auto ptrs = ptrsByCellName(name);
  std::ostringstream os;
  if (ptrs.size() > 1) os << "[";
  for (size_t i = 0; i < ptrs.size(); i++) {
    if (i) os << ", ";
    os << withSheet(ptrs[i], static_cast<SheetDoc const *>(sheet));
  }
  if (ptrs.size() > 1) os << "]";
  return os.str();
}

void CellVals::reportOverflow(BoxedRef const &ref) const
{
  auto l = W();
  l << "CellVals reference overflow. Requested " << ref << " bufSize=" << bufSize
    << " compiled=" << static_cast<void const *>(compiled);
  if (!compiled) return;
  if (!compiled->ok) l << " (not ok)";
  l << " compiled->valueDataSize=" << compiled->valueDataSize << " compiled->padSize=" << compiled->padSize[0] << "/"
    << compiled->padSize[1] << "/" << compiled->padSize[2];
}

std::ostream &operator<<(std::ostream &os, CellVals const &vals)
{
  os << "{";
  if (vals.compiled && vals.sheet) {
    bool firstCtx = true;
    for (auto const &ctx : vals.compiled->contexts) {
      if (!firstCtx) os << ",\n  ";
      firstCtx = false;
      std::string label = ctxLabel(ctx.get());
      if (!label.empty()) os << label << ": ";
      os << "{";
      std::vector<std::pair<uint32_t, BoxedRef>> refs;
      for (auto const &[cell, ref] : ctx->refByCell) {
        if (ref.valid()) refs.emplace_back(cell, ref);
      }
      // Sorting by cell index makes the text independent of the map's iteration order.
      std::sort(refs.begin(), refs.end(), [](auto const &a, auto const &b) { return a.first < b.first; });
      for (size_t i = 0; i < refs.size(); i++) {
        if (i) os << ", ";
        os << vals.sheet->cellName.at(refs[i].first) << ": "
           << withSheet(refs[i].second.getPtr(&vals), static_cast<SheetDoc const *>(vals.sheet));
      }
      os << "}";
    }
  }
  return os << "}";
}

std::string fmtVal(float x)
{
  return repr_0_3g(x);
}

std::string fmtVal(std::complex<float> z)
{
  // The sign is written separately and the absolute value follows, so 1 and -2 give "1-2im"
  // instead of "1+-2im".
  return repr_0_3g(z.real()) + (z.imag() < 0 ? "-" : "+") + repr_0_3g(std::fabs(z.imag())) + "im";
}
