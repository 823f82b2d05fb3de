#pragma once
// A device API of every slot kind a stored schema can name, on a bare compiled sheet, for the
// targets that read stored records.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "api/api.h"
#include "api/api_ref.h"
#include "compiler/compiled_sheet.h"
#include "runtime/assoc.h"
#include "values/value_layouts.h"
#include "support.h"
#include "sheet/sheet.h"

struct FuzzProbeApi : SheetApi {
  ApiRef<float, ApiDirection::sensor> a{this, "a"};
  ApiRef<float, ApiDirection::actuator> f{this, "f"};
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> v{this, "v"};
  ApiRef<Eigen::Matrix4f, ApiDirection::monitor> m{this, "m"};
  ApiRef<DrawOpHandle, ApiDirection::actuator> d{this, "d"};

  FuzzProbeApi(CompiledSheet *cs, std::string const &instance)
      : SheetApi(cs, ApiSpec{"probe", instance, nullptr, BoxedRef::none}, "probe.1")
  {
    recordsLive = true;
  }
};

// A sheet with a compiled form holding two probe APIs, "pad" and "cam".
struct FuzzProbeSheet {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet> compiled = std::make_shared<CompiledSheet>();

  FuzzProbeSheet()
  {
    compiled->sheet = sheet.get();
    sheet->compiled = compiled;
    for (char const *name : {"pad", "cam"}) {
      compiled->apiDirByCell.assign(sheet->nCells, 0);
      compiled->apis.push_back(std::make_shared<FuzzProbeApi>(compiled.get(), name));
    }
  }
};

// An option list of text values (their text kept for the life of the process).
inline std::shared_ptr<AssocValue> fuzzTextOptions(std::vector<std::pair<std::string, std::string>> const &kv)
{
  static std::deque<std::string> texts;
  static std::deque<StrView> views;
  std::shared_ptr<AssocValue> list;
  for (auto const &[key, value] : kv) {
    texts.push_back(value);
    views.push_back(StrView{texts.back().data(), texts.back().size()});
    list = mkAssoc(list, key, BoxedPtr{typeString, &views.back()});
  }
  return list;
}
