#pragma once
// The sheet document: pages, cells, names, symbols, parameters, forks and the marks of pending work.
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <yaml-cpp/node/impl.h>
#include <yaml-cpp/node/node.h>

#include "base/chunky.h"
#include "base/index_set.h"
#include "formula/annotation.h"
#include "formula/ast.h"
#include "formula/formula_doc.h"
#include "values/type_tag.h"

struct CellTopology;
struct IncludeRec;
struct ParamSuite;

// What a save writes for each page.
enum class SaveSheetMode : uint32_t {
  overwrite = 0, // the page files themselves
  recovery = 1,  // copies named file ".recovery-" and a time token
  autosave = 2,  // copies named "#" file "#" beside each page, none under "/Applications/"
  overwriteChanged = 3, // the page files, also those another program changed since they were read or written here
};

// What a page file held when the document last read or wrote it, to tell a change made elsewhere.
struct PageFileStamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t hash = 0;
};

// The per-cell vectors of a document, one row each, in the order they are declared:
//   FIELD(type, field, initial)                what the document, the parser or the flow analysis keep
//                                              for the cell; `initial` fills new entries
//   KEPT(type, field, initial, setter, saved)  what the cell's owner set, which deleting or renaming the
//                                              cell carries over: `setter` stores it, `saved` names an
//                                              undo record's copy
// The declarations, resizeCellArrays and the undo records expand this one list.
#define PK_DOC_CELL_FIELDS(FIELD, KEPT)                                   \
  FIELD(std::string, cellName, {})                                        \
  KEPT(std::string, cellFormula, {}, setFormula, formula)                 \
  KEPT(Eigen::Vector2f, cellPos, Eigen::Vector2f(0.0f, 0.0f), setCellPos, pos) \
  KEPT(Eigen::Vector2f, cellSize, Eigen::Vector2f(5.0f, 1.0f), setCellSize, size) \
  KEPT(uint32_t, cellPage, 0, setCellPage, page)                          \
  KEPT(std::string, cellVisual, {}, setCellVisual, visual)                \
  FIELD(std::vector<Annotation>, cellAnnotations, {})                     \
  FIELD(std::vector<unsigned>, cellParams, {})                            \
  FIELD(std::vector<unsigned>, cellForks, {})                             \
  FIELD(AstNode *, cellAst, nullptr)                                      \
  FIELD(std::vector<Annotation>, cellParseAnnotations, {})                \
  FIELD(std::string, cellError, {})                                       \
  FIELD(FormulaSubstr, cellErrorLoc, {})                                  \
  FIELD(std::vector<unsigned>, cellDeps, {})                              \
  FIELD(std::vector<unsigned>, cellRefs, {})

// A document of named cells holding formulas, placed on pages that come from sheet files.
// A cell is an index into the per-cell vectors; deleted cells keep their index forever.
// The values of its parameters live in a suite its holder owns (paramValues); what is compiled from
// it and its replay database live with its holder too (sheet/sheet.h).
struct SheetDoc : FormulaDoc {
  // Per page, appended by mkPage.
  std::vector<std::string> pageFile;
  std::vector<std::vector<std::string>> pageIncludes;
  std::vector<std::vector<Eigen::Vector2f>> pageIncludePos;
  std::vector<YAML::Node> pageUi;
  std::vector<Eigen::Vector2f> pageOrigin;
  std::vector<uint32_t> pageParent;

  // Counters of indexes handed out so far.
  uint32_t nCells = 0;
  uint32_t nParams = 0;
  uint32_t nPages = 0;
  uint32_t nSymbols = 0;
  uint32_t nForks = 0;

  // Per cell, all of nCells entries (resizeCellArrays), one vector per row of PK_DOC_CELL_FIELDS.
#define PK_DECLARE_CELL_FIELD(type, field, initial) std::vector<type> field;
#define PK_DECLARE_KEPT_CELL_FIELD(type, field, initial, setter, saved) std::vector<type> field;
  PK_DOC_CELL_FIELDS(PK_DECLARE_CELL_FIELD, PK_DECLARE_KEPT_CELL_FIELD)
#undef PK_DECLARE_CELL_FIELD
#undef PK_DECLARE_KEPT_CELL_FIELD

  // Cell sets and marks of pending work.
  IndexSet<unsigned int> liveCells;
  std::unordered_map<std::string, uint32_t> cellByName;
  IndexSet<unsigned int> needsParse;
  IndexSet<unsigned int> needsFlow;
  bool needsEmit = false;

  // Parse trees, evaluation order, symbols and files.
  ChunkyAlloc sheetlife;
  int32_t verbosity = 0;
  std::shared_ptr<CellTopology> topology;
  std::vector<std::string> symbolName;
  std::unordered_map<std::string, uint32_t> symbolByName;
  std::string replaysFile;
  std::string keyframesFile;
  bool emitDebugs = false;
  bool loadOk = true;
  // By resolved page file name: what the file held when it was last read or written here.
  std::unordered_map<std::string, PageFileStamp> pageStamps;
  // The page files the last overwrite left as they were, another program having changed them (the
  // edits went to a copy beside each).
  std::vector<std::string> changedOnDisk;

