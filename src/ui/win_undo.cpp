// The Undo Log window: the sheet's undo records, newest first.
#include "ui/win_undo.h"

#include <sstream>

#include <imgui.h>

#include "sheet/sheet.h"
#include "sheet/sheet_undo.h"

std::vector<size_t> undoLogLines(size_t n, size_t shown)
{
  std::vector<size_t> out;
  // The comparison keeps the unsigned subtraction from wrapping when there are fewer than `shown`
  // records.
  size_t low = n >= shown ? n - shown : 0;
  // The test precedes the decrement: n = 12 and shown = 10 give low = 2 and the indexes 11 down to
  // 2.
  for (size_t i = n; i-- > low;) out.push_back(i);
  return out;
}

void drawUndoWindowContents(Sheet const *sheet)
{
  if (!sheet) return;
  size_t const n = sheet->undoLog.size();
  for (size_t i : undoLogLines(n, 10)) {
    auto const &rec = sheet->undoLog[i];
    if (rec) {
      std::ostringstream s;
      rec->print(s, *sheet);
      // The dots mark the newest record while it is not finalized.
      ImGui::Text("%s%s", s.str().c_str(), i + 1 == n && !rec->finalized ? "..." : "");
    }
    // Records from undoPos upwards are the undone ones: with n = 5 and undoPos = 3, the line falls
    // below record 3, above 2, 1 and 0.
    if (i == sheet->undoPos && sheet->undoPos < n) ImGui::Separator();
  }
  if (n > 10) ImGui::Text("...%d more", int(n - 10));
}
