// The API window: each sheet API with its slots, their directions, types and cells.
#include "ui/win_api.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "api/api.h"
#include "compiler/compiled_sheet.h"
#include "sheet/sheet.h"
#include "render/g8.h"
#include "ui/util_view.h"
#include "values/type_tag.h"

namespace {

// Lists the APIs of the compiled sheet as text in two columns. For each API, drawApiWindowContents
// prints a header and its errors, sorts the slots into a left and a right list, and then walks
// both lists by one row index. Section slots pad the lists to equal length, which keeps the slots
// of one section from sliding beside those of another. A slot's line joins its direction mark, its
// shortened name, its type and its comment, and its colour tells whether the sheet has a cell of
// that name.
ColorPair const apiHeaderCol{{221 / 255.0f, 221 / 255.0f, 1, 1}, {0, 0, 136 / 255.0f, 1}};
ColorPair const apiNameCol{{0.8f, 0.8f, 1, 1}, {0, 0, 0.55f, 1}};
ColorPair const errCol{{1, 221 / 255.0f, 170 / 255.0f, 1}, {0.5833333f, 0.35f, 0, 1}};

// The slot's name without the API's instance name in front.
std::string slotName(SheetApi const &api, GenericApiRef const &slot)
{
  // With instance "arm", slot "arm.q" becomes "q", while "armor.q" stays whole because the dot is
  // part of the prefix. An empty instance is tested first, since its prefix would be a lone ".".
  std::string const prefix = api.apiInstance + ".";
  return !api.apiInstance.empty() && slot.name.compare(0, prefix.size(), prefix) == 0 ? slot.name.substr(prefix.size()) : slot.name;
}

} // namespace

char const *apiDirectionLabel(ApiDirection d)
{
  switch (uint32_t(d)) {
    case 0: return ".";
    case 1: return ">";
    case 2: return "<";
    case 3: return ">";
    default: return "?";
  }
}

void drawApiWindowContents(Sheet const *sheet)
{
  auto const cs = sheet ? sheet->compiled : nullptr;
  if (!cs) return;
  bool first = true;
  for (auto const &api : cs->apis) {
    if (!api) continue;
    if (!first) ImGui::TextUnformatted("");
    first = false;
    if (uiFonts[3]) ImGui::PushFont(uiFonts[3]);
    ImGui::TextColored(imcol(apiHeaderCol), "API %s type=%s version=%s", api->apiInstance.c_str(), api->apiType.c_str(),
      api->apiVersion.c_str());
    if (uiFonts[3]) ImGui::PopFont();
    for (auto const &m : api->errors) ImGui::TextColored(imcol(fgErrorCol), "%s", m.c_str());
    // Actuators to the left, everything else to the right, section headings across.
    std::vector<GenericApiRef const *> left, right;
    for (GenericApiRef const *s : api->refs) {
      if (!s) continue;
      // A heading needs a row of its own: with left [a] and right [b, c], the lists become [a,
      // null, S] and [b, c, null].
      if (s->dir == ApiDirection::section) {
        while (left.size() < right.size()) left.push_back(nullptr);
        while (right.size() < left.size()) right.push_back(nullptr);
        left.push_back(s);
        right.push_back(nullptr);
      }
      else if (uint32_t(s->dir) == 2) left.push_back(s);
      else right.push_back(s);
    }
    ImGui::Indent(30);
    ImGui::Columns(2, nullptr, true);
    auto place = [&](GenericApiRef const *s) {
      if (s) {
        // getCell answers 0xFFFFFFFF when no cell has the name; such a slot is drawn in errCol.
        bool implemented = sheet->getCell(s->name) != 0xFFFFFFFFu;
        ImGui::TextColored(imcol(implemented ? fgPlainCol : errCol), "%s %s \xe2\x88\x8a %s%s%s", apiDirectionLabel(s->dir),
          slotName(*api, *s).c_str(), typeName(s->ref.type).c_str(), s->comment.empty() ? "" : " // ", s->comment.c_str());
      }
      // Runs for a null slot too, so an empty place still takes up its column and the next slot
      // lands on the right side.
      ImGui::NextColumn();
    };
    for (size_t i = 0; i < std::max(left.size(), right.size()); i++) {
      GenericApiRef const *l = i < left.size() ? left[i] : nullptr;
      if (l && l->dir == ApiDirection::section) {
        // The columns are closed so that the heading can span the window, then opened again for
        // the slots below it.
        ImGui::Columns(1);
        ImGui::Unindent(15);
        std::string name = slotName(*api, *l);
        if (uiFonts[3]) ImGui::PushFont(uiFonts[3]);
        ImGui::TextColored(imcol(apiNameCol), "%s", name.c_str());
        if (uiFonts[3]) ImGui::PopFont();
        ImGui::Indent(15);
        ImGui::Columns(2, nullptr, true);
        continue;
      }
      place(l);
      place(i < right.size() ? right[i] : nullptr);
    }
    ImGui::Columns(1);
    ImGui::Unindent(30);
  }
}
