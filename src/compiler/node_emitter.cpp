/*
 * Turns one formula node into emitted operations and a value, by calling the handler that the op
 * table holds for the node's type. A handler usually has its children emitted through evalArgs,
 * checks them against a signature with matchArgs and takes space with allocResult; each child gets
 * a NodeEmitter of its own, so the work recurses down the tree. All of them share one CellEmitter
 * and its compile state, where errors and record counts collect. Arguments are emitted once per
 * node, however many signatures are tried.
 */
#include "compiler/node_emitter.h"

#include <ostream>

#include "base/stack_depth.h"
#include "base/text.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/op_table.h"
#include "doc/sheet_doc.h"
#include "formula/ast_help.h"

template <>
std::string repr<TypeTag>(TypeTag const &t)
{
  return typeName(t);
}

NodeEmitter::NodeEmitter(CellEmitter &ce_, AstNode *node_, int depth_)
    : ce(ce_), st(ce_.st), node(node_), span(node_ ? node_->substr : FormulaSubstr{}), depth(depth_)
{
}

NodeEmitter::NodeEmitter(NodeEmitter &parent, AstNode *node_)
    : ce(parent.ce), st(parent.st), node(node_), span(node_ ? node_->substr : FormulaSubstr{}),
      depth(parent.depth + 1)
{
  // Once set, the flag holds for the whole subtree below a check.
  inCheck = parent.inCheck || (node_ && (node_->t == AstType::check || node_->t == AstType::checkat ||
                                         node_->t == AstType::checkbetween));
}

ValSuite NodeEmitter::emit()
{
  // A missing node is no error here: it gives an undefined type, which the caller has to handle.
  if (!node) return ValSuite{typeUndef, ValScope::pad, {0, 0, 0}, nullptr};
  uint32_t k = uint32_t(node->t);
  if (k >= nAstTypes) return ValSuite{typeUndef, ValScope::none, {0, 0, 0}, node};
  auto emitter = opTable.ops[k].emit;
  ValSuite ret = emitter ? (this->*emitter)() : setError(std::string("Unsupported operation ") + astTypeName(node->t));
  // Set whatever the handler returned, because fmtCalledAs finds an argument's type through this
  // link.
  ret.node = node;
  return ret;
}

// Emits a child under two limits, stack depth and records per cell. The count is tested before, so
// that siblings stop once it is passed, and after, to catch what the child itself added. Exactly
// maxCellRecords is still allowed.
ValSuite NodeEmitter::emitChild(AstNode *child)
{
  if (stackNearlyFull()) return ce.setError("Formula nested too deeply", child);
  auto tooMany = [this, child] {
    return ce.setError("Formula unrolls into more than " + std::to_string(maxCellRecords) + " operations", child);
  };
  if (ce.recordsEmitted() > maxCellRecords) return tooMany();
  NodeEmitter sub(*this, child);
  ValSuite v = sub.emit();
  if (ce.recordsEmitted() > maxCellRecords) return tooMany();
  return v;
}

// Emits a single chosen operand and marks the arguments as evaluated, so a later matchArgs sees
// this one and does not emit the node's children again.
void NodeEmitter::evalSpecial(AstNode *operand)
{
  args.push_back(emitChild(operand));
  argTypes.emplace_back(operand, args.back().type);
  argsEvaluated = true;
}

// Emits the children on the first call only; later calls return the same count, or 0 after a
// failure. For f(a, k=b) it returns 1, as keyword arguments go to kwargs.
size_t NodeEmitter::evalArgs()
{
  if (argsEvaluated) return evalFailed ? 0 : args.size();
  argsEvaluated = true;
  bool afterKw = false;
  for (int32_t i = 0; node && i < node->nch; i++) {
    AstNode *c = node->ch[i];
    if (c && c->t == AstType::kwarg && c->nch == 2) {
      AstNode *nm = c->ch[0];
      if (!nm || nm->t != AstType::name) {
        setError("Not a name", nm);
        evalFailed = true;
        return 0;
      }
      ValSuite v = emitChild(c->ch[1]);
      kwargs.push_back(KeywordArg{std::string_view(nm->data.s ? nm->data.s : ""), v});
      afterKw = true;
    }
    else {
      // So f(k=1, 2) is refused.
      if (afterKw) {
        setError("Regular args cannot follow keyword args", c);
        evalFailed = true;
        return 0;
      }
      args.push_back(emitChild(c));
      argTypes.emplace_back(c, args.back().type);
      afterKw = false;
    }
  }
  return args.size();
}

