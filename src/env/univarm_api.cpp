/*
 * Runs a six-joint arm through up to four network clients: a dashboard, a monitor that streams
 * state in and targets out, a control link given the servo script, and an optional gripper.
 * startLive creates just the dashboard, whose first callback runs startSession to make the others,
 * so their pointers can be null and the hooks test them. Client callbacks write received values
 * straight into the live record, while rxSensors looks at connection states. Packet fields have no
 * names, so the lists in setupMon, the code that reads and writes packets, and the script's
 * register numbers must keep one order.
 */
#include "env/univarm_api.h"

#include "base/log.h"
#include "env/ur_control.h"
#include "env/ur_dashboard.h"
#include "env/ur_gripper.h"
#include "env/ur_monitor.h"
#include "runtime/assoc.h"

namespace {

ApiRegister regUnivarm("univarm", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<UnivarmApi>(compiled, spec);
});

char const *const jointNames[6] = {"base", "shoulder", "elbow", "wrist1", "wrist2", "wrist3"};
char const *const axisNames[6] = {"x", "y", "z", "rx", "ry", "rz"};

// Writes a slot's value at its byte offset in the live record. A missing record, a negative offset
// or a slot that would run past the end is skipped: in a 100-byte record, offset 96 is the last
// that fits.
void storeF(Blob &live, GenericApiRef const *slot, float v)
{
  if (live.data && slot->replayOfs >= 0 && uint64_t(slot->replayOfs) + 4 <= live.size) {
    // memcpy places no alignment demand on the offset.
    memcpy(live.data + slot->replayOfs, &v, 4);
  }
}

} // namespace

UnivarmApi::UnivarmApi(CompiledSheet *compiled_, ApiSpec const &spec) : SheetApi(compiled_, spec, "univarm.2")
{
  // The Cartesian axes x, y, z are lengths (or their rates, or forces) and rx, ry, rz rotations.
  auto six = [&](std::string const &prefix, bool joints, char const *what, char const *rotWhat = nullptr) {
    // Makes one sensor slot per joint or axis. rotWhat, when given, describes the last three:
    // "actualTcpPos.x" gets "m", while "actualTcpPos.rx" gets the rotation text.
    Six ret;
    for (int i = 0; i < 6; i++)
      ret[i] = mkDynamic<float, ApiDirection::sensor>(prefix + (joints ? jointNames[i] : axisNames[i]),
                                                      i >= 3 && rotWhat ? rotWhat : what);
    return ret;
  };
  for (int i = 0; i < 6; i++)
    targetPos[i] = mkDynamic<float, ApiDirection::actuator>(std::string("targetPos.") + jointNames[i], "rad");
  for (int i = 0; i < 6; i++)
    targetVel[i] = mkDynamic<float, ApiDirection::actuator>(std::string("targetVel.") + jointNames[i], "rad/s");
  servoGain = mkDynamic<float, ApiDirection::actuator>("servoGain", "servo gain");
  lookahead = mkDynamic<float, ApiDirection::actuator>("lookahead", "servo look-ahead (s)");
  grip[0] = mkDynamic<float, ApiDirection::actuator>("grip.pos", "gripper position command, recorded");
  grip[1] = mkDynamic<float, ApiDirection::actuator>("grip.vel", "gripper speed command, recorded");
  grip[2] = mkDynamic<float, ApiDirection::actuator>("grip.force", "gripper force command, recorded");
  ctrlTargetPos = six("ctrlTargetPos.", true, "controller's target (rad)");
  ctrlTargetVel = six("ctrlTargetVel.", true, "controller's target (rad/s)");
  targetCurrent = six("targetCurrent.", true, "A");
  targetMoment = six("targetMoment.", true, "Nm");
  actualPos = six("actualPos.", true, "rad");
  actualVel = six("actualVel.", true, "rad/s");
  actualVoltage = six("actualVoltage.", true, "V");
  actualCurrent = six("actualCurrent.", true, "A");
  actualTemperature = six("actualTemperature.", true, "°C");
  actualTcpPos = six("actualTcpPos.", false, "m", "rotation vector (rad)");
  actualTcpVel = six("actualTcpVel.", false, "m/s", "rad/s");
  actualTcpForce = six("actualTcpForce.", false, "N", "Nm");
  jointMode = six("jointMode.", true, "controller's joint mode");
  char const *gripNames[4] = {"grip.obj", "grip.flt", "grip.sta", "grip.pre"};
  char const *gripWhat[4] = {"object detection", "fault code", "gripper status", "position request echo"};
  for (int i = 0; i < 4; i++) gripStatus[i] = mkDynamic<float, ApiDirection::sensor>(gripNames[i], gripWhat[i]);
  safetyMode = mkDynamic<float, ApiDirection::sensor>("safetyMode", "controller's safety mode");
  // rxModeData fills these by position: seven flags, two mode numbers, then three fractions. A new
  // name must go where its value appears in the packet.
  char const *modeNames[12] = {"physicalRobotConnected", "realRobotEnabled", "robotPowerOn", "emergencyStopped",
                               "protectiveStopped", "programRunning", "programPaused", "robotMode", "controlMode",
                               "targetSpeedFraction", "speedScaling", "targetSpeedFractionLimit"};
  for (int i = 0; i < 12; i++) modeData[i] = mkDynamic<float, ApiDirection::sensor>(modeNames[i]);
  recordsLive = true;
  verbose = 1;
}

