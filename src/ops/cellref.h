#pragma once
// Cell references and hypothetical bindings: each step a reference copies the referenced cell's
// value of the same step into its own pad value; its gradient adds into the cell's gradient slot.
// The type rules, emitters and usage texts are members defined in cellref.cpp.
