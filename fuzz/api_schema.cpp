// Stored API schemas (YAML) over arbitrary text: the conversion of a record stored under them and the
// comparison with the current schema never crash, read past the record or make a record of another size.
// Input: the schema text, then optionally a NUL and the stored record's bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "api/api_schema.h"
#include "probe_api.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static FuzzProbeSheet probe;
  static std::string const localText = getApiSchemaText(probe.compiled->apis);
  std::string_view in(reinterpret_cast<char const *>(data), size);
  size_t cut = in.find('\0');
  std::string text(in.substr(0, cut));
  std::string_view rec = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);

  SheetApi *api = probe.compiled->apis[0].get();
  ApiSchemaConv conv(api, text, "probe.0");
  bool fits = conv.fits(rec.size());
  Blob out = conv.run(reinterpret_cast<uint8_t const *>(rec.data()), rec.size());
  if (out.size != api->replayBufferSize) __builtin_trap();
  if (fits != (conv.shortRecords == 0)) __builtin_trap();
  (void)conv.report();

  // The same text as a whole API-list schema against the current one.
  std::ostringstream os;
  checkSchemaMatch(localText, text, os);
  checkSchemaMatch(text, text, os);
  dropWindowLines();
  return 0;
}
