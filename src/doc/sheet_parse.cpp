// The document's parse, flow and annotation passes over its cells.
#include <memory>
#include <utility>
#include <vector>

#include "doc/sheet_doc.h"
#include "formula/flow.h"
#include "formula/parser.h"

// Moves each pending cell on: a parsed one is handed to needsFlow, a failed one keeps its error
// and stays pending for the next call.
void SheetDoc::parseAll()
{
  IndexSet<unsigned int> failed;
  // Looping over a copy keeps changes to needsParse during a parse from disturbing the loop.
  std::vector<unsigned> cells = needsParse.members;
  for (unsigned c : cells) {
    // Cells skipped here also leave needsParse, which is replaced at the end.
    if (c >= nCells || !liveCells.has(c)) continue;
    std::unique_ptr<FormulaParser> fp = parseWithRewrites(
      [this, c]() { return std::make_unique<FormulaParser>(this, c); },
      [this, c]() {
        // This changes the text, so the spans of a parser built earlier may no longer fit it.
        updateFormulaFromParams(c);
        return true;
      });
    if (fp->ok) {
      cellAst[c] = fp->root;
      cellParseAnnotations[c] = std::move(fp->annotations);
      cellError[c].clear();
      cellErrorLoc[c] = FormulaSubstr{};
      needsFlow.set(c, true);
      needsEmit = true;
    }
    else {
      // Without a tree the cell gets no tree annotations, and flowAll keeps it waiting.
      cellAst[c] = nullptr;
      cellParseAnnotations[c] = std::move(fp->annotations);
      cellError[c] = fp->error;
      cellErrorLoc[c] = fp->errorLoc;
      failed.set(c, true);
    }
  }
  needsParse = std::move(failed);
}

// A cell without a tree, or whose analysis fails, stays in needsFlow; dependencies are replaced
// only on success.
void SheetDoc::flowAll()
{
  IndexSet<unsigned int> keep;
  std::vector<unsigned> cells = needsFlow.members;
  for (unsigned c : cells) {
    AstNode *tree = c < cellAst.size() ? cellAst[c] : nullptr;
    if (!tree) {
      keep.set(c, true);
      continue;
    }
    FlowAnalyzer fa(this, c, tree);
    if (fa.ok) {
      setDeps(c, fa.deps);
    }
    else {
      keep.set(c, true);
    }
  }
  needsFlow = std::move(keep);
}

// Clearing covers dead cells too, so they keep no old annotations. Sorting comes last because tree
// and parser annotations are simply appended.
void SheetDoc::annotateAll()
{
  for (unsigned c = 0; c < nCells && c < cellAnnotations.size(); c++) cellAnnotations[c].clear();
  for (unsigned c : liveCells.members) {
    if (c >= cellAnnotations.size()) continue;
    std::vector<Annotation> &out = cellAnnotations[c];
    annotateNode(out, cellAst[c]);
    std::vector<Annotation> const &fromParser = cellParseAnnotations[c];
    out.insert(out.end(), fromParser.begin(), fromParser.end());
  }
  for (unsigned c = 0; c < nCells && c < cellAnnotations.size(); c++) sortAnnotations(cellAnnotations[c]);
}

void SheetDoc::annotateNode(std::vector<Annotation> &out, AstNode *node) const
{
  if (!node) return;
  switch (node->t) {
    case AstType::constant:
    case AstType::dt:
    case AstType::time:
    case AstType::failCellCount:
    case AstType::failTime:
    case AstType::seed:
    case AstType::paramMat:
    case AstType::fork:
      out.push_back(Annotation{node->t, node->substr, 0});
      return;
    case AstType::param:
    case AstType::bumpTukey:
    case AstType::cellref:
      out.push_back(Annotation{node->t, node->substr, node->data.i});
      return;
    case AstType::paramref:
      // Turns a position in the owner's list into a document-wide index: with cellParams[4] = {7,
      // 9}, position 1 of cell 4 gives 9. A position past the list gets no annotation.
      if (node->nch >= 1 && node->ch[0] && node->ch[0]->t == AstType::cellref) {
        uint32_t owner = node->ch[0]->data.i;
        uint32_t g = node->data.i;
        if (owner < cellParams.size() && g < cellParams[owner].size()) {
          out.push_back(Annotation{AstType::paramref, node->substr, cellParams[owner][g]});
        }
      }
      // Goes on to the children, so the cell reference inside is annotated as well.
      break;
    default:
      break;
  }
  for (int32_t i = 0; i < node->nch; i++) annotateNode(out, node->ch[i]);
}
