/*
 * Keeps formula cells' parameters and forks in arrays addressed by index, and writes changed
 * values back into the formula text. A parameter is listed in its cell's cellParams, and two spans
 * say where its value and range stand in cellFormula. setParamValue and setParamRange store first,
 * then go through propagateParamUpdate to updateFormulaFromParams, which rewrites the text and
 * moves the spans kept for that cell. The values themselves live in the ParamSuite, which must be
 * attached before they are read or written.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/repr.h"
#include "base/text.h"
#include "doc/param_suite.h"
#include "doc/sheet_archive.h"
#include "doc/sheet_doc.h"

namespace {

// Marks a parameter or fork without a cell; 0 would not do, being a valid index.
constexpr unsigned noIndex = 0xFFFFFFFFu;

// Keeps the order of the remaining entries, because positions in a cell's list serve as parameter
// and fork numbers. An absent x changes nothing.
void eraseValue(std::vector<unsigned> &v, unsigned x)
{
  auto it = std::find(v.begin(), v.end(), x);
  if (it != v.end()) v.erase(it);
}

// Widens a number text by k bytes without changing its value: "." first when it has none.
void padNumber(std::string &t, int k)
{
  // Zeros after an exponent would change the value: "1.5e+05" would become "1.5e+050".
  if (k <= 0 || t.find('e') != std::string::npos) return;
  // The point uses up one of the k bytes: "5" widened by 3 becomes "5.00", and "0.5" widened by 2
  // becomes "0.500".
  if (t.find('.') == std::string::npos) {
    t += '.';
    k--;
  }
  t.append(size_t(k), '0');
}

// The text of x for the formula, checked to read back as x.
void checkReadBack(std::string const &newStr, float newVal)
{
  // The tolerance is a hundredth of 1 + |newVal|, which leaves room for rounding in the text: 1.01
  // at 100, 0.01 at 0.
  PK_CHECK(std::abs(std::strtof(newStr.c_str(), nullptr) - newVal) < (1.0f + std::abs(newVal)) / 100.0f)
    << PKV(newStr) << PKV(newVal);
}

// One span of the formula to replace: a parameter's value, or its range.
struct EditRec {
  // Byte offsets into the old formula text; end is exclusive.
  uint32_t begin;
  uint32_t end;
  bool isRange;
  unsigned p;
};

// The document's parameter values; a document without a suite cannot hold parameter values.
ParamSuite &suiteOf(SheetDoc const &doc)
{
  PK_CHECK(doc.paramValues) << "the sheet document has no parameter suite";
  return *doc.paramValues;
}

} // namespace

// Existing entries keep their values and new ones get the defaults below, so nParams must be
// raised before the call.
void SheetDoc::resizeParamsArrays()
{
  paramCell.resize(nParams, noIndex);
  paramRange.resize(nParams, 0.0f);
  paramDist.resize(nParams, linear);
  paramType.resize(nParams, typeUndef);
  paramSubstr.resize(nParams, FormulaSubstr{});
  paramRangeSubstr.resize(nParams, FormulaSubstr{});
  paramInterp.resize(nParams, direct);
  if (paramValues) paramValues->resizeArrays();
}

// Takes a fresh index, not one freed by killParam, and appends it to the cell's list. The spans
// keep their defaults until setParamLiteral sets them.
unsigned SheetDoc::mkAnonParam(unsigned cell, TypeTag type, ParamInterp interp)
{
  unsigned p = nParams++;
  liveParams.set(p, true);
  resizeParamsArrays();
  paramCell[p] = cell;
  cellParams.at(cell).push_back(p);
  paramType[p] = type;
  paramInterp[p] = interp;
  if (paramValues) paramValues->mutValueByParam(p).setZero();
  return p;
}

// Index and array slots stay, so other parameters keep their indices. Within the cell the later
// ones move down: after "@1" is killed, the old "@2" is "@1".
void SheetDoc::killParam(unsigned p)
{
  unsigned c = paramCell.at(p);
  if (c != noIndex && c < cellParams.size()) eraseValue(cellParams[c], p);
  paramCell[p] = noIndex;
  paramSubstr.at(p) = FormulaSubstr{};
  paramRangeSubstr.at(p) = FormulaSubstr{};
  liveParams.set(p, false);
}

// p must belong to a cell, since its paramCell entry selects the formula.
std::string SheetDoc::getParamLiteral(unsigned p) const
{
  FormulaSubstr s = paramSubstr.at(p);
  std::string const &text = cellFormula.at(paramCell.at(p));
  // For an end before its begin the unsigned difference would wrap and return the rest of the
  // formula, so such a span counts as empty.
  return text.substr(s.begin, s.end >= s.begin ? s.end - s.begin : 0);
}

// The value must be stored first, because the rewrite reads it back from the suite.
void SheetDoc::setParamValue(unsigned p, Eigen::MatrixXf const &value)
{
  suiteOf(*this).mutValueByParam(p) = value;
  propagateParamUpdate(p);
}

// The range lives in the document, but the rewrite covers the cell's other parameters too, so it
// can still need the suite.
void SheetDoc::setParamRange(unsigned p, float range)
{
  paramRange.at(p) = range;
  propagateParamUpdate(p);
}

void SheetDoc::propagateParamUpdate(unsigned p)
{
  unsigned cell = paramCell.at(p);
  if (cell == noIndex) return;
  updateFormulaFromParams(cell);
  // The parse tree still fits the formula: parameters are read by index when the sheet runs.
  needsParse.set(cell, false);
}

// Makes one forward pass over the old text, copying bytes and putting in replacements, while map
// records where each kept offset lands. In "x*2+y" with "2" replaced by "10", offset 3 maps to 4
// and the end, 5, to 6.
void SheetDoc::updateFormulaFromParams(unsigned cell)
{
  if (nCells == 0) return;
  std::string const oldText = cellFormula.at(cell);
  uint32_t const n = uint32_t(oldText.size());

  std::vector<EditRec> recs;
  for (unsigned p : cellParams.at(cell)) {
    recs.push_back(EditRec{paramSubstr.at(p).begin, paramSubstr[p].end, false, p});
    FormulaSubstr rs = paramRangeSubstr.at(p);
    if (rs.begin != rs.end) recs.push_back(EditRec{rs.begin, rs.end, true, p});
  }
  // The pass only moves forward, so records must be in text order. Stability settles equal starts:
  // the parameter listed first wins, and its value comes before its range.
  std::stable_sort(recs.begin(), recs.end(), [](EditRec const &a, EditRec const &b) { return a.begin < b.begin; });

  // The replacement text of one record, or nothing to leave the old text in place.
  auto replacement = [&](EditRec const &r) -> std::optional<std::string> {
    int width = int(r.end - r.begin);
    // A value that is not finite stays in the store, while the formula keeps the text it had.
    auto finiteOrKeep = [&](float v, char const *what) {
      if (std::isfinite(v)) return true;
      SyncLogger() << "Keeping the text of " << what << " of " << getParamDesc(r.p) << " for non-finite value "
                   << v;
      return false;
    };
    if (r.isRange) {
      float v = paramRange.at(r.p);
      if (!finiteOrKeep(v, "the range")) return std::nullopt;
      std::string t = repr_0_3g(v);
      checkReadBack(t, v);
      return t;
    }
    TypeTag type = paramType.at(r.p);
    ParamInterp interp = paramInterp.at(r.p);
    if (interp == direct && type.isF()) {
      float v = suiteOf(*this).valueByParam_F(r.p);
      if (!finiteOrKeep(v, "the value")) return std::nullopt;
      std::string t = repr_0_3g(v);
      // Padding to the old width keeps the text behind it in place: 0.5 written over "1.250"
      // becomes "0.500". A longer text makes the formula grow.
      if (int(t.size()) < width && t.find('e') == std::string::npos) {
        padNumber(t, width - int(t.size()));
        checkReadBack(t, v);
      }
      return t;
    }
    if (interp == direct && type.isCF()) {
      std::complex<float> v = suiteOf(*this).valueByParam_CF(r.p);
      if (!finiteOrKeep(v.real(), "the real part") || !finiteOrKeep(v.imag(), "the imaginary part")) {
        return std::nullopt;
      }
      std::string re = repr_0_3g(v.real());
      // Only the magnitude is written here, as the sign is part of the separator.
      std::string im = repr_0_3g(std::abs(v.imag()));
      char const *sign = v.imag() < 0.0f ? " - " : " + ";
      // The 5 counts the separator's three bytes and "im". Writing 2 and 3 over "1.25 - 0.50im"
      // leaves 13 - 1 - 1 - 5 = 6 bytes, three for each part: "2.00 + 3.00im".
      int pad = width - int(re.size()) - int(im.size()) - 5;
      if (pad >= 1) {
        padNumber(re, pad / 2);
        padNumber(im, pad - pad / 2);
      }
      return re + sign + im + "im";
    }
    if (interp == direct && type.isMat()) {
      // A matrix stands in the formula as its hash, not its elements; findMatParam turns such a
      // hash back into a value.
      return cppEscape(ParamSuite::hashToString(suiteOf(*this).hashByParam(r.p)));
    }
    if (interp == bumpPair && type == typeVec2) {
      Eigen::MatrixXf const &v = suiteOf(*this).valueByParam(r.p);
      if (v.size() < 2) return std::nullopt;
      if (!finiteOrKeep(v(0), "the first value") || !finiteOrKeep(v(1), "the second value")) return std::nullopt;
      return repr_0_3g(v(0)) + ", " + repr_0_3g(v(1));
    }
    return std::nullopt;
  };

  // One entry more than the text has bytes, for spans that end at its end. Offsets strictly inside
  // a replaced stretch stay 0, so no span may begin or end there.
  std::vector<unsigned> map(size_t(n) + 1, 0);
  std::string out;
  out.reserve(size_t(n) + 50);
  uint32_t o = 0;
  size_t i = 0;
  while (o < n) {
    // With spans 2..5 and 4..6, replacing the first puts o at 5 and the second is dropped; had the
    // first kept its text, the second would still apply.
    if (i < recs.size() && (recs[i].begin >= recs[i].end || recs[i].begin < o || recs[i].end > n)) {
      // Empty, overlapped by an earlier record, or stale past the text's end.
      i++;
    }
    else if (i >= recs.size() || recs[i].begin > o) {
      map[o] = unsigned(out.size());
      out += oldText[o];
      o++;
    }
    else {
      map[o] = unsigned(out.size());
      std::optional<std::string> rep = replacement(recs[i]);
      // Without a replacement o stays put, and the old bytes are copied by the branch above.
      if (rep) {
        out += *rep;
        o = recs[i].end;
        map[o] = unsigned(out.size());
      }
      i++;
    }
  }
  map[n] = unsigned(out.size());
  cellFormula[cell] = std::move(out);

  // The text is new while these spans still hold old offsets. Each must go through map once only,
  // since a second pass would take new offsets for old ones.
  for (unsigned p : cellParams[cell]) {
    updateSubstr(paramSubstr[p], map);
    updateSubstr(paramRangeSubstr[p], map);
  }
  for (Annotation &a : cellAnnotations.at(cell)) updateSubstr(a.substr, map);
  for (Annotation &a : cellParseAnnotations.at(cell)) updateSubstr(a.substr, map);
  updateSubstr(cellErrorLoc.at(cell), map);
  updateAstSubstrs(cellAst.at(cell), map);
  // What is kept beside the document may point into this text too.
  formulaSpansMoved(cell, map);
}

// Does nothing here. It is called once the document's own spans have moved, with map indexed by
// old offset.
void SheetDoc::formulaSpansMoved(unsigned, std::vector<unsigned> const &) {}

// The third parameter of a cell named "arm" is "arm@2"; one that is in no cell's list falls back
// to "param" and its index.
std::string SheetDoc::getParamDesc(unsigned p) const
{
  if (p == noIndex) return "null";
  unsigned c = paramCell.at(p);
  if (c != noIndex && c < cellParams.size()) {
    auto const &list = cellParams[c];
    auto it = std::find(list.begin(), list.end(), p);
    if (it != list.end()) return cellName.at(c) + "@" + std::to_string(it - list.begin());
  }
  return "param" + std::to_string(p);
}

// For the name "k3", a page "s/a.pk" gives "s/a.params/param_k3.npy", and a page without that
// ending gives "blobs/param_k3.npy".
std::string SheetDoc::getParamFn(unsigned cell, std::string const &name)
{
  // The name becomes part of a path, so one that would need shell escaping is refused by
  // exception.
  if (needsShellEscape(name)) throw std::runtime_error("Bad filename");
  std::string member = "param_" + name + ".npy";
  unsigned page = cellPage.at(cell);
  if (page != noIndex && page < pageFile.size()) {
    std::string const &f = pageFile[page];
    if (f.size() > 2 && f.ends_with(".pk")) return f.substr(0, f.size() - 3) + ".params/" + member;
  }
  return "blobs/" + member;
}

void SheetDoc::resizeForkArrays()
{
  forkCell.resize(nForks, noIndex);
}

// Follows mkAnonParam: the count goes up first, then the arrays grow, and only then is the new
// slot written.
unsigned SheetDoc::mkAnonFork(unsigned cell)
{
  unsigned f = nForks++;
  liveForks.set(f, true);
  resizeForkArrays();
  forkCell[f] = cell;
  cellForks.at(cell).push_back(f);
  return f;
}

void SheetDoc::killFork(unsigned f)
{
  unsigned c = forkCell.at(f);
  if (c != noIndex && c < cellForks.size()) eraseValue(cellForks[c], f);
  forkCell[f] = noIndex;
  liveForks.set(f, false);
}

// A cell's first fork goes by the cell's name alone, the second is "arm@f1".
std::string SheetDoc::getForkDesc(unsigned f) const
{
  if (f == noIndex) return "null";
  unsigned c = forkCell.at(f);
  if (c != noIndex && c < cellForks.size()) {
    auto const &list = cellForks[c];
    auto it = std::find(list.begin(), list.end(), f);
    // In an empty list begin equals end, so the second test is needed to tell "first" from "not
    // found".
    if (it == list.begin() && it != list.end()) return cellName.at(c);
    if (it != list.end()) return cellName.at(c) + "@f" + std::to_string(it - list.begin());
  }
  return "fork" + std::to_string(f);
}

// Only records what the formula already says, without rewriting it; the spans must fit the cell's
// current text.
void SheetDoc::setParamLiteral(unsigned p, float range, DistType dist, FormulaSubstr valueSpan, FormulaSubstr rangeSpan)
{
  paramRange.at(p) = range;
  paramDist.at(p) = dist;
  paramSubstr.at(p) = valueSpan;
  paramRangeSubstr.at(p) = rangeSpan;
}

// Writing through this reference leaves the formula text as it was, unlike setParamValue.
Eigen::MatrixXf &SheetDoc::mutParamValue(unsigned p)
{
  return suiteOf(*this).mutValueByParam(p);
}

std::string SheetDoc::paramHashText(unsigned p) const
{
  return ParamSuite::hashToString(suiteOf(*this).hashByParam(p));
}

// Looks in the cache before the archive. On a hit, cell and type play no part; a value found in
// the archive is not put into the cache here.
std::string SheetDoc::findMatParam(unsigned cell, std::string const &hashText, TypeTag type, Eigen::MatrixXf &out)
{
  auto it = paramValueCache.find(hashText);
  if (it != paramValueCache.end()) {
    out = it->second;
    return {};
  }
  return readArchivedParam(*this, cell, hashText, type, out);
}

void SheetDoc::rememberMatParam(std::string const &hashText, Eigen::MatrixXf const &value)
{
  paramValueCache[hashText] = value;
}
