#pragma once
// Page texts of sheet files: the line format "# Plenvik2" (read and written) and the older
// YAML format "# Plenvik " (read only).
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

struct SheetDoc;
namespace YAML {
class Node;
}

// One included page waiting to be loaded.
struct IncludeRec {
  std::string fileName;                        // the resolved path
  Eigen::Vector2f pos = Eigen::Vector2f(0, 0); // the included page's origin, absolute
  uint32_t parentPage = 0xFFFFFFFFu;           // the including page; -1 for pages given to the loader
};

// Applies a page text of either format to the page; includes found are appended to `queue`
// unless already waiting there or already a page of the sheet. `fileName` names the page in
// messages and anchors include names.
bool undumpPage(SheetDoc &sheet, std::string const &text, unsigned page, std::deque<IncludeRec> &queue,
  std::string const &fileName);
// The same for a text with no file behind it ("?"): includes are recorded but never queued.
bool undumpPage(SheetDoc &sheet, std::string const &text, unsigned page);
// The largest "#ui" section read, in bytes of YAML text; a larger one fails the page unparsed.
constexpr uint64_t pageUiSectionMax = uint64_t(1) << 20;
// Reads a "# Plenvik2" text; false (with a red log line) at the first bad line.
bool undumpPagev2(SheetDoc &sheet, std::string const &text, unsigned page, std::deque<IncludeRec> &queue,
  std::string const &fileName);
// The largest "# Plenvik " YAML text read, in bytes; a larger one fails the page unparsed.
constexpr uint64_t pageV1TextMax = uint64_t(1) << 20;
// Reads a "# Plenvik " YAML text; false (with a red log line) at the first bad entry.
bool undumpPagev1(SheetDoc &sheet, std::string const &text, unsigned page, std::deque<IncludeRec> &queue,
  std::string const &fileName);

// Appends the page's "# Plenvik2" text to `out`.
void dumpPage(SheetDoc const &sheet, std::string &out, unsigned page);
// The page's live cells with positions relative to the page origin, in writing order.
std::vector<std::pair<unsigned, Eigen::Vector2f>> getSortedCells(SheetDoc const &sheet, unsigned page);
// Appends a line feed unless `text` is empty or already ends with one.
void freshLine(std::string &text);

// The path an include name stands for, seen from the including page's file.
std::string resolveInclude(std::string const &includingFile, std::string const &name);
// True for names beginning "http://" or "https://".
bool isUrl(std::string const &name);

// "x y" of a scalar node as a position; (0, 0) when the node holds no two numbers.
Eigen::Vector2f undumpPos(YAML::Node const &node);
// "w h" of a scalar node as a size; 5 x 1 when the node holds no two numbers.
Eigen::Vector2f undumpSize(YAML::Node const &node);
// A scalar node "x y" for a position.
YAML::Node dumpPos(Eigen::Vector2f const &pos);
// A scalar node "w h" for a size.
YAML::Node dumpSize(Eigen::Vector2f const &size);
