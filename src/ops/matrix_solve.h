#pragma once
// The least-squares solves, one decomposition per file (each instantiates a large part of Eigen, so
// the files build side by side); matrix_solve.cpp holds the operation's type rule and emitter.

struct CompiledSheet;
struct ValSuite;

// Appends the forward record of x = solve(A, b) by one decomposition (args: A, b; r: x).
void appendSolveJacobiSvd(CompiledSheet &cs, ValSuite const &r, ValSuite const *args);
void appendSolveBdcSvd(CompiledSheet &cs, ValSuite const &r, ValSuite const *args);
void appendSolveFullPivLu(CompiledSheet &cs, ValSuite const &r, ValSuite const *args);
void appendSolveHouseholderQr(CompiledSheet &cs, ValSuite const &r, ValSuite const *args);
void appendSolveCod(CompiledSheet &cs, ValSuite const &r, ValSuite const *args);
