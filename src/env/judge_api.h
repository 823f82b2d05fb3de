#pragma once
// Records a set of the sheet's own float cells, chosen by name, as sensor values.
#include "api/api_ref.h"

// One float sensor slot per F cell named "<instance>.<suffix>", in suffix order.
struct JudgeApi : SheetApi {
  // The judge of one API cell; its version lists the judged suffixes.
  JudgeApi(CompiledSheet *compiled, ApiSpec const &spec);
  // Releases the API.
  ~JudgeApi() override;
};