UnivarmApi::~UnivarmApi() = default;

// Returns true once the dashboard is started, not once the arm is ready; txWarmup reports what is
// still pending.
bool UnivarmApi::startLive()
{
  if (!SheetApi::startLive()) return false;
  SyncLogger() << apiInstance << ": startLive";
  robotHost = std::string(assoc_string_view(options, "robot_host", ""));
  if (verbose > 0) SyncLogger() << apiInstance << ": replayBufferSize=" << replayBufferSize;
  dashboard = std::make_shared<UniversalRobotDashboard>(robotHost, "29999");
  // This object owns the dashboard, so a shared pointer in its callbacks would form a cycle and
  // keep both alive. If the API is gone, the callbacks do nothing.
  std::weak_ptr<SheetApi> weak = weak_from_this();
  dashboard->makeRobotNormal(
      [weak] {
        if (auto self = std::static_pointer_cast<UnivarmApi>(weak.lock())) self->startSession();
      },
      [weak] {
        if (auto self = weak.lock()) self->stopLive();
      });
  dashboard->start();
  return true;
}

void UnivarmApi::startSession()
{
  setupMon();
  setupCtl();
  // The gripper is on by default; a no_gripper option of 0.5 or more leaves the pointer null, and
  // the other hooks then ignore it.
  if (!(assoc_F(options, "no_gripper", 0.0f) >= 0.5f)) setupGripper();
}

void UnivarmApi::setupMon()
{
  monitor = std::make_shared<UniversalRobotMonitor>(robotHost, "30004");
  // Decodes each packet as it arrives, independent of the sheet's ticks. The end check comes after
  // rxArmObs, which has to consume the whole packet: 60 doubles and 7 integers, 508 bytes.
  monitor->onData = [this](uint8_t, packet &pkt, double) {
    rxArmObs(pkt, liveRecord);
    pkt.check_at_end();
  };
  // This order is the packet layout: ten groups of six doubles, six joint modes and the safety
  // mode. Adding or moving a row needs the same change in rxArmObs.
  static char const *const outs[12][2] = {
      {"VECTOR6D", "target_q"},         {"VECTOR6D", "target_qd"},        {"VECTOR6D", "target_current"},
      {"VECTOR6D", "target_moment"},    {"VECTOR6D", "actual_q"},         {"VECTOR6D", "actual_qd"},
      {"VECTOR6D", "actual_current"},   {"VECTOR6D", "actual_TCP_pose"},  {"VECTOR6D", "actual_TCP_speed"},
      {"VECTOR6D", "actual_TCP_force"}, {"VECTOR6INT32", "joint_mode"},   {"INT32", "safety_mode"},
  };
  for (auto const &o : outs) monitor->addOutput(o[0], o[1]);
  // Fourteen doubles (6 positions, 6 velocities, gain, look-ahead) and one integer, in the order
  // txArmAct writes them. The script reads the doubles by these register numbers.
  for (int i = 0; i < 14; i++) monitor->addInput("DOUBLE", "input_double_register_" + std::to_string(i));
  monitor->addInput("INT32", "input_int_register_0");
  monitor->start();
}

void UnivarmApi::setupCtl()
{
  control = std::make_shared<UniversalRobotControl>(robotHost, "30001");
  // The script and the callback are set before start(), so they are in place when the connection
  // comes up.
  control->script = univarmServoScript();
  control->onModeData = [this](packet &pkt, double) { rxModeData(pkt, liveRecord); };
  control->start();
}

void UnivarmApi::setupGripper()
{
  gripper = std::make_shared<UniversalRobotiqGripper>(robotHost, "63352");
  // The four values arrive in the order in which the constructor made the slots: grip.obj,
  // grip.flt, grip.sta, grip.pre.
  gripper->onStatus = [this](float a, float b, float c, float d) {
    float v[4] = {a, b, c, d};
    for (int i = 0; i < 4; i++) storeF(liveRecord, gripStatus[i], v[i]);
  };
  gripper->start();
}

