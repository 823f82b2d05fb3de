#pragma once
// Value types: a 32-bit word holding a kind and, for matrix kinds, rows and columns.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The kind field of a TypeTag (bits 0-3).
enum TypeKind : uint32_t {
  TK_undef = 0,
  TK_error = 1,
  TK_F = 2,
  TK_CF = 3,
  TK_bool = 4,
  TK_mat = 5,
  TK_cmat = 6,
  TK_string = 7,
  TK_smat = 8,
  TK_DrawOp = 9,
  TK_Check = 10,
  TK_SymbolSet = 11,
  TK_Beh = 12,
  TK_VideoFrame = 13,
  TK_Assoc = 14,
  TK_Api = 15,
};

// What a value is and how large: kind in bits 0-3, rows in bits 4-17, cols in bits 18-30.
// Bit 31 is carried along but ignored by comparison, matching, naming and hashing.
struct TypeTag {
  static constexpr uint32_t kindMask = 0xf;
  static constexpr uint32_t rowsShift = 4;
  static constexpr uint32_t rowsMask = 0x3fff;
  static constexpr uint32_t colsShift = 18;
  static constexpr uint32_t colsMask = 0x1fff;
  static constexpr uint32_t typeBits = 0x7fffffff;
  // Largest rows and cols a type can hold.
  static constexpr uint32_t maxRows = rowsMask;
  static constexpr uint32_t maxCols = colsMask;

  uint32_t bits = 0;

  // The undef type.
  constexpr TypeTag() = default;
  // A type of `kind`; rows and cols are kept modulo their field widths (see sizeFits).
  constexpr TypeTag(TypeKind kind, uint32_t rows = 0, uint32_t cols = 0)
      : bits((uint32_t(kind) & kindMask) | ((rows & rowsMask) << rowsShift) | ((cols & colsMask) << colsShift))
  {
  }
  // A type from its raw word, bit 31 included.
  static constexpr TypeTag fromBits(uint32_t bits)
  {
    TypeTag t;
    t.bits = bits;
    return t;
  }
  // True when rows and cols fit the fields without truncation.
  static constexpr bool sizeFits(uint64_t rows, uint64_t cols) { return rows <= maxRows && cols <= maxCols; }

  // The kind field.
  constexpr TypeKind kind() const { return TypeKind(bits & kindMask); }
  // The rows field; 0 means unsized.
  constexpr uint32_t rows() const { return (bits >> rowsShift) & rowsMask; }
  // The cols field; 0 means unsized.
  constexpr uint32_t cols() const { return (bits >> colsShift) & colsMask; }
  // Number of elements of a matrix kind (rows x cols).
  constexpr uint32_t nElem() const { return rows() * cols(); }
  // This type with rows and cols replaced.
  constexpr TypeTag withSize(uint32_t r, uint32_t c) const { return TypeTag(kind(), r, c); }

  constexpr bool isUndef() const { return kind() == TK_undef; }
  constexpr bool isError() const { return kind() == TK_error; }
  constexpr bool isF() const { return kind() == TK_F; }
  constexpr bool isCF() const { return kind() == TK_CF; }
  constexpr bool isBool() const { return kind() == TK_bool; }
  // Real vector or matrix (kind 5).
  constexpr bool isMat() const { return kind() == TK_mat; }
  // Real column vector: kind 5 with one column.
  constexpr bool isVec() const { return kind() == TK_mat && cols() == 1; }
  // Complex vector or matrix (kind 6).
  constexpr bool isCMat() const { return kind() == TK_cmat; }
  // Complex column vector.
  constexpr bool isCVec() const { return kind() == TK_cmat && cols() == 1; }
  constexpr bool isString() const { return kind() == TK_string; }
  // String vector or matrix (kind 8).
  constexpr bool isSMat() const { return kind() == TK_smat; }
  // String column vector.
  constexpr bool isSVec() const { return kind() == TK_smat && cols() == 1; }
  constexpr bool isDrawOp() const { return kind() == TK_DrawOp; }
  constexpr bool isCheck() const { return kind() == TK_Check; }
  constexpr bool isSymbolSet() const { return kind() == TK_SymbolSet; }
  constexpr bool isBeh() const { return kind() == TK_Beh; }
  constexpr bool isVideoFrame() const { return kind() == TK_VideoFrame; }
  constexpr bool isAssoc() const { return kind() == TK_Assoc; }
  constexpr bool isApi() const { return kind() == TK_Api; }
  // Kinds 5, 6 and 8, whose rows and cols matter.
  constexpr bool isSizedKind() const { return kind() == TK_mat || kind() == TK_cmat || kind() == TK_smat; }
  // False only for a matrix kind with rows or cols 0.
  constexpr bool isComplete() const { return !isSizedKind() || (rows() != 0 && cols() != 0); }

