#pragma once
// The names the cell commands give (renamed and pasted cells), and the replay switch.
#include <memory>
#include <string>

struct DocState;
struct RerunResult;
struct Sheet;

// The name a renamed cell gets: `base` when no cell has it and it is not reserved, else the first
// free one of base.1, base.2, ...
std::string uniqueCellName(Sheet const &sheet, std::string const &base);
// The name a pasted cell gets: `name` when no cell has it, else the first free one of name1,
// name2, ... name1001; empty when all are taken.
std::string pasteCellName(Sheet const &sheet, std::string const &name);
// Switches a replay on or off for the document's runs, as an undoable edit of the sheet.
void setRerunEnabled(DocState &doc, std::shared_ptr<RerunResult> const &rerun, bool on);