// Adds a name for each client that is not ready yet.
void UnivarmApi::txWarmup(LiveRobotState &state)
{
  // The other clients are made after the dashboard's callback, so until it reports normal there is
  // nothing more to wait for.
  if (dashboard && dashboard->state != UniversalRobotDashboard::normal) {
    state.warmupWaiting.push_back(apiInstance + " dashboard");
    return;
  }
  if (monitor && monitor->state != UniversalRobotMonitor::streaming) state.warmupWaiting.push_back(apiInstance + " mon");
  if (control && control->state != UniversalRobotControl::running) state.warmupWaiting.push_back(apiInstance + " ctl");
  if (gripper && gripper->state != UniversalRobotiqGripper::activated) {
    state.warmupWaiting.push_back(apiInstance + " gripper");
  }
}

void UnivarmApi::txActuators(CellVals *prev, LiveRobotState &)
{
  // There is no monitor before startSession has run, and commands are dropped until then.
  if (!monitor) return;
  monitor->txDataPackage([&](packet &pkt) { txArmAct(pkt, prev); });
}

// Fills registers 0 to 5 with positions, 6 to 11 with velocities, 12 with the gain and 13 with the
// look-ahead. Slot floats are widened to doubles.
void UnivarmApi::txArmAct(packet &pkt, CellVals *values)
{
  for (int i = 0; i < 6; i++) pkt.add_be_double(targetPos[i]->at(values));
  for (int i = 0; i < 6; i++) pkt.add_be_double(targetVel[i]->at(values));
  pkt.add_be_double(servoGain->at(values));
  pkt.add_be_double(lookahead->at(values));
  // Goes to input_int_register_0, on which the script sets a watchdog of 2 Hz with the action
  // "stop". The value stays 1; what counts is that packets keep coming.
  pkt.add_be_uint32(1);
}

// Reads the fields in the order requested in setupMon and narrows each double to the record's
// float.
void UnivarmApi::rxArmObs(packet &pkt, Blob &live)
{
  // Must match the ten VECTOR6D rows of setupMon one for one. All have the same type, so a swap
  // would go unnoticed by the packet length and put values in the wrong slots.
  Six const *doubles[10] = {&ctrlTargetPos, &ctrlTargetVel, &targetCurrent, &targetMoment, &actualPos,
                            &actualVel,     &actualCurrent, &actualTcpPos,  &actualTcpVel, &actualTcpForce};
  for (auto const *group : doubles) {
    for (int i = 0; i < 6; i++) storeF(live, (*group)[i], float(pkt.get_be_double()));
  }
  // The integer fields follow the doubles: six joint modes, then one safety mode.
  for (int i = 0; i < 6; i++) storeF(live, jointMode[i], float(pkt.get_be_uint32()));
  storeF(live, safetyMode, float(pkt.get_be_uint32()));
}

// Takes 7 flag bytes, 2 mode bytes and 3 doubles. Flags are stored as 0 or 1, whatever nonzero
// value was sent.
void UnivarmApi::rxModeData(packet &pkt, Blob &live)
{
  for (int i = 0; i < 7; i++) storeF(live, modeData[i], pkt.get_be_uint8() ? 1.0f : 0.0f);
  for (int i = 7; i < 9; i++) storeF(live, modeData[i], float(pkt.get_be_uint8()));
  for (int i = 9; i < 12; i++) storeF(live, modeData[i], float(pkt.get_be_double()));
  // Read and dropped, so that the byte after the fractions is consumed too.
  pkt.get_be_uint8();
}

// Stores no values, since the client callbacks have done that already; it turns a lost connection
// into an emergency. Clients that were never made do not count as lost.
void UnivarmApi::rxSensors(LiveRobotState &state)
{
  bool bad = (monitor && (monitor->state == UniversalRobotMonitor::closed || monitor->state == UniversalRobotMonitor::failed)) ||
             (control && (control->state == UniversalRobotControl::closed || control->state == UniversalRobotControl::failed)) ||
             (gripper && gripper->state == UniversalRobotiqGripper::failed);
  // Restricted to the active states, so that a run in another state is not pushed into an
  // emergency by sockets that stopLive has closed.
  if (bad && (state.state == LiveRobotState::warmup || state.state == LiveRobotState::running ||
              state.state == LiveRobotState::cooldown)) {
    state.state = LiveRobotState::emergency;
  }
}

