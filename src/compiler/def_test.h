#pragma once
// Built-in self-test records: a name and a sheet text whose cells assert with ~~~. Operation files
// register theirs from static initialisers; a test runner walks the list from `head`.

struct DefTestInstance {
  // "op at file:line".
  char const *name;
  // One "cell = formula" line per cell, after a leading line break.
  char const *text;
  // The record that headed the list before this one.
  DefTestInstance *next;

  // Links the record in at the head of the list.
  DefTestInstance(char const *name, char const *text) : name(name), text(text), next(head) { head = this; }
  DefTestInstance(DefTestInstance const &) = delete;
  DefTestInstance &operator=(DefTestInstance const &) = delete;

  // The most recently registered record; null before the first. Constant-initialised, so it is null
  // before any static initialiser runs.
  static inline DefTestInstance *head = nullptr;
};
