#pragma once
// The links between cells and the name plates of include pages.
#include <cstdint>
#include <string>

struct Sheet;

// The name an include page goes by: the include as its page wrote it (else the file's own name).
std::string includePageName(Sheet const &sheet, uint32_t page);
