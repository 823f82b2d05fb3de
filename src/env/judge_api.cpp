/*
 * Selects the sheet's float cells whose names start with this API's instance name and a dot, marks
 * them as judged in the compiled sheet and creates a sensor slot for each. All of it happens in
 * the constructor; without a sheet or its compiled form no slots are made.
 */
#include "env/judge_api.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "compiler/compiled_sheet.h"
#include "doc/sheet_doc.h"

namespace {

ApiRegister judgeRegister("judge", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<JudgeApi>(compiled, spec);
});

} // namespace

JudgeApi::JudgeApi(CompiledSheet *compiled_, ApiSpec const &spec) : SheetApi(compiled_, spec, "Judge.1")
{
  if (!sheet || !compiled) return;
  std::string prefix = apiInstance + ".";
  std::vector<std::pair<std::string, unsigned>> judged;
  for (unsigned cell = 0; cell < sheet->nCells && cell < sheet->cellName.size(); cell++) {
    // The getCell test below keeps only the cell that its name resolves to, so a repeated name
    // gives one slot.
    std::string const &name = sheet->cellName[cell];
    // A name that is the prefix alone has no suffix; its slot would name the API cell itself.
    if (name.size() <= prefix.size() || !startsWith(name, prefix) || sheet->getCell(name) != cell) continue;
    if (cell >= compiled->cellType.size() || !compiled->cellType[cell].isF()) continue;
    judged.emplace_back(name.substr(prefix.size()), cell);
  }
  // Sorting by suffix makes slots and version independent of cell order: suffixes b and a append
  // ",a,b".
  std::sort(judged.begin(), judged.end());
  for (auto const &[suffix, cell] : judged) {
    if (cell < compiled->judgedCells.size()) compiled->judgedCells[cell] = true;
    mkDynamic<float, ApiDirection::sensor>(suffix, "the sheet's own value, recorded");
    apiVersion += "," + suffix;
  }
}

JudgeApi::~JudgeApi() = default;
