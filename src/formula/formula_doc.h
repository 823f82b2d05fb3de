#pragma once
// What the formula parser asks of the document it parses for.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "base/chunky.h"
#include "formula/ast.h"
#include "formula/with_sheet.h"
#include "values/type_tag.h"

// The kind of range of a parameter literal.
enum DistType : uint32_t {
  linear = 0,
  exponential = 1,
  nonnegative = 2,
  xavier = 3,
};

// How a parameter's value stands in the formula text.
enum ParamInterp : uint32_t {
  direct = 0,
  bumpPair = 2,
};

// The cells, symbols, parameters and forks a parse reads and makes; the sheet document fills it in.
struct FormulaDoc : SheetNames {
  // The arena that parse trees and token texts live in.
  virtual ChunkyAlloc &formulaArena() = 0;
  // The cell's formula text; std::out_of_range beyond the cells.
  virtual std::string const &formulaOf(unsigned cell) const = 0;
  // The live cells, in the order they became live.
  virtual std::vector<unsigned> const &liveCellList() const = 0;
  // The live cell of that name, or -1.
  virtual unsigned getCell(std::string const &name) const = 0;
  // The cell's name ("null" for -1), also for a deleted cell; std::out_of_range beyond the cells.
  virtual std::string getCellName(unsigned cell) const = 0;
  // Above 0, parse errors are logged.
  virtual int32_t parseVerbosity() const = 0;

  // The index of the symbol of that name, made when new.
  virtual unsigned mkSymbol(std::string const &name) = 0;

  // The parameters the cell's formula held at its last parse, in formula order.
  virtual std::vector<unsigned> const &paramsOfCell(unsigned cell) const = 0;
  // A new parameter owned by `cell`, of that type and interpretation, valued zero.
  virtual unsigned mkAnonParam(unsigned cell, TypeTag type, ParamInterp interp) = 0;
  // Takes p from its cell; its index is never given again.
  virtual void killParam(unsigned p) = 0;
  // p's type; std::out_of_range beyond the parameters.
  virtual TypeTag paramTypeOf(unsigned p) const = 0;
  // p's interpretation; std::out_of_range beyond the parameters.
  virtual ParamInterp paramInterpOf(unsigned p) const = 0;
  // Records where p's literal stands: its range, distribution, and the spans of value and range.
  virtual void setParamLiteral(unsigned p, float range, DistType dist, FormulaSubstr valueSpan,
                               FormulaSubstr rangeSpan) = 0;
  // p's value for overwriting; an empty one first gets the zero of p's type.
  virtual Eigen::MatrixXf &mutParamValue(unsigned p) = 0;
  // The 8-character hash text of p's value.
  virtual std::string paramHashText(unsigned p) const = 0;
  // The value of a named matrix parameter of the cell by its hash text: remembered, else read from the
  // archive beside the cell's page. Empty when found, else the error text.
  virtual std::string findMatParam(unsigned cell, std::string const &hashText, TypeTag type,
                                   Eigen::MatrixXf &out) = 0;
  // Remembers a named matrix parameter's value under its hash text.
  virtual void rememberMatParam(std::string const &hashText, Eigen::MatrixXf const &value) = 0;

  // The forks the cell's formula held at its last parse, in formula order.
  virtual std::vector<unsigned> const &forksOfCell(unsigned cell) const = 0;
  // A new fork owned by `cell`.
  virtual unsigned mkAnonFork(unsigned cell) = 0;
  // Takes f from its cell.
  virtual void killFork(unsigned f) = 0;

protected:
  ~FormulaDoc() = default;
};