// Tells whether a conversion exists without emitting anything. A constant fits where a pad value
// is wanted, but not the reverse.
bool NodeEmitter::fits(TypeTag have, ValScope haveScope, TypeTag want, ValScope wantScope)
{
  if (wantScope == ValScope::constant && haveScope != ValScope::constant) return false;
  if (have.match(want)) return true;
  switch (want.kind()) {
    case TK_F: return have.isBool();
    case TK_CF: return have.isF();
    case TK_bool:
      // A check is only ever a run-time value: a constant one has no conversion.
      if (have.isCheck()) return haveScope == ValScope::pad;
      return have.isF() || have.isSymbolSet();
    default: return false;
  }
}

bool NodeEmitter::matchArgs(std::initializer_list<TypeTag> types, bool variadic, ValScope scope,
                            std::initializer_list<KeywordSig> keywords)
{
  return matchArgs(std::span<TypeTag const>(types.begin(), types.size()), variadic, scope,
                   std::span<KeywordSig const>(keywords.begin(), keywords.size()));
}

// Tests everything before converting anything, so a plain mismatch leaves the arguments as they
// were and the handler can try its next signature. A mismatch sets no error; that is left to the
// caller.
bool NodeEmitter::matchArgs(std::span<TypeTag const> types, bool variadic, ValScope scope,
                            std::span<KeywordSig const> keywords)
{
  evalArgs();
  if (evalFailed) return false;
  for (KeywordArg const &kw : kwargs) {
    bool found = false;
    for (KeywordSig const &k : keywords) {
      // Tested in pad scope, so both constants and run-time values pass. The keyword value is not
      // converted here.
      if (k.name == kw.name && fits(kw.value.type, kw.value.scope, k.type, ValScope::pad)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // For a variadic signature the listed types are a required prefix: with one type, three
  // arguments pass and none fails.
  if (variadic ? args.size() < types.size() : args.size() != types.size()) return false;
  for (size_t i = 0; i < args.size(); i++) {
    if (i < types.size()) {
      if (!fits(args[i].type, args[i].scope, types[i], scope)) return false;
    }
    else if (scope == ValScope::constant && args[i].scope != ValScope::constant) {
      return false;
    }
  }
  for (size_t i = 0; i < args.size(); i++) {
    // Extra variadic arguments keep their type and change at most their scope.
    TypeTag want = i < types.size() ? types[i] : args[i].type;
    ValSuite before = args[i];
    // fits has already accepted the argument, so a refusal here means the two disagree, hence the
    // internal error.
    if (!ce.convArg(want, scope, args[i])) {
      setInternalError("Can't convert " + typeName(before.type) + "." + scopeName(before.scope) + " to " +
                       typeName(want) + "." + scopeName(scope));
      return false;
    }
  }
  return true;
}

ValSuite NodeEmitter::allocResult(TypeTag t, ValScope scope)
{
  ValSuite r = ce.allocVal(t, scope);
  if (st.out.debugVals && !r.type.isUndef() && !r.type.isError() && span.end > span.begin && node) {
    ce.setDebugVal(node->t, span, r);
  }
  return r;
}

BoxedRef NodeEmitter::mkValue(TypeTag t)
{
  return st.mkValue(ce.cell, t);
}

// Adds the operation's help and the argument types to the message, except on bare names and cell
// references.
ValSuite NodeEmitter::setError(std::string const &msg, AstNode const *at)
{
  std::string text = msg;
  if (node && node->t != AstType::name && node->t != AstType::cellref) {
    std::ostringstream os;
    os << "\n" << AstHelp::help(node);
    fmtCalledAs(os);
    text += os.str();
  }
  text = withoutBlankLines(text);
  return ce.setError(text, at ? at : node);
}

ValSuite NodeEmitter::setInternalError(std::string const &msg, AstNode const *at)
{
  return setError("Internal compiler error: " + msg, at);
}

// With no message of its own, the text consists of the help and the call as made.
ValSuite NodeEmitter::setInvalidArgs(AstNode const *at)
{
  return setError("", at);
}

void NodeEmitter::fmtCalledAs(std::ostream &os)
{
  os << "\nCalled as " << AstHelp::getFuncName(node, ce.sheet) << "(";
  for (int32_t i = 0; node && i < node->nch; i++) {
    if (i) os << ", ";
    AstNode const *c = node->ch[i];
    // The type as evaluated: a conversion in place gives the argument another value, without its node.
    TypeTag const *found = nullptr;
    for (auto const &[n, t] : argTypes) {
      if (n && n == c) {
        found = &t;
        break;
      }
    }
    for (size_t k = 0; !found && k < args.size(); k++) {
      if (args[k].node && args[k].node == c) found = &args[k].type;
    }
    // An argument not yet evaluated shows as "?", and so does a keyword argument, which evalArgs
    // puts in neither list.
    if (found) os << typeName(*found);
    else os << "?";
  }
  os << ")\n";
}
