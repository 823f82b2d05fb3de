#pragma once
// The least-squares solves, one decomposition per file (each instantiates a large part of Eigen, so
// the files build side by side); matrix_solve.cpp holds the operation's type rule and emitter.

struct CompileState;
struct ValSuite;

// Appends the forward record of x = solve(A, b) by one decomposition (args: A, b; r: x).
void appendSolveJacobiSvd(CompileState &st, ValSuite const &r, ValSuite const *args);
void appendSolveBdcSvd(CompileState &st, ValSuite const &r, ValSuite const *args);
void appendSolveFullPivLu(CompileState &st, ValSuite const &r, ValSuite const *args);
void appendSolveHouseholderQr(CompileState &st, ValSuite const &r, ValSuite const *args);
void appendSolveCod(CompileState &st, ValSuite const &r, ValSuite const *args);
