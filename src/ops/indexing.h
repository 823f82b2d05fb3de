#pragma once
// Time indexing, value[-dt] and value[relative time], and the argument helper it shares.

struct AstNode;
struct NodeEmitter;

// Compiles n with a child emitter and appends its value to ne's arguments, marking them evaluated,
// so that a following matchArgs matches exactly the arguments gathered so far.
void evalSpecialArg(NodeEmitter &ne, AstNode *n);
