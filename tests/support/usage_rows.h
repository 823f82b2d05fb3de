#pragma once
// Checks an operation's usage text against its signature rows, both ways: every row is one of the
// forms the text lists, and every form the text lists is taken by a row.
//
// A usage line is "name(arg, ...)" or an operator form ("T + T", "- F|CF"); an argument is
// "name ∊ types" or bare types; types are alternatives joined by '|', where a bare digit continues
// the previous word ("vec2|3|4"); "[x,y,z,w]" is a vector of that many elements. Words: T (any type),
// F, CF, bool, string, vec, mat, cvec, cmat (any size; vecN, matN alike), vec2..vec4, mat2..mat4, and
// "same" (the previous argument's type). An argument "name=number" is an optional F; words after a
// call form's closing parenthesis are a remark.
#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"

namespace usagecheck {

// One alternative of a usage argument: the types it names, and a few concrete types that stand for it.
struct Alt {
  std::string word;
  std::function<bool(TypeTag)> names;
  std::vector<TypeTag> samples;
  // "same": the previous argument's type.
  bool same = false;
  // An argument with a default, which the form may leave out.
  bool optional = false;
};

inline bool isVecShape(TypeTag t)
{
  return t.rows() == 0 || t.cols() == 1;
}

// The alternative a word names; nothing for a word that is not a type.
inline std::optional<Alt> altOf(std::string const &w)
{
  auto any = [](TypeTag) { return true; };
  if (w == "T") return Alt{w, any, {}};
  if (w == "same") return Alt{w, any, {}, true};
  if (w == "F") return Alt{w, [](TypeTag t) { return t.isF(); }, {typeF}};
  if (w == "CF") return Alt{w, [](TypeTag t) { return t.isCF(); }, {typeCF}};
  if (w == "bool") return Alt{w, [](TypeTag t) { return t.isBool(); }, {typeBool}};
  if (w == "string") return Alt{w, [](TypeTag t) { return t.isString(); }, {typeString}};
  if (w == "vec" || w == "vecN")
    return Alt{w, [](TypeTag t) { return t.isMat() && isVecShape(t); }, {typeVec3, typeVec(5)}};
  if (w == "mat" || w == "matN") return Alt{w, [](TypeTag t) { return t.isMat(); }, {typeMat3, typeMat(2, 3)}};
  if (w == "cvec" || w == "cvecN")
    return Alt{w, [](TypeTag t) { return t.isCMat() && isVecShape(t); }, {typeCVec(3)}};
  if (w == "cmat" || w == "cmatN") return Alt{w, [](TypeTag t) { return t.isCMat(); }, {typeCMat(2, 2), typeCMat(2, 3)}};
  for (char const *k : {"vec", "mat"}) {
    std::string p = k;
    if (w.size() == p.size() + 1 && w.compare(0, p.size(), p) == 0 && w.back() >= '2' && w.back() <= '4') {
      uint32_t n = uint32_t(w.back() - '0');
      TypeTag c = p == "vec" ? typeVec(n) : typeMat(n, n);
      return Alt{w, [c](TypeTag t) { return t == c; }, {c}};
    }
  }
  if (w.size() > 2 && w.front() == '[' && w.back() == ']') {
    uint32_t n = 1;
    for (char ch : w) n += ch == ',';
    TypeTag c = typeVec(n);
    return Alt{w, [c](TypeTag t) { return t == c; }, {c}};
  }
  return std::nullopt;
}

// The alternatives of one argument's types ("F|CF|vec2|3"); nothing when a word is not a type.
inline std::optional<std::vector<Alt>> altsOf(std::string text)
{
  if (auto at = text.find("\u220a"); at != std::string::npos) text = text.substr(at + 3);
  else if (auto eq = text.find('='); eq != std::string::npos) {
    // name=default: an optional F when the default is a number.
    std::string def = text.substr(eq + 1);
    char *end = nullptr;
    std::strtod(def.c_str(), &end);
    if (def.empty() || *end != '\0') return std::nullopt;
    Alt a = *altOf("F");
    a.optional = true;
    return std::vector<Alt>{a};
  }
  std::vector<Alt> alts;
  std::string prev;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, '|')) {
    size_t b = part.find_first_not_of(' '), e = part.find_last_not_of(' ');
    if (b == std::string::npos) return std::nullopt;
    part = part.substr(b, e - b + 1);
    if (part.size() == 1 && std::isdigit(uint8_t(part[0])) && !prev.empty()) part = prev.substr(0, prev.size() - 1) + part;
    auto a = altOf(part);
    if (!a) return std::nullopt;
    alts.push_back(*a);
    prev = part;
  }
  if (alts.empty()) return std::nullopt;
  return alts;
}