  // Parameters and forks; their operations come with the parameter code.
  IndexSet<unsigned int> liveParams;
  std::vector<unsigned> paramCell;
  // The values of the parameters, owned by the document's holder; null for none.
  ParamSuite *paramValues = nullptr;
  std::vector<float> paramRange;
  std::unordered_map<std::string, Eigen::MatrixXf> paramValueCache;
  std::vector<DistType> paramDist;
  std::vector<TypeTag> paramType;
  std::vector<FormulaSubstr> paramSubstr;
  std::vector<FormulaSubstr> paramRangeSubstr;
  std::vector<ParamInterp> paramInterp;
  IndexSet<unsigned int> liveForks;
  std::vector<unsigned> forkCell;

  // An empty document whose only symbol is "nil".
  SheetDoc();
  virtual ~SheetDoc();
  SheetDoc(SheetDoc const &) = delete;
  SheetDoc &operator=(SheetDoc const &) = delete;

  // The live cell of that name, else -1 for a name that may not be used, else a new cell.
  unsigned mkCell(std::string const &name);
  // Deletes a live cell; ignores -1 and cells that are not live.
  void killCell(unsigned cell);
  // Brings a deleted cell back under its own index with that name, its place, size and page as they
  // were; false (nothing changed) when the cell is live or unknown, or the name is taken or unusable.
  bool reviveCell(unsigned cell, std::string const &name);
  // The live cell of that name, or -1.
  unsigned getCell(std::string const &name) const final;
  // The cell's name ("null" for -1), also for a deleted cell; std::out_of_range beyond the cells.
  std::string getCellName(unsigned cell) const final;
  // True for the names that formulas give a meaning of their own.
  static bool isReservedCellName(std::string const &name);
  // True when a page file can hold the name: not empty, no white space or "=", no leading "#".
  static bool isStorableCellName(std::string const &name);
  // Brings every per-cell vector to nCells entries; a holder with per-cell vectors of its own extends it.
  virtual void resizeCellArrays();
  // Stores a changed formula and marks the cell and its readers for parsing.
  void setFormula(unsigned cell, std::string const &text);
  // Stores the cell's absolute position.
  void setCellPos(unsigned cell, Eigen::Vector2f pos);
  // Stores the cell's width and height.
  void setCellSize(unsigned cell, Eigen::Vector2f size);
  // Stores the cell's page; a page beyond nPages is made, empty, with the pages before it.
  void setCellPage(unsigned cell, unsigned page);
  // Stores the window's text for the cell.
  void setCellVisual(unsigned cell, std::string visual);
  // The live cell nearest to (x, y), x distances counting half, closer than 1; else -1.
  unsigned findClosest(float x, float y) const;
  // Rounds every live cell's position and every page origin to whole units.
  void snapToGrid();

