#pragma once
// The Save As window's state: one entry per page, its new file name and its include list.
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

struct SheetData;
struct SheetModel;

struct SheetUiSaveAsPath {
  std::string fn;
  std::vector<std::string> includes;
  std::vector<Eigen::Vector2f> includePositions;
};

// The page file name as a path: a name relative to the working folder made absolute.
std::string saveAsPagePath(std::string const &fn);
// Creates every include file of the entries that does not exist yet (mode 0666 less the umask; an
// existing file is left as it is): the paths that could not be created, each logged in red.
std::vector<std::string> createIncludeFiles(std::vector<SheetUiSaveAsPath> const &pages);
// Opens the window (a valid sheet only; else a red line), with the pages as they are.
void openSaveAsWindow(SheetModel const &m, SheetData &d);
// The window's contents: each page's file name and include files (those to be made marked), and
// the Save and Cancel buttons (Cancel closes the window); true when Save was pressed.
bool drawSaveAsWindowContents(SheetModel const &m, SheetData &d);
