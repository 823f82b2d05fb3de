#pragma once
// The text form of every value kind.
#include <iosfwd>
#include <string>

#include "base/repr.h"
#include "formula/with_sheet.h"
#include "runtime/boxed.h"

struct CellVals;
struct SheetNames;

// Writes the value at `value` (of a kind whose type lives outside the value code) for a sheet.
using KindPrinter = void (*)(std::ostream &os, SheetNames const *sheet, TypeTag type, void const *value);

// Installs the printer of one kind (DrawOp, Check, SymbolSet, Beh, VideoFrame, Api); null removes it.
// Kinds without a printer print their type name.
void setKindPrinter(TypeKind kind, KindPrinter printer);

// The value printer: the text of the value a pointer designates, naming cells from the sheet.
std::ostream &operator<<(std::ostream &os, WithSheet<BoxedPtr> const &p);
// The value printer with an empty sheet.
std::ostream &operator<<(std::ostream &os, BoxedPtr const &p);

// The value printer's text.
template <>
std::string repr<WithSheet<BoxedPtr>>(WithSheet<BoxedPtr> const &p);
// The text of the value ref designates in vals, with the sheet vals was made for; no bounds check.
std::string repr(BoxedRef const &ref, CellVals const *vals);
