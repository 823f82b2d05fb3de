#pragma once
// A hand-laid sheet for device API tests: value slots for named cells, the compiled tables the APIs
// write, option lists, and reading floats from an API's live record.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/api.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/value_fixture.h"
#include "values/value_layouts.h"

// A sheet with value slots for named cells and the compiled tables the APIs write.
struct DeviceSheet : ValueFixture {
  Arena a;

  BoxedRef cell(std::string const &name, TypeTag t)
  {
    BoxedRef r = add(name, t);
    sizeTables();
    compiled->cellType[r.cell] = t;
    return r;
  }
  void sizeTables()
  {
    compiled->apiDirByCell.resize(sheet->nCells, 0);
    compiled->isTimeInvariant.resize(sheet->nCells, true);
    compiled->cellType.resize(sheet->nCells, TypeTag{});
  }
  std::shared_ptr<SheetApi> mk(std::string const &kind, std::string const &instance,
                               std::shared_ptr<AssocValue> options = nullptr)
  {
    sizeTables();
    ApiSpec spec{kind, instance, std::move(options), sheet->getCell(instance)};
    auto api = ApiRegister::mk(compiled.get(), spec);
    if (api) api->bindApi();
    return api;
  }
  std::shared_ptr<AssocValue> text(std::string const &key, std::string_view value,
                                   std::shared_ptr<AssocValue> next = nullptr)
  {
    std::string_view copy = a.strdupview(value);
    auto *p = a.mk<StrView>(StrView{copy.data(), copy.size()});
    return mkAssoc(std::move(next), key, BoxedPtr{typeString, p});
  }
  std::shared_ptr<AssocValue> number(std::string const &key, float value, std::shared_ptr<AssocValue> next = nullptr)
  {
    auto *p = a.mk<float>(value);
    return mkAssoc(std::move(next), key, BoxedPtr{typeF, p});
  }
};

inline float liveF(SheetApi const &api, GenericApiRef const &slot)
{
  float x;
  memcpy(&x, api.liveRecord.data + slot.replayOfs, 4);
  return x;
}