  // Same kind, and same rows/cols wherever the pattern's are non-zero.
  constexpr bool match(TypeTag pattern) const
  {
    return kind() == pattern.kind() && (pattern.rows() == 0 || rows() == pattern.rows()) &&
           (pattern.cols() == 0 || cols() == pattern.cols());
  }

  // Equal kind, rows and cols.
  constexpr bool operator==(TypeTag const &o) const { return (bits & typeBits) == (o.bits & typeBits); }
  // Ordered by kind, then rows, then cols.
  constexpr std::strong_ordering operator<=>(TypeTag const &o) const
  {
    if (auto c = kind() <=> o.kind(); c != 0) return c;
    if (auto c = rows() <=> o.rows(); c != 0) return c;
    return cols() <=> o.cols();
  }
};

static_assert(sizeof(TypeTag) == 4);

inline constexpr TypeTag typeUndef{TK_undef};
inline constexpr TypeTag typeError{TK_error};
inline constexpr TypeTag typeF{TK_F};
inline constexpr TypeTag typeCF{TK_CF};
inline constexpr TypeTag typeBool{TK_bool};
inline constexpr TypeTag typeString{TK_string};
inline constexpr TypeTag typeDrawOp{TK_DrawOp};
inline constexpr TypeTag typeCheck{TK_Check};
inline constexpr TypeTag typeSymbolSet{TK_SymbolSet};
inline constexpr TypeTag typeBeh{TK_Beh};
inline constexpr TypeTag typeVideoFrame{TK_VideoFrame};
inline constexpr TypeTag typeAssoc{TK_Assoc};
inline constexpr TypeTag typeApi{TK_Api};
// The patterns "vec" (any real column vector) and "mat" (any real vector or matrix).
inline constexpr TypeTag typeAnyVec{TK_mat, 0, 1};
inline constexpr TypeTag typeAnyMat{TK_mat, 0, 0};
inline constexpr TypeTag typeAnyCVec{TK_cmat, 0, 1};
inline constexpr TypeTag typeAnyCMat{TK_cmat, 0, 0};
inline constexpr TypeTag typeAnySVec{TK_smat, 0, 1};
inline constexpr TypeTag typeAnySMat{TK_smat, 0, 0};

// A real column vector of n rows.
constexpr TypeTag typeVec(uint32_t n) { return TypeTag(TK_mat, n, 1); }
// A real matrix of rows x cols.
constexpr TypeTag typeMat(uint32_t rows, uint32_t cols) { return TypeTag(TK_mat, rows, cols); }
// A complex column vector of n rows.
constexpr TypeTag typeCVec(uint32_t n) { return TypeTag(TK_cmat, n, 1); }
// A complex matrix of rows x cols.
constexpr TypeTag typeCMat(uint32_t rows, uint32_t cols) { return TypeTag(TK_cmat, rows, cols); }
// A string column vector of n rows.
constexpr TypeTag typeSVec(uint32_t n) { return TypeTag(TK_smat, n, 1); }
// A string matrix of rows x cols.
constexpr TypeTag typeSMat(uint32_t rows, uint32_t cols) { return TypeTag(TK_smat, rows, cols); }

inline constexpr TypeTag typeVec2 = typeVec(2);
inline constexpr TypeTag typeVec3 = typeVec(3);
inline constexpr TypeTag typeVec4 = typeVec(4);
inline constexpr TypeTag typeMat2 = typeMat(2, 2);
inline constexpr TypeTag typeMat3 = typeMat(3, 3);
inline constexpr TypeTag typeMat4 = typeMat(4, 4);

// The display name of a type ("F", "vec3", "mat3x2", "cvec", "Checkp", ...).
std::string typeName(TypeTag t);
// The layout version written into API schemas; 0 for every type.
int typeVersion(TypeTag t);
// The type named by `s`; the error type for any name it does not know.
TypeTag typeByName(std::string_view s);

// A size read from the start of a text, and the text after it.
struct ParsedSize {
  uint32_t n;
  std::string_view rest;
};
// A matrix size read from the start of a text, and the text after it.
struct ParsedSize2 {
  uint32_t rows;
  uint32_t cols;
  std::string_view rest;
};
// Leading decimal digits as a size from 1 to 16382; nothing when missing or out of range.
std::optional<ParsedSize> parseSize(std::string_view s);
// "N" (square, 1 to 8190) or "RxC" (rows 1 to 16382, cols 1 to 8190) at the start of a text.
std::optional<ParsedSize2> parseSize2(std::string_view s);

// Writes the type's name.
std::ostream &operator<<(std::ostream &os, TypeTag t);

// Hash of kind, rows and cols (bit 31 ignored).
size_t typeTagHash(TypeTag t);

template <>
struct std::hash<TypeTag> {
  size_t operator()(TypeTag t) const { return typeTagHash(t); }
};