  // Appends a page and returns its index.
  unsigned mkPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage);
  // Moves a page's origin and, unless originOnly, the cells on it and on every page it includes.
  void setIncludePagePos(unsigned page, Eigen::Vector2f pos, bool originOnly);
  // The page and every page it includes, directly or through others.
  IndexSet<unsigned int> pageAndIncluded(unsigned page) const;
  // The index of the symbol of that name, made when new.
  unsigned mkSymbol(std::string const &name) final;
  // The path of a data file named in the cell's formula, relative to the cell's page file.
  std::string resolveFilename(unsigned cell, std::string const &name);

  // Parses every cell marked in needsParse; cells that fail stay marked, the others enter needsFlow.
  void parseAll();
  // Hands each cell of needsFlow its cell reads through setDeps and clears the marks.
  void flowAll();
  // Rebuilds every cell's annotations from its parse tree and parser annotations.
  void annotateAll();
  // Appends the annotations of a parse tree; nothing for null.
  void annotateNode(std::vector<Annotation> &out, AstNode *node) const;

  // Makes deps (sorted, without repeats) the cell's dependencies and mirrors them in cellRefs.
  void setDeps(unsigned cell, std::vector<unsigned> deps);
  // The evaluation order, built when none is kept.
  std::shared_ptr<CellTopology> getCellTopology();
  // Builds, logs and keeps a new evaluation order; `holdsParams` marks cells holding parameter
  // literals (null when nothing is compiled).
  void updateCellTopology(std::vector<bool> const *holdsParams = nullptr);
  // Marks every live cell for parsing.
  void setNeedsParseAll();

  // Brings every per-parameter vector and the suite to nParams entries.
  void resizeParamsArrays();
  // A new parameter owned by `cell`, of that type and interpretation, valued zero.
  unsigned mkAnonParam(unsigned cell, TypeTag type, ParamInterp interp) final;
  // Takes p from its cell and the live set; its index is never given again.
  void killParam(unsigned p) final;
  // The text of p's value in its cell's formula; std::out_of_range when its span starts past the end.
  std::string getParamLiteral(unsigned p) const;
  // Stores a copy of p's value (shape included), then propagateParamUpdate(p).
  void setParamValue(unsigned p, Eigen::MatrixXf const &value);
  // Stores p's range, then propagateParamUpdate(p).
  void setParamRange(unsigned p, float range);
  // Rewrites p's owning cell from its parameters and takes that cell out of needsParse.
  void propagateParamUpdate(unsigned p);
  // Writes the cell's parameter values and ranges into its formula and moves every stored span.
  void updateFormulaFromParams(unsigned cell);
  // "null" for -1, cell name "@" position in the cell's list, or "param" and p when not listed.
  std::string getParamDesc(unsigned p) const final;
  // The archive path of a named matrix's member; std::runtime_error "Bad filename" for odd names.
  std::string getParamFn(unsigned cell, std::string const &name);
  // Brings forkCell to nForks entries.
  void resizeForkArrays();
  // A new fork owned by `cell`.
  unsigned mkAnonFork(unsigned cell) final;
  // Takes f from its cell and the live set.
  void killFork(unsigned f) final;
  // "null" for -1, the cell name for its first fork, name "@f" position for later ones, or "fork" and f.
  std::string getForkDesc(unsigned f) const;

  // Loads page files (".pk") with their includes, and takes a ".replays" and a ".keyframes" name;
  // true when every page loaded, also stored in loadOk.
  bool load(std::vector<std::string> const &names);
  // Names the replay database and the keyframes file after page 0, where none was given: its name
  // less ".pk", or its whole name when it does not end so.
  void nameCompanionFiles();
  // Reads one page file into a new page; false when the file cannot be read (no page made) or its
  // text fails (the page stays with what was read).
  bool loadPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage,
    std::deque<IncludeRec> &queue);
  // The path an include name of a page file stands for.
  static std::string resolveInclude(std::string const &includingFile, std::string const &name);
  // Writes the parameter archives, then every page as the mode says; true when nothing failed. The
  // pages are written also when an archive fails; copies then take an archive of their own, named as
  // the copy with ".params". Copies are never written through a symbolic link. An overwrite leaves a
  // page file another program changed since it was read or written here as it is, writes the page
  // to a recovery copy beside it instead, says so in red and lists it in changedOnDisk (false).
  bool saveSheet(SaveSheetMode mode);
  // Notes what the page file holds now (text), read or written here; nothing for a URL.
  void stampPageFile(std::string const &fileName, std::string const &text);
  // True when the page file was stamped and now holds other bytes (a file gone counts as unchanged).
  bool pageFileChanged(std::string const &fileName);
  // False without pages or when every page lies under "/Applications/".
  bool canSave() const;

  // What the holder keeps beside the document: the compiled form's identity (null when none), the
  // cells whose formulas hold parameters in it (null when none), and the spans it keeps into a
  // formula that was rewritten (`map` takes old offsets to new ones).
  virtual void const *compiledHandle() const { return nullptr; }
  virtual std::vector<bool> const *cellsHoldingParams() const { return nullptr; }
  virtual void formulaSpansMoved(unsigned cell, std::vector<unsigned> const &map);

  // What a parse asks of the document (FormulaDoc, SheetNames).
  ChunkyAlloc &formulaArena() final { return sheetlife; }
  std::string const &formulaOf(unsigned cell) const final { return cellFormula.at(cell); }
  std::vector<unsigned> const &liveCellList() const final { return liveCells.members; }
  int32_t parseVerbosity() const final { return verbosity; }
  std::vector<unsigned> const &paramsOfCell(unsigned cell) const final { return cellParams.at(cell); }
  std::vector<unsigned> const &forksOfCell(unsigned cell) const final { return cellForks.at(cell); }
  TypeTag paramTypeOf(unsigned p) const final { return paramType.at(p); }
  ParamInterp paramInterpOf(unsigned p) const final { return paramInterp.at(p); }
  void setParamLiteral(unsigned p, float range, DistType dist, FormulaSubstr valueSpan,
                       FormulaSubstr rangeSpan) final;
  Eigen::MatrixXf &mutParamValue(unsigned p) final;
  std::string paramHashText(unsigned p) const final;
  std::string findMatParam(unsigned cell, std::string const &hashText, TypeTag type, Eigen::MatrixXf &out) final;
  void rememberMatParam(std::string const &hashText, Eigen::MatrixXf const &value) final;
  std::string const &cellNameAt(unsigned cell) const final { return cellName.at(cell); }
  std::string const *findCellName(unsigned cell) const final
  {
    return cell < cellName.size() ? &cellName[cell] : nullptr;
  }
  std::string const *findSymbolName(unsigned symbol) const final
  {
    return symbol < symbolName.size() ? &symbolName[symbol] : nullptr;
  }
};

// "Sheet(" and the page file list, then ")".
std::ostream &operator<<(std::ostream &os, SheetDoc &sheet);
// "[", the strings separated by one blank, "]".
std::ostream &operator<<(std::ostream &os, std::vector<std::string> const &v);
