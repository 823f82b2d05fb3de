#pragma once
// The sheet document: pages, cells, names, symbols and the marks of pending work.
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
#include "formula/ast.h"
#include "base/index_set.h"
#include "formula/parser.h"
#include "values/type_tag.h"
#include "formula/annotation.h"
#include "doc/param_suite.h"
#include "ui/draw_info.h"

struct BoxedRef;
struct CellErrorView;
struct CompiledSheet;
struct CellTopology;
enum class EmitMode : uint32_t;
struct SheetUndo;
struct IncludeRec;
struct BlobRef;
namespace SQLite {
class Database;
}

// What a save writes for each page.
enum class SaveSheetMode : uint32_t {
  overwrite = 0, // the page files themselves
  recovery = 1,  // copies named file ".recovery-" and a time token
  autosave = 2,  // copies named "#" file "#" beside each page, none under "/Applications/"
};

// A document of named cells holding formulas, placed on pages that come from sheet files.
// A cell is an index into the per-cell vectors; deleted cells keep their index forever.
struct Sheet : std::enable_shared_from_this<Sheet>, AllocTrackingMixin<Sheet> {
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

  // Per cell, all of nCells entries (resizeCellArrays).
  std::vector<std::string> cellName;
  std::vector<std::string> cellFormula;
  std::vector<std::string> cellVisual;
  std::vector<uint32_t> cellPage;
  std::vector<Eigen::Vector2f> cellPos;
  std::vector<Eigen::Vector2f> cellSize;
  std::vector<std::vector<Annotation>> cellAnnotations;
  std::vector<std::vector<unsigned>> cellParams;
  std::vector<std::vector<unsigned>> cellForks;
  std::vector<AstNode *> cellAst;
  std::vector<std::vector<Annotation>> cellParseAnnotations;
  std::vector<std::string> cellError;
  std::vector<FormulaSubstr> cellErrorLoc;
  std::vector<DrawInfo> cellDrawInfo;
  std::vector<std::vector<unsigned>> cellDeps;
  std::vector<std::vector<unsigned>> cellRefs;

  // Cell sets and marks of pending work.
  IndexSet<unsigned int> liveCells;
  std::unordered_map<std::string, uint32_t> cellByName;
  IndexSet<unsigned int> needsParse;
  IndexSet<unsigned int> needsFlow;
  bool needsEmit = false;

  // Compilation, symbols and files.
  ChunkyAlloc sheetlife;
  int32_t verbosity = 0;
  std::shared_ptr<CompiledSheet> compiled;
  std::shared_ptr<CellTopology> topology;
  std::vector<std::string> symbolName;
  std::unordered_map<std::string, uint32_t> symbolByName;
  std::string replaysFile;
  std::string keyframesFile;
  std::shared_ptr<SQLite::Database> traceDb;
  bool emitDebugs = false;
  bool loadOk = true;

  // Parameters and forks; their operations come with the parameter code.
  IndexSet<unsigned int> liveParams;
  std::vector<unsigned> paramCell;
  ParamSuite params;
  std::vector<float> paramRange;
  std::unordered_map<std::string, Eigen::MatrixXf> paramValueCache;
  std::vector<DistType> paramDist;
  std::vector<TypeTag> paramType;
  std::vector<FormulaSubstr> paramSubstr;
  std::vector<FormulaSubstr> paramRangeSubstr;
  std::vector<ParamInterp> paramInterp;
  IndexSet<unsigned int> liveForks;
  std::vector<unsigned> forkCell;

  // The undo log and the position in it.
  std::vector<std::shared_ptr<SheetUndo>> undoLog;
  size_t undoPos = 0;

  // An empty document whose only symbol is "nil".
  Sheet();
  ~Sheet();
  Sheet(Sheet const &) = delete;
  Sheet &operator=(Sheet const &) = delete;

  // The live cell of that name, else -1 for a name that may not be used, else a new cell.
  unsigned mkCell(std::string const &name);
  // Deletes a live cell; ignores -1 and cells that are not live.
  void killCell(unsigned cell);
  // The live cell of that name, or -1.
  unsigned getCell(std::string const &name) const;
  // The cell's name ("null" for -1), also for a deleted cell; std::out_of_range beyond the cells.
  std::string getCellName(unsigned cell) const;
  // True for the names that formulas give a meaning of their own.
  static bool isReservedCellName(std::string const &name);
  // True when a page file can hold the name: not empty, no white space or "=", no leading "#".
  static bool isStorableCellName(std::string const &name);
  // Brings every per-cell vector to nCells entries.
  void resizeCellArrays();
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
  // Stores the window's drawing settings for the cell.
  void setCellDrawInfo(unsigned cell, DrawInfo info);
  // The live cell nearest to (x, y), x distances counting half, closer than 1; else -1.
  unsigned findClosest(float x, float y) const;
  // Rounds every live cell's position and every page origin to whole units.
  void snapToGrid();