// The arguments of one usage line, a list of alternatives each.
inline std::vector<std::vector<Alt>> formOf(std::string line)
{
  if (auto c = line.find(" -- "); c != std::string::npos) line = line.substr(0, c);
  std::vector<std::vector<Alt>> args;
  auto open = line.find('(');
  // The parenthesis closing a call form's first one; what follows it in "name(...) remark" is a remark.
  size_t close = std::string::npos;
  if (open != std::string::npos && line.substr(0, open).find(' ') == std::string::npos) {
    int d = 0;
    for (size_t i = open; i < line.size() && close == std::string::npos; i++) {
      d += line[i] == '(' ? 1 : line[i] == ')' ? -1 : 0;
      if (d == 0) close = i;
    }
  }
  if (open != std::string::npos && (line.back() == ')' || close != std::string::npos)) {
    if (close == std::string::npos) close = line.size() - 1;
    std::string inner = line.substr(open + 1, close - open - 1);
    int depth = 0;
    std::string cur;
    auto flush = [&] {
      if (cur.find_first_not_of(' ') == std::string::npos) return;
      // An argument that names no type leaves the form one short, so no row matches it.
      if (auto a = altsOf(cur)) args.push_back(*a);
      cur.clear();
    };
    for (char ch : inner) {
      depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
      if (ch == ',' && depth == 0) flush();
      else cur += ch;
    }
    flush();
    return args;
  }
  std::istringstream in(line);
  std::string tok;
  while (in >> tok)
    if (auto a = altsOf(tok)) args.push_back(*a);
  return args;
}

// The forms of a usage text: its lines after "Usage:".
inline std::vector<std::vector<std::vector<Alt>>> formsOf(std::string const &usage)
{
  std::vector<std::vector<std::vector<Alt>>> forms;
  std::istringstream in(usage);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Usage:", 0) == 0 || line.find_first_not_of(' ') == std::string::npos) continue;
    auto form = formOf(line.substr(line.find_first_not_of(' ')));
    forms.push_back(form);
    // The same form without its trailing optional arguments.
    while (!form.empty() && form.back().size() == 1 && form.back()[0].optional) {
      form.pop_back();
      forms.push_back(form);
    }
  }
  return forms;
}

// True when every value a row's wanted type takes is named by the alternative, counting the
// conversions the emitter makes (bool to F, F to CF).
inline bool covers(Alt const &alt, TypeTag want)
{
  if (alt.samples.empty()) return true;
  if (want.isMat() && want.rows() == 0) return alt.word == "mat" || alt.word == "matN";
  if (want.isCMat() && want.rows() == 0) return alt.word == "cmat" || alt.word == "cmatN";
  if (alt.names(want)) return true;
  for (TypeTag s : alt.samples)
    if (NodeEmitter::fits(want, ValScope::pad, s, ValScope::pad)) return true;
  return false;
}

// Where the usage text and the rows differ, one line each: a row that is not a form of the text, a
// concrete form of the text that no row takes.
inline std::vector<std::string> usageDrift(std::string const &what, std::string const &usage,
                                           std::span<SigRow const> rows)
{
  std::vector<std::string> drift;
  auto forms = formsOf(usage);
  if (forms.empty()) drift.push_back(what + ": no forms in \"" + usage + "\"");
  for (size_t i = 0; i < rows.size(); i++) {
    bool found = false;
    for (auto const &form : forms) {
      if (form.size() != rows[i].nTypes) continue;
      bool all = true;
      for (size_t k = 0; k < form.size() && all; k++) {
        bool any = false;
        for (Alt const &alt : form[k])
          any = any || (alt.same ? k > 0 && rows[i].types[k] == rows[i].types[k - 1] : covers(alt, rows[i].types[k]));
        all = any;
      }
      found = found || all;
    }
    std::string types;
    for (uint32_t k = 0; k < rows[i].nTypes; k++) types += (k ? ", " : "") + typeName(rows[i].types[k]);
    if (!found) drift.push_back(what + ": row " + std::to_string(i + 1) + " (" + types + ") is not in the usage text");
  }
  for (auto const &form : forms) {
    // Every combination of the form's samples; a form with T arguments is taken as it stands.
    std::vector<std::vector<TypeTag>> combos{{}};
    bool anyT = false;
    for (auto const &arg : form) {
      std::vector<std::vector<TypeTag>> next;
      for (Alt const &alt : arg) {
        if (alt.same) {
          for (auto c : combos) {
            if (!c.empty()) c.push_back(c.back());
            next.push_back(c);
          }
          continue;
        }
        anyT = anyT || alt.samples.empty();
        for (TypeTag s : alt.samples)
          for (auto c : combos) {
            c.push_back(s);
            next.push_back(c);
          }
      }
      combos = next;
    }
    if (anyT) continue;
    for (auto const &c : combos) {
      std::string types;
      for (size_t k = 0; k < c.size(); k++) types += (k ? ", " : "") + typeName(c[k]);
      if (sigTableType(rows, c).isError()) drift.push_back(what + ": the usage form (" + types + ") has no row");
    }
  }
  return drift;
}

} // namespace usagecheck
