/*
 * Turns a node kind, or a kind's printed name, into its usage text, and turns a node into the
 * short name shown for it. The usage lookups all end in helpByType, which reads opUsageTexts by
 * kind number, and help puts "?" where that gives nothing. The element-wise operations' usage
 * functions are generated here from their rows in ast_types.def. getFuncName takes no part in
 * that: it switches on the kind and reads the member of the data word that belongs to it.
 */
#include "formula/ast_help.h"

#include "base/log.h"
#include "base/text.h"

namespace {

// typeName of the node's type, then the suffix.
std::string typedName(AstNode const *node, char const *suffix)
{
  // Reads data.tt, so a caller must pass a node whose data word holds a type.
  return typeName(node->data.tt) + suffix;
}

} // namespace

// The element-wise operations' texts are their rows' own.
#define AST_TYPE(id, name, num)
// AST_TYPE expands to nothing above, so a row of another kind defines no function here.
#define AST_ELEM_OP(name, num, family, rule, minArgs, maxArgs, usage)                                    \
  std::string AstHelp::help_##name(AstNode *)                                                            \
  {                                                                                                      \
    return usage;                                                                                        \
  }
#include "formula/ast_types.def"

std::string AstHelp::notYetSupported(AstType t)
{
  return std::string("Usage:\n  ") + astTypeName(t) + " -- not yet supported";
}

std::optional<std::string> AstHelp::helpByName(std::string_view name)
{
  for (uint32_t i = 0; i < nAstTypes; i++) {
    // No node exists when only a name is known, so the usage function gets null.
    if (name == astTypeName(AstType(i))) return help(AstType(i), nullptr);
  }
  return std::nullopt;
}

std::optional<std::string> AstHelp::helpByType(AstType t, AstNode *node)
{
  // This bound must be tested before the table is indexed.
  if (uint32_t(t) >= nAstTypes) return std::nullopt;
  UsageTextFn fn = opUsageTexts[uint32_t(t)];
  // An empty slot is still a valid kind, so it gets a text and not nullopt.
  if (!fn) return notYetSupported(t);
  return fn(node);
}

std::string AstHelp::help(AstType t, AstNode *node)
{
  auto h = helpByType(t, node);
  return h ? *h : "?";
}

std::string AstHelp::help(AstType t)
{
  return help(t, nullptr);
}

std::string AstHelp::help(AstNode *node)
{
  return help(node->t, node);
}

std::string AstHelp::getFuncName(AstNode const *node, SheetNames const *sheet)
{
  if (!node) return "?";
  switch (node->t) {
    case AstType::number:
      // Six decimals are printed: 0.5 shows as 0.500000.
      return stringprintf("%f", double(node->data.f));
    case AstType::name:
      return node->data.s ? node->data.s : "";
    case AstType::color: {
      // The node keeps the text as written, "#" included.
      char const *s = node->data.s ? node->data.s : "";
      // Both ff0000 and #ff0000 show as #ff0000.
      return s[0] == '#' ? std::string(s) : std::string("#") + s;
    }
    case AstType::string:
      return cppEscape(node->data.s ? node->data.s : "");
    case AstType::symbol:
      // Index 0 is nil and needs no sheet; another index without a known name shows as its number,
      // such as symbol(7).
      if (node->data.i == 0) return "'nil";
      if (std::string const *name = sheet ? sheet->findSymbolName(node->data.i) : nullptr) return "'" + *name;
      return "symbol(" + std::to_string(node->data.i) + ")";
    case AstType::typecast:
      return typeName(node->data.tt);
    case AstType::cellref:
      // 0xffffffff stands for no cell, so it is not looked up and falls to the numbered form
      // below.
      if (std::string const *name = sheet && node->data.i != 0xffffffffu ? sheet->findCellName(node->data.i) : nullptr) {
        return *name;
      }
      return "cell(" + std::to_string(node->data.i) + ")";
    case AstType::paramref:
      return "param@" + std::to_string(node->data.i);
    case AstType::reshape: return typedName(node, ".reshape");
    case AstType::randomNormal: return typedName(node, ".randomNormal");
    case AstType::onnx: return typedName(node, ".onnx");
    case AstType::hdf5: return typedName(node, ".hdf5");
    case AstType::fourierbasis: return typedName(node, ".fourierbasis");
    case AstType::polybasis: return typedName(node, ".polybasis");
    case AstType::chebbasis: return typedName(node, ".chebbasis");
    case AstType::leftcols: return typedName(node, ".leftcols");
    case AstType::rightcols: return typedName(node, ".rightcols");
    case AstType::toprows: return typedName(node, ".toprows");
    case AstType::botrows: return typedName(node, ".botrows");
    case AstType::linspacedMat: return typedName(node, ".linspaced");
    case AstType::onesMat: return typedName(node, ".ones");
    case AstType::zeroMat: return typedName(node, ".zero");
    case AstType::constantMat: return typedName(node, ".constant");
    case AstType::identityMat: return typedName(node, ".identity");
    case AstType::unitMat: return typedName(node, ".unit");
    case AstType::npyfileMat: return typedName(node, ".npyfile");
    case AstType::paramMat: return typedName(node, ".param");
    default: {
      char const *n = astTypeName(node->t);
      return n ? n : "?";
    }
  }
}