  // Appends a page and returns its index.
  unsigned mkPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage);
  // Moves a page's origin and, unless originOnly, the cells on it and on every page it includes.
  void setIncludePagePos(unsigned page, Eigen::Vector2f pos, bool originOnly);
  // The index of the symbol of that name, made when new.
  unsigned mkSymbol(std::string const &name);
  // The path of a data file named in the cell's formula, relative to the cell's page file.
  std::string resolveFilename(unsigned cell, std::string const &name);

  // Parses every cell marked in needsParse; cells that fail stay marked, the others enter needsFlow.
  void parseAll();
  // Hands each cell of needsFlow its cell reads through setDeps and clears the marks.
  void flowAll();
  // Parses, flow-analyses, gets the compiled sheet and rebuilds the annotations; returns `compiled`.
  std::shared_ptr<CompiledSheet> compile(EmitMode mode);
  // Builds a new compiled sheet when needsEmit is set or none exists; returns `compiled`.
  std::shared_ptr<CompiledSheet> emitAll(EmitMode mode);
  // Rebuilds every cell's annotations from its parse tree and parser annotations.
  void annotateAll();
  // Appends the annotations of a parse tree; nothing for null.
  void annotateNode(std::vector<Annotation> &out, AstNode *node) const;
  // The parse or flow error, else the latest compile's error of the cell; empty for none or -1.
  CellErrorView getCellError(unsigned cell) const;
  // One text per error with the formula and a caret line, then the linearisation errors.
  std::vector<std::string> errors() const;
  // The cell's type in the latest compiled sheet; undef for -1 or when not compiled.
  TypeTag getCellType(unsigned cell) const;
  // True when the latest compiled sheet binds the cell to a sensor or monitor slot.
  bool getCellIsInput(unsigned cell) const;
  // The latest compiled sheet's pure-parameter flag of the cell.
  bool getCellIsPureParam(unsigned cell) const;
  // The latest compiled sheet's time-invariance flag of the cell.
  bool getCellIsTimeInvariant(unsigned cell) const;
  // The cell's value reference in each emit context that has one, in context order.
  std::vector<BoxedRef> refsByCell(unsigned cell) const;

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
  unsigned mkAnonParam(unsigned cell, TypeTag type, ParamInterp interp);
  // Takes p from its cell and the live set; its index is never given again.
  void killParam(unsigned p);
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
  std::string getParamDesc(unsigned p) const;
  // The archive path of a named matrix's member; std::runtime_error "Bad filename" for odd names.
  std::string getParamFn(unsigned cell, std::string const &name);
  // Brings forkCell to nForks entries.
  void resizeForkArrays();
  // A new fork owned by `cell`.
  unsigned mkAnonFork(unsigned cell);
  // Takes f from its cell and the live set.
  void killFork(unsigned f);
  // "null" for -1, the cell name for its first fork, name "@f" position for later ones, or "fork" and f.
  std::string getForkDesc(unsigned f) const;

  // Loads page files (".pk") with their includes, and takes a ".replays" and a ".keyframes" name;
  // true when every page loaded, also stored in loadOk.
  bool load(std::vector<std::string> const &names);
  // Reads one page file into a new page; false when the file cannot be read (no page made) or its
  // text fails (the page stays with what was read).
  bool loadPage(std::string const &fileName, Eigen::Vector2f const &origin, unsigned parentPage,
    std::deque<IncludeRec> &queue);
  // Reads a page from a text ("# Plenvik2" put in front unless it holds "---") and compiles once.
  bool loadTest(std::string const &text, std::string const &fileName);
  // The path an include name of a page file stands for.
  static std::string resolveInclude(std::string const &includingFile, std::string const &name);
  // Writes the parameter archives, then every page as the mode says; true when nothing failed.
  bool saveSheet(SaveSheetMode mode);
  // False without pages or when every page lies under "/Applications/".
  bool canSave() const;
  // The replay database, opened on first use from replaysFile; null when there is none.
  SQLite::Database *getTraceDb();
  // Opens (creating or upgrading) the replay database at path into traceDb; left empty when refused.
  void openTraceDb(std::string const &path);
  // The chunk files recorded with a replay, each as a whole-file ref with its origin host.
  std::vector<BlobRef> getBlobFilesForTrace(std::string const &traceName);

  // Takes back the record before the log position; nothing at the start of the log.
  void undo();
  // Re-applies the record at the log position; nothing at the end of the log.
  void redo();
  // The open record just before the log position, or null.
  SheetUndo *getCurrentUndo();
  // Closes the record just before the log position to further edits.
  void finalizeCurrentUndo();
  // Cuts the redo tail, appends a new record of class T made from args and applies it.
  template <typename T, typename... Args>
  T *mkUndo(Args &&...args);
  // Makes a cell of that name through a record; an existing or unusable name records nothing.
  unsigned mkCellUndoable(std::string const &name);
  // Deletes a live cell through a record.
  void killCellUndoable(unsigned cell);
  // Sets a formula, folding into an open edit of the same cell.
  void setFormulaUndoable(unsigned cell, std::string const &text);
  // Sets one parameter value, folding into an open edit of exactly that parameter.
  void setParamValueUndoable(unsigned pi, Eigen::MatrixXf const &value);
  // Sets parameter values, folding into an open edit of an equal index list; lengths must agree.
  void setParamValuesUndoable(std::vector<unsigned> const &pis, std::vector<Eigen::MatrixXf> const &values);
  // Writes every value of `s` that differs from the sheet's own, without recording anything.
  void setParamValuesUndoable(ParamSuite const &s);
  // Moves cells by delta, folding into an open drag of the same cells in the same order.
  void moveCellsUndoable(IndexSet<unsigned int> const &cells, Eigen::Vector2f delta);
  // Moves include pages by delta, folding into an open drag of the same pages and originOnly.
  void moveIncludePagesUndoable(std::vector<unsigned> pages, Eigen::Vector2f delta, bool originOnly);
};

// "Sheet(" and the page file list, then ")".
std::ostream &operator<<(std::ostream &os, Sheet &sheet);
// "[", the strings separated by one blank, "]".
std::ostream &operator<<(std::ostream &os, std::vector<std::string> const &v);
