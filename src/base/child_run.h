#pragma once
// Running a piece of this process's work in a forked child, for libraries that may crash or hang on
// input from outside: a crash or a hang then ends the child, not the program.
#include <chrono>
#include <functional>
#include <string>

struct ChildOutcome {
  enum Kind { Exited, Signalled, TimedOut, NotStarted } kind = NotStarted;
  int code = 0; // the exit code, the signal, or the errno of a failed fork

  bool ok() const { return kind == Exited && code == 0; }
  // "exit code 3", "signal 11 (Segmentation fault)", "no end within 5 s", "fork failed: ..."
  std::string describe() const;
};

// Forks, runs `body` in the child and ends the child with its result (125 when it throws), waiting
// at most `limit` before killing it. The child dies of a crash by the default action and writes no
// core file. The caller holds whatever locks the body's libraries need, as no other thread of the
// process is copied into the child; the body must not take a lock another thread may hold.
ChildOutcome runInChild(std::function<int()> const &body, std::chrono::milliseconds limit);
