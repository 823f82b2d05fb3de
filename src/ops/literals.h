#pragma once
// Literals: formula, number, constant, string, symbol and keyword-argument nodes.
// Their type rules, emitters and usage texts are members of CellTypeAnalyzer, NodeEmitter and
// AstHelp, defined in literals.cpp; nothing else is exported.
