#pragma once
// The links between cells and the name plates of include pages.
#include <cstdint>
#include <string>

#include "base/graph_colors.h"
#include "render/g8_math.h"

struct G8DrawList;
struct Sheet;
struct SheetData;
struct SheetModel;

// The name an include page goes by: the include as its page wrote it (else the file's own name).
std::string includePageName(Sheet const &sheet, uint32_t page);
// The links from each shown cell's references to the cells and parameters they name (bright for the
// edited, picked or rubber-banded cells, fading as the view tilts), and the first cycles in red.
void drawSheetLinks(SheetModel const &m, SheetData const &d, G8DrawList &list);
// One link, a hanging curve from `from` to `to`.
void drawLink(G8DrawList &list, vec3 from, Rgba fromColour, vec3 to, Rgba toColour, float thickness);
// The name plate of an include page at its origin.
void drawIncludePage(SheetModel const &m, SheetData const &d, G8DrawList &list, uint32_t page, vec3 origin);