// Can be called at any stage and more than once: clients not yet made are skipped, as are sockets
// already closed. The second dashboard callback also ends here. The client objects stay, so their
// states can still be read.
void UnivarmApi::stopLive()
{
  SheetApi::stopLive();
  boost::system::error_code ign;
  // The error code overload is used so that a failed close does not throw and leave the remaining
  // sockets open.
  if (monitor && monitor->socket.is_open()) monitor->socket.close(ign);
  if (control && control->socket.is_open()) control->socket.close(ign);
  if (gripper && gripper->socket.is_open()) gripper->socket.close(ign);
  if (dashboard && dashboard->socket.is_open()) dashboard->socket.close(ign);
}

// Returns the program for the arm's controller. A thread reads registers 0 to 13 and calls servoj
// with a 0.002 s step, while the main loop sleeps to keep the program alive. q_target starts at
// the actual joint positions and is replaced only when the six target registers are not all zero,
// so the arm holds its pose until targets arrive; a target of exactly zero in all six joints is
// therefore ignored too.
std::string univarmServoScript()
{
  static char const *const lines[][2] = {
      {"", "def servoloop2():"},
      {"  ", "set_gravity([0.0, 0.0, 9.82])"},
      {"  ", "set_tcp(p[0.0,0.0,0.0,0.0,0.0,0.0])"},
      {"  ", "set_payload(0.0)"},
      {"  ", "set_tool_communication(False, 115200, 0, 1, 1.5, 3.5)"},
      {"  ", "set_tool_output_mode(0)"},
      {"  ", "set_tool_digital_output_mode(0, 1)"},
      {"  ", "set_tool_digital_output_mode(1, 1)"},
      {"  ", "set_safety_mode_transition_hardness(1)"},
      {"  ", "set_standard_analog_input_domain(0, 1)"},
      {"  ", "set_standard_analog_input_domain(1, 1)"},
      {"  ", "set_tool_analog_input_domain(0, 1)"},
      {"  ", "set_tool_analog_input_domain(1, 1)"},
      {"  ", "set_analog_outputdomain(0, 0)"},
      {"  ", "set_analog_outputdomain(1, 0)"},
      {"  ", "set_tool_voltage(0)"},
      {"  ", "set_input_actions_to_default()"},
      {"  ", "global q_target = get_actual_joint_positions()"},
      {"  ", "global qd_target = [0,0,0,0,0,0]"},
      {"  ", "global orig_q_target = get_actual_joint_positions()"},
      {"  ", "rtde_set_watchdog(\"input_int_register_0\", 2.0, \"stop\")"},
      {"  ", "thread Thread_1():"},
      {"    ", "while (True):"},
      {"      ", "local q_target_tmp = [0,0,0,0,0,0]"},
      {"      ", "local qd_target_tmp = [0,0,0,0,0,0]"},
      {"      ", "q_target_tmp[0] = read_input_float_register(0)"},
      {"      ", "q_target_tmp[1] = read_input_float_register(1)"},
      {"      ", "q_target_tmp[2] = read_input_float_register(2)"},
      {"      ", "q_target_tmp[3] = read_input_float_register(3)"},
      {"      ", "q_target_tmp[4] = read_input_float_register(4)"},
      {"      ", "q_target_tmp[5] = read_input_float_register(5)"},
      {"      ", "qd_target_tmp[0] = read_input_float_register(6)"},
      {"      ", "qd_target_tmp[1] = read_input_float_register(7)"},
      {"      ", "qd_target_tmp[2] = read_input_float_register(8)"},
      {"      ", "qd_target_tmp[3] = read_input_float_register(9)"},
      {"      ", "qd_target_tmp[4] = read_input_float_register(10)"},
      {"      ", "qd_target_tmp[5] = read_input_float_register(11)"},
      {"      ", "servogain = read_input_float_register(12)"},
      {"      ", "lookahead = read_input_float_register(13)"},
      {"      ", "if (q_target_tmp != [0,0,0,0,0,0]):"},
      {"        ", "global q_target = q_target_tmp"},
      {"      ", "end"},
      {"      ", "global qd_target = qd_target_tmp"},
      {"      ", "servoj(q_target, 0, 0, 0.002, lookahead, servogain)"},
      {"      ", "#speedj(qd_target, 0.5, 0.002)"},
      {"    ", "end"},
      {"  ", "end"},
      {"  ", "threadId_Thread_1 = run Thread_1()"},
      {"  ", "while (True):"},
      {"    ", "sleep(1.0)"},
      {"  ", "end"},
      {"", "end"},
  };
  std::string s;
  // Each row is an indent and a statement, joined and ended with a newline, the last row included.
  for (auto const &l : lines) s += std::string(l[0]) + l[1] + "\n";
  return s;
}
