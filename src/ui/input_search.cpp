// The search: the typed text, its matcher and the cells it finds, the current match selected and
// glided to.
#include "ui/input_search.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <regex>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/named_keys.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/input_keys.h"
#include "ui/layout_sheet.h"
#include "ui/model_data.h"
#include "ui/util_view.h"

namespace {

// The last character of a UTF-8 text removed.
void popChar(std::string &s)
{
  if (s.empty()) return;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so "é" (C3 A9) goes as a
  // whole. The size test stops a malformed run of such bytes from costing more than four.
  size_t p = s.size() - 1;
  while (p > 0 && (uint8_t(s[p]) & 0xC0) == 0x80 && s.size() - p < 4) p--;
  s.resize(p);
}

} // namespace

std::function<bool(std::string const &)> searchMatcher(std::string const &text)
{
  if (text.empty()) return nullptr;
  std::string pattern;
  for (char c : text) {
    if (std::string_view("()*+.?[\\]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  try {
    auto re = std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::icase);
    // Copies of the returned function share this one compiled expression through the shared
    // pointer.
    return [re](std::string const &s) {
      // A text too long for the matcher matches nothing rather than ending the frame.
      try {
        return std::regex_search(s, *re);
      }
      catch (std::regex_error const &) {
        return false;
      }
    };
  }
  catch (std::regex_error const &) {
    return nullptr;
  }
}

std::vector<uint32_t> findSearchMatches(Sheet const &sheet, std::function<bool(std::string const &)> const &matches)
{
  std::vector<uint32_t> out;
  if (!matches) return out;
  // Marks the cells found by name, so that one whose formula matches too is not listed a second
  // time by the formula pass.
  std::vector<bool> taken(sheet.nCells, false);
  for (unsigned c : sheet.liveCells)
    if (matches(sheet.cellName[c])) {
      out.push_back(c);
      taken[c] = true;
    }
  for (unsigned c : sheet.liveCells)
    if (!taken[c] && matches(sheet.cellFormula[c])) out.push_back(c);
  return out;
}

void ctlSearch(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  if (view.uiMode != MODE_SEARCH) return;
  auto &io = ImGui::GetIO();
  // Shift is absent from the mask tested below, so capitals still reach the search text.
  uint32_t const mods = heldChordMods();
  auto end = [&] { view.uiMode = MODE_NAVIGATE; };
  auto back = [&] {
    if (view.searchText.empty()) end();
    else {
      popChar(view.searchText);
      // An edited text has no current match: at -1 updateSearch still lists the matches but leaves
      // the selection and the view alone.
      view.searchIndex = -1;
    }
  };
  if (!(mods & (MOD_CMD | MOD_CTRL | MOD_OPTION))) {
    for (ImWchar ch : io.InputQueueCharacters) {
      if (view.uiMode != MODE_SEARCH) break;
      if (ch == 10) end();
      else if (ch == 8) back();
      else if (ch > 31 && ch != 127) {
        view.searchText += utf8Of(char32_t(ch));
        view.searchIndex = -1;
      }
    }
    if (chordPressed(ActionId::SearchBackspace, MODE_SEARCH)) back();
    if (chordPressed(ActionId::SearchEnd, MODE_SEARCH)) end();
  }
  // Emptied even when a modifier kept the characters from being typed, or the search ended halfway
  // through them, so that code reading the queue later in the frame does not take them.
  io.InputQueueCharacters.resize(0);
  if (chordPressed(ActionId::SearchEndByG, MODE_SEARCH)) end();
  if (view.uiMode == MODE_SEARCH) updateSearch(m, d);
}

void updateSearch(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  FrameCache &cache = d.cache;
  view.searchMatches.clear();
  if (!m.sheet || view.searchText.empty()) return;
  // The matcher is built anew when the text changes; a text that gives none is tried again on each
  // call.
  if (!cache.searchMatches || cache.searchMatchesText != view.searchText) {
    cache.searchMatches = searchMatcher(view.searchText);
    cache.searchMatchesText = view.searchText;
  }
  Sheet const &sheet = *m.sheet;
  for (uint32_t c : findSearchMatches(sheet, cache.searchMatches)) view.searchMatches.set(c, true);
  auto const &matches = view.searchMatches.members;
  if (view.searchIndex < 0 || matches.empty()) return;
  // The index wraps around the matches: with 3 of them, index 4 selects the second.
  uint32_t c = matches[size_t(view.searchIndex) % matches.size()];
  view.selection.clear();
  view.selection.set(c, true);
  uint32_t page = sheet.cellPage[c];
  // A match may lie on a hidden page, which is opened so that the cell stays visible once it is
  // deselected.
  if (page < view.pageVisible.size()) view.pageVisible[page] = true;
  view.cursorZipTarget = cellDisplayPos(sheet, c);
  view.cursorZipActive = 1.0f;
}
