#pragma once
// The live run: a robot-link client started from the window, the growing replay re-simulated every
// frame while the robot runs, the keyboard forwarded to it, and the run kept as a replay at the end.
#include <functional>
#include <memory>

struct LiveRunState;
struct SheetData;
struct SheetModel;
struct Trace;

// Asks the robot to end a running run (the host's answer ends it as done, and the run is kept); a
// client whose run has not started yet is closed and dropped.
void requestLiveStop(LiveRunState &live);
// Starts a run on the robot host of the sheet's latest compiled sheet, or asks the run there is to
// stop (requestLiveStop); a red line when the sheet has no host.
void startLive(LiveRunState &live, SheetModel const &m);
// The frame's part while a client exists (true; the view keeps the live trace): while the robot runs
// and no re-simulation is in flight, one of the replay so far is started. `owner` is kept alive
// until `done` has run with the finished trace, on the main thread between frames.
bool calcLive(LiveRunState &live, SheetModel const &m, std::weak_ptr<void> owner, std::function<void(std::shared_ptr<Trace>)> done);
// A finished live re-simulation: it is the trace on show, its steps the visible range, its last the
// cursor; the next re-simulation may start.
void onLiveSimDone(SheetModel &m, SheetData &d, std::shared_ptr<Trace> trace);
// Stores the live run's replay (cut short: marked so); false when there was nothing to keep.
bool keepLiveReplay(LiveRunState const &live, SheetModel &m, bool cutShort);
// After the frame: the toggle request (leaving the mode, selection and editor), the keyboard to the
// robot, and the end of the run (done: blobs fetched and the replay kept; failed: kept as cut short;
// Escape: requestLiveStop).
void execLivePost(SheetModel &m, SheetData &d);
