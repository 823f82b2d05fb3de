#pragma once
// What changes a parameter: the arithmetic of the parameter commands, the wheel edit and the knob
// turns, the range limits, the knob bindings, the hot keys over a dial and the writes of search
// results; the actions built on these. The dial itself (widget, anchors, hit test, menu title,
// terrain maps) is view_dial.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "formula/formula_doc.h"
#include "render/g8_math.h"
#include "ui/input_keys.h"
#include "ui/pick_item.h"
#include "values/type_tag.h"

// Parameter ranges stay within these: a range grown or shrunk by the keys stops here, so that it
// stays finite and its literal reads back.
inline constexpr float maxParamRange = 1e6f;
inline constexpr float minParamRange = 1e-6f;

// The range after one step up (x 1.9, then up to 1, 2 or 5 times a power of ten) or down (/ 1.9,
// then down), within [minParamRange, maxParamRange]; a range that is not a positive finite number
// becomes 1.
float paramRangeUp(float range);
float paramRangeDown(float range);
// Every element to step times the integer nearest to element / step (halves away from zero),
// step = range / steps; unchanged for a step that is not a positive finite number.
Eigen::MatrixXf quantizeParamValue(Eigen::MatrixXf const &value, float range, float steps);
// The value after a Shift+wheel turn (x horizontal, y vertical) over the parameter's dial.
Eigen::MatrixXf paramWheelValue(Eigen::MatrixXf const &value, TypeTag type, ParamInterp interp, DistType dist, float range, vec2 turn);
// An F parameter's value after a knob turn of `detents`: moved by 2% of the range per detent, and
// 0 where it would cross zero.
float paramKnobValue(float value, float range, int32_t detents);
// A rows x cols Glorot-uniform value: sqrt(6 range / (rows + cols)) u, u from the low 23 bits of
// `rnd` as the mantissa of a float in [2, 4), minus 3.
Eigen::MatrixXf initParamValue(int64_t rows, int64_t cols, float range, std::function<int()> const &rnd);
// Binds the first free knob to the parameter, or frees the knob bound to it; nothing when all are taken.
void toggleParamAttachment(std::vector<PickItem> &knobs, uint32_t param);
// Frees every knob.
void clearParamAttachment(std::vector<PickItem> &knobs);

struct InputState;
struct KnobTurns;
struct LiveRunState;
struct ParamWriteRequest;
struct Sheet;
struct SheetData;
struct SheetModel;
struct Trace;

// Sets a parameter through the sheet's undoable parameter edit (a value that is not finite is refused
// with a red line) and, during a live run, sends the new values to the robot.
void cmdSetParam(SheetModel &m, SheetData &d, uint32_t param, Eigen::MatrixXf const &value);
// Every element to a multiple of range / steps, committed as cmdSetParam does.
void cmdQuantizeParam(SheetModel &m, SheetData &d, uint32_t param, float steps);
// A real matrix parameter's Glorot-uniform start, committed as cmdSetParam does; other kinds are
// left alone.
void cmdInitParam(SheetModel &m, SheetData &d, uint32_t param);
// During a live run, the current values of the cells holding the parameters, each cell once, to
// the robot.
void sendParamsToLive(SheetModel const &m, LiveRunState &live, std::vector<unsigned> const &params);
// The range one step up or down (paramRangeUp, paramRangeDown); not sent to a live run.
void cmdIncreaseParamRange(SheetModel &m, uint32_t param);
void cmdDecreaseParamRange(SheetModel &m, uint32_t param);
// The value a Shift+wheel turn over a live parameter's dial gives it; none when it stays the same.
std::optional<Eigen::MatrixXf> wheelParamValue(Sheet const &sheet, uint32_t param, float H, float V);
// The command of a parameter row (ParamZero, ParamOne, ParamQuantize10, ParamQuantize8,
// ParamRangeUp, ParamRangeDown, ParamInit) on the parameter.
void applyParamAction(SheetModel &m, SheetData &d, uint32_t param, ActionId id);
// A knob bound to a cell: every API edits the records on show from the cursor step on. During a
// live run these are the run's own records, which it goes on recording into and is kept with;
// otherwise the replay on show (the pure sheet: `shown`'s records) is edited in one edited copy,
// which takes every further turn.
void knobEditRecords(SheetModel &m, SheetData &d, Trace const *shown, std::vector<int32_t> const &deltas, int32_t cursor, bool shift);
// This frame's knob turns, pushed for after the views with what they were made over, and applied
// only to the sheet they were made in: a knob bound to a float parameter turns it (stopping at zero);
// a knob bound to a cell edits the records on show (knobEditRecords).
void ctlKnobTurns(SheetModel const &m, SheetData &d);
void applyKnobTurns(SheetModel &m, SheetData &d, KnobTurns const &turns);
// The label of the first knob bound to the parameter's dial or to the cell; none when no knob is
// bound or that knob has no label.
std::optional<std::string> getKnobNameByParam(InputState const &input, uint32_t param);
std::optional<std::string> getKnobNameByCell(InputState const &input, uint32_t cell);

// Writes the values as one undo step (the open step is closed first and after); refuses with a red
// log line, writing nothing, when the sheet changed since the search started or a parameter is gone.
bool applyParamWrite(Sheet &sheet, ParamWriteRequest const &w);
// Applies the parameter writes queued so far, oldest first; during a live run each written cell's
// values go to the robot.
void applyParamWrites(SheetModel &m, SheetData &d);
