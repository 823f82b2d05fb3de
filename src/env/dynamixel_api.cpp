/*
 * Runs Dynamixel servos on several serial buses from one bus thread, and trades goals and readings
 * with the callers of the API. Constructors send nothing: they queue closures into step lists,
 * which the bus thread later runs in phases: prepare, setup, repeated rounds of goal writes and
 * bulk reads, then cooldown. Goals cross to that thread under goalMutex, readings go out as atomic
 * floats in the live record, and threadState carries progress and aborts back. A bus has to be
 * activated before its servos are added, because the servo helpers skip an inactive bus.
 */
#include "env/dynamixel_api.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "base/log.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "runtime/assoc.h"

namespace {

// The constructor of this static object registers the factory before main uses it. The API must be
// owned by a shared_ptr, as startLive calls shared_from_this.
ApiRegister alohaRegister("aloha", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<AlohaApi>(compiled, spec);
});

} // namespace

// The bus owns its port handler, which dxl_setup creates on first use; deleting null is harmless
// when setup never ran.
DynamixelBus::~DynamixelBus()
{
  delete portHandler;
}

// Each known bit appends its name with a leading bar, and substr(1) drops the first bar. Mode 5
// gives "time_based_profile|reversed"; a mode with only unlisted bits, such as 2, reads as
// "normal".
std::string driveModeName(uint8_t mode)
{
  std::string s;
  if (mode & 8) s += "|torque_on_by_goal_update";
  if (mode & 4) s += "|time_based_profile";
  if (mode & 1) s += "|reversed";
  return s.empty() ? "normal" : s.substr(1);
}

std::string operatingModeName(uint8_t mode)
{
  switch (mode) {
  case 0: return "current_control";
  case 1: return "velocity_control";
  case 3: return "position_control";
  case 4: return "extended_position_control";
  case 5: return "current_based_position_control";
  case 16: return "pwm_control";
  default: return "mode 0x" + repr_02x(mode);
  }
}

// Addresses without an entry come back as plain decimal, so register 13 is logged as "13". The map
// is built once, on the first call.
std::string getAddrName(DynamixelApi::addr_t addr)
{
  static std::map<int, char const *> const names = {
      {0, "ADDR_MODEL_NUMBER"},         {6, "ADDR_FIRMWARE_VERSION"},     {7, "ADDR_ID"},
      {8, "ADDR_BAUD_RATE"},            {9, "ADDR_RETURN_DELAY_TIME"},    {10, "ADDR_DRIVE_MODE"},
      {11, "ADDR_OPERATING_MODE"},      {12, "ADDR_SHADOW_ID"},           {20, "ADDR_HOMING_OFFSET"},
      {38, "ADDR_CURRENT_LIMIT"},       {40, "ADDR_ACCELERATION_LIMIT"},  {44, "ADDR_VELOCITY_LIMIT"},
      {48, "ADDR_MAX_POSITION_LIMIT"},  {52, "ADDR_MIN_POSITION_LIMIT"},  {64, "ADDR_TORQUE_ENABLE"},
      {76, "ADDR_VELOCITY_I_GAIN"},     {78, "ADDR_VELOCITY_P_GAIN"},     {80, "ADDR_POSITION_D_GAIN"},
      {82, "ADDR_POSITION_I_GAIN"},     {84, "ADDR_POSITION_P_GAIN"},     {88, "ADDR_FEEDFORWARD_2ND_GAIN"},
      {90, "ADDR_FEEDFORWARD_1ST_GAIN"}, {100, "ADDR_GOAL_PWM"},          {102, "ADDR_GOAL_CURRENT"},
      {104, "ADDR_GOAL_VELOCITY"},      {108, "ADDR_PROFILE_ACCELERATION"}, {112, "ADDR_PROFILE_VELOCITY"},
      {116, "ADDR_GOAL_POSITION"},      {124, "ADDR_PRESENT_PWM"},        {126, "ADDR_PRESENT_CURRENT"},
      {128, "ADDR_PRESENT_VELOCITY"},   {132, "ADDR_PRESENT_POSITION"},   {144, "ADDR_PRESENT_INPUT_VOLTAGE"},
      {146, "ADDR_PRESENT_TEMPERATURE"},
  };
  auto it = names.find(addr);
  return it == names.end() ? std::to_string(addr) : it->second;
}

// Converts radians to position ticks, 4096 per turn with zero radians at mid-range, and is the
// inverse of the position scaling in addServoRxPresents. A goal of 1.0 gives 2699.9, truncated to
// 2699; a goal of 4.0 gives about 4655 and is limited to hi, for example 4095. Clamping happens in
// double, before the cast, so a huge goal cannot overflow int32_t. The goal must not be NaN, which
// txActuators ensures, and lo must not exceed hi.
int32_t dxlGoalTicks(float goal, int32_t lo, int32_t hi)
{
  double t = std::trunc((double(goal) + M_PI) * 651.8986469044033);
  t = std::clamp(t, double(lo), double(hi));
  return int32_t(t);
}

DynamixelApi::DynamixelApi(CompiledSheet *compiled_, ApiSpec const &spec, std::string version)
    : SheetApi(compiled_, spec, std::move(version))
{
  recordsLive = true;
}

DynamixelApi::~DynamixelApi()
{
  // The bus thread holds the API: the last reference may be dropped on that thread itself.
  if (busThread.joinable()) {
    // A thread that joins itself gets a std::system_error, and destroying a joinable std::thread
    // terminates the program, so one of the two calls has to be made.
    if (busThread.get_id() == std::this_thread::get_id())
      busThread.detach();
    else
      busThread.join();
  }
}

// Writes one reading into the live record at the slot's byte offset. A null slot, a missing
// record, a negative offset or one whose four bytes would pass the end is ignored.
void DynamixelApi::storeLive(GenericApiRef const *slot, float v)
{
  if (!slot || !liveRecord.data || slot->replayOfs < 0 || uint64_t(slot->replayOfs) + 4 > liveRecord.size) return;
  // The store is atomic because other threads may read the record meanwhile. Relaxed order
  // protects each float by itself only: a reader can see a new position beside an old velocity.
  std::atomic_ref<float>(*reinterpret_cast<float *>(liveRecord.data + slot->replayOfs)).store(v, std::memory_order_relaxed);
}

// Keeps a pointer to the bus, so the bus must outlive the step lists. The order of calls is the
// order in which the buses are served in each round.
void DynamixelApi::setActiveBus(DynamixelBus &bus, std::string const &path)
{
  activeBuses.push_back(&bus);
  bus.devicePath = path;
  bus.active = true;
}

// Turns the outcome of one register access into a log line and an abort. The communication result
// is tested first, since the error byte means something only once a status packet has arrived. A
// single failure here aborts the bus thread, unlike bulk traffic, which countFailure tolerates for
// a while.
bool DynamixelApi::checkResult(DynamixelBus &bus, uint8_t id, int result, uint8_t error, char const *tail, addr_t reg)
{
  if (result != dynamixel::commSuccess) {
    Wred() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": comm error " << packetHandler->getTxRxResult(result);
  } else if (error != 0) {
    auto l = Wred();
    l << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": rx error " << packetHandler->getRxPacketError(error);
    if (tail) l << tail << getAddrName(reg);
  } else {
    return true;
  }
  threadState.store(dxlAborted, std::memory_order_release);
  return false;
}

void DynamixelApi::read1ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint8_t &out)
{
  uint8_t err = 0;
  int r = packetHandler->read1ByteTxRx(bus.portHandler, id, reg, &out, &err);
  checkResult(bus, id, r, err, nullptr, reg);
}

void DynamixelApi::read2ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint16_t &out)
{
  uint8_t err = 0;
  int r = packetHandler->read2ByteTxRx(bus.portHandler, id, reg, &out, &err);
  checkResult(bus, id, r, err, " while reading 2 bytes from ", reg);
}

void DynamixelApi::read4ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint32_t &out)
{
  uint8_t err = 0;
  int r = packetHandler->read4ByteTxRx(bus.portHandler, id, reg, &out, &err);
  checkResult(bus, id, r, err, " while reading 4 bytes from ", reg);
}

void DynamixelApi::write1ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint8_t v)
{
  uint8_t err = 0;
  int r = packetHandler->write1ByteTxRx(bus.portHandler, id, reg, v, &err);
  checkResult(bus, id, r, err, " while writing 1 byte to ", reg);
}

void DynamixelApi::write2ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint16_t v)
{
  uint8_t err = 0;
  int r = packetHandler->write2ByteTxRx(bus.portHandler, id, reg, v, &err);
  checkResult(bus, id, r, err, " while writing 2 bytes to ", reg);
}

void DynamixelApi::write4ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint32_t v)
{
  uint8_t err = 0;
  int r = packetHandler->write4ByteTxRx(bus.portHandler, id, reg, v, &err);
  checkResult(bus, id, r, err, " while writing 4 bytes to ", reg);
}

// Queues two steps for the servo: one logs its identity and limits, the other looks for a latched
// hardware error. All prepare steps of all servos run before the first setup step. The closures
// hold the bus by reference.
void DynamixelApi::prepareServo(DynamixelBus &bus, uint8_t id)
{
  prepareSteps.push_back([this, &bus, id] {
    uint8_t model = 0, fw = 0, drive = 0, opmode = 0, proto = 0, templim = 0;
    uint16_t vhi = 0, vlo = 0, pwm = 0, cur = 0, vel = 0;
    read1ByteTxRxCheck(bus, id, ADDR_MODEL_NUMBER, model);
    read1ByteTxRxCheck(bus, id, ADDR_FIRMWARE_VERSION, fw);
    read1ByteTxRxCheck(bus, id, ADDR_DRIVE_MODE, drive);
    read1ByteTxRxCheck(bus, id, ADDR_OPERATING_MODE, opmode);
    read1ByteTxRxCheck(bus, id, 13, proto);
    read1ByteTxRxCheck(bus, id, 31, templim);
    read2ByteTxRxCheck(bus, id, 32, vhi);
    read2ByteTxRxCheck(bus, id, 34, vlo);
    read2ByteTxRxCheck(bus, id, 36, pwm);
    read2ByteTxRxCheck(bus, id, ADDR_CURRENT_LIMIT, cur);
    read2ByteTxRxCheck(bus, id, ADDR_VELOCITY_LIMIT, vel);
    SyncLogger() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": model=" << unsigned(model)
                 << " fw=" << unsigned(fw) << " drive_mode=" << driveModeName(drive)
                 << " operating_mode=" << operatingModeName(opmode) << " protocol_type=" << unsigned(proto)
                 << "\n  temperature_limit=" << unsigned(templim) << "C" << " voltage_limit=" << vhi * 0.1 << " to "
                 << vlo * 0.1 << " pwm_limit=" << pwm * 0.113 << "%" << " current_limit=" << cur * 0.00269 << "A"
                 << " velocity_limit=" << vel * 0.229 << "rpm";
  });
  prepareSteps.push_back([this, &bus, id] {
    uint8_t hw = 0;
    read1ByteTxRxCheck(bus, id, 70, hw);
    // A servo without a hardware error is not rebooted.
    if (hw == 0) return;
    {
      auto l = SyncLogger();
      // The whole byte is printed in hex as well, so bits without a name still show. A value of
      // 0x21 adds "input_voltage" and "overload".
      l << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": hardware error is 0x" << repr_02x(hw);
      if (hw & 1) l << " input_voltage";
      if (hw & 4) l << " overheating";
      if (hw & 8) l << " motor encoder";
      if (hw & 16) l << " electrical shock";
      if (hw & 32) l << " overload";
    }
    uint8_t err = 0;
    // A hardware error stays latched in the servo and keeps its torque off until a reboot clears
    // it.
    int r = packetHandler->reboot(bus.portHandler, id, &err);
    if (r != dynamixel::commSuccess) {
      Wred() << apiInstance << ": " << bus.name << ": reboot: " << packetHandler->getTxRxResult(r);
      threadState.store(dxlAborted, std::memory_order_release);
    } else if (err != 0) {
      Wred() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": reboot error " << packetHandler->getRxPacketError(err);
      threadState.store(dxlAborted, std::memory_order_release);
    }
  });
}

// Torque decides the role of the servo: off leaves the joint free to be moved by hand, on makes it
// hold and follow goals.
void DynamixelApi::addServoSetup(DynamixelBus &bus, uint8_t id, bool torque)
{
  setupSteps.push_back([this, &bus, id, torque] {
    SyncLogger() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": setup torque_enable=" << (torque ? 1 : 0);
    write1ByteTxRxCheck(bus, id, ADDR_TORQUE_ENABLE, torque ? 1 : 0);
  });
}

// Queues a one-byte register write. Setup steps run in the order they were queued, so a caller
// that changes registers locked under torque has to queue the torque-off first.
void DynamixelApi::addServoConfig1(DynamixelBus &bus, uint8_t id, addr_t reg, uint8_t value)
{
  setupSteps.push_back([this, &bus, id, reg, value] {
    SyncLogger() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": setup reg[" << getAddrName(reg)
                 << "] = " << unsigned(value);
    write1ByteTxRxCheck(bus, id, reg, value);
  });
}

void DynamixelApi::addServoConfig2(DynamixelBus &bus, uint8_t id, addr_t reg, uint16_t value)
{
  setupSteps.push_back([this, &bus, id, reg, value] {
    SyncLogger() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": setup reg[" << getAddrName(reg)
                 << "] = " << unsigned(value);
    write2ByteTxRxCheck(bus, id, reg, value);
  });
}

// Makes servo s follow servo p on the same joint, mounted the other way round. With p as its
// secondary ID, s also obeys instructions addressed to p, so a goal written to p moves both, and s
// needs no goal or read steps of its own. Torque on s goes off first because its drive mode,
// homing offset and secondary ID can be changed only while torque is disabled.
void DynamixelApi::addServoReversedShadow(DynamixelBus &bus, uint8_t s, uint8_t p)
{
  setupSteps.push_back([this, &bus, s, p] {
    write1ByteTxRxCheck(bus, s, ADDR_TORQUE_ENABLE, 0);
    write1ByteTxRxCheck(bus, p, ADDR_DRIVE_MODE, 0);
    write1ByteTxRxCheck(bus, s, ADDR_DRIVE_MODE, 1);
    // The old offset is cleared before the positions are read, otherwise it would be part of the
    // shadow position and distort the difference.
    write4ByteTxRxCheck(bus, s, ADDR_HOMING_OFFSET, 0);
    uint32_t pp = 0, sp = 0;
    read4ByteTxRxCheck(bus, p, ADDR_PRESENT_POSITION, pp);
    read4ByteTxRxCheck(bus, s, ADDR_PRESENT_POSITION, sp);
    // The servo adds the homing offset to the position it reports. With the primary at 2050 and
    // the shadow at 2030 the offset is 20, after which both report 2050. The positions are signed,
    // hence the casts from the raw words.
    int32_t primary = int32_t(pp), shadow = int32_t(sp), offset = primary - shadow;
    SyncLogger() << apiInstance << ": " << bus.name << ":" << unsigned(s) << ": setup as reversed shadow of " << unsigned(p)
                 << " primary_pos=" << primary << " shadow_pos=" << shadow << " offset=" << offset;
    if (std::abs(offset) > 80) {
      Wred() << apiInstance << ": " << bus.name << ":" << unsigned(s) << ": setup as reversed shadow of " << unsigned(p)
             << ": offset is too large, failing." << " primary_pos=" << primary << " shadow_pos=" << shadow
             << " offset=" << offset;
      threadState.store(dxlAborted, std::memory_order_release);
    }
    write4ByteTxRxCheck(bus, s, ADDR_HOMING_OFFSET, uint32_t(offset));
    write1ByteTxRxCheck(bus, s, ADDR_DRIVE_MODE, 1);
    write1ByteTxRxCheck(bus, s, ADDR_SHADOW_ID, p);
    write1ByteTxRxCheck(bus, s, ADDR_TORQUE_ENABLE, 1);
  });
}

// Reading is split into two lists because dxl_update sends the requests and collects the answers
// between them. A null slot means the value is not wanted.
void DynamixelApi::addServoRxPresents(DynamixelBus &bus, uint8_t id, DxlSlot *pwm, DxlSlot *current, DxlSlot *vel,
                                      DxlSlot *pos)
{
  rxAddSteps.push_back([this, &bus, id] {
    bus.rxPending = true;
    // Twelve bytes from address 124 cover four adjacent registers in one read: PWM at 124, current
    // at 126, velocity at 128 and position at 132, which ends at 135.
    if (!bus.bulkRead->addParam(id, ADDR_PRESENT_PWM, 12)) {
      Wred() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": groupBulkReadAddParam(" << "ADDR_PRESENT_PWM"
             << " ... " << "ADDR_PRESENT_POSITION" << " failed";
      threadState.store(dxlAborted, std::memory_order_release);
    }
  });
  rxReadSteps.push_back([this, &bus, id, pwm, current, vel, pos] {
    if (!bus.bulkRead->isAvailable(id, ADDR_PRESENT_PWM, 12)) {
      Wred() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": bulk isAvailable(" << "ADDR_PRESENT_PWM"
             << " ... " << "ADDR_PRESENT_POSITION" << ") failed";
      // Missing data only counts as a failure, and the live record keeps the previous readings.
      countFailure();
      return;
    }
    // The cast to int16_t restores the sign: 0xFFFF becomes -1 and is stored as -0.00113. The
    // result is a fraction of full PWM, so raw 885 is about 1.0; current below is in amperes.
    if (pwm) storeLive(pwm, float(int16_t(bus.bulkRead->getData(id, ADDR_PRESENT_PWM, 2)) * 0.00113));
    if (current) storeLive(current, float(int16_t(bus.bulkRead->getData(id, ADDR_PRESENT_CURRENT, 2)) * 0.00269));
    if (vel) {
      // One raw unit is 0.229 rpm, and the factor turns it into radians per second: raw 100 gives
      // about 2.4.
      storeLive(vel, float(double(float(int32_t(bus.bulkRead->getData(id, ADDR_PRESENT_VELOCITY, 4)))) * 0.023980823922402087));
    }
    if (pos) {
      // 4096 ticks make a full turn, and subtracting pi puts zero at tick 2048. Raw 3072 gives
      // about 1.57.
      float p = float(double(float(int32_t(bus.bulkRead->getData(id, ADDR_PRESENT_POSITION, 4)))) * 0.0015339807878856412 - M_PI);
      storeLive(pos, p);
      // The first position ever read is kept as the starting point from which the goal steps
      // blend.
      if (!bus.firstPosSeen[id]) {
        bus.firstPosSeen[id] = true;
        bus.firstPos[id] = p;
      }
    }
  });
}

// Gives the goal an index k into goalSlots, goalNanReported and latestGoals, which must grow
// together. txActuators fills latestGoals[k], and the queued step reads it on the bus thread.
void DynamixelApi::addServoTxGoalPosition(DynamixelBus &bus, uint8_t id, DxlGoal *goalSlot, int32_t lo, int32_t hi)
{
  size_t k = goalSlots.size();
  goalSlots.push_back(goalSlot);
  goalNanReported.push_back(false);
  latestGoals.push_back(0.0f);
  txSteps.push_back([this, &bus, id, k, lo, hi] {
    float goal;
    {
      // The lock covers only the copy of the goal, so serial traffic never holds up txActuators.
      std::lock_guard<std::mutex> lock(goalMutex);
      if (!haveGoals) return;
      goal = latestGoals[k];
    }
    bus.txPending = true;
    // Without a measured position there is nothing to blend from, so no goal is added for this
    // servo yet.
    if (!bus.firstPosSeen[id]) return;
    float b = bus.goalBlend[id];
    if (b < 1.0f) {
      // Moves from the first measured position to the commanded goal gradually, so the joint does
      // not jump. With b = 0.25, a goal of 1.0 and a first position of 0.2 the servo is sent 0.4.
      // Each round adds 1/64, so a blend starting at zero takes 64 rounds, after which the goal
      // passes unchanged.
      goal = goal * b + (1.0f - b) * bus.firstPos[id];
      bus.goalBlend[id] = std::min(b + 1.0f / 64.0f, 1.0f);
    }
    int32_t ticks = dxlGoalTicks(goal, lo, hi);
    // The servo expects the low byte first: 2699, or 0x0A8B, is sent as 8B 0A 00 00.
    uint8_t bytes[4] = {uint8_t(ticks), uint8_t(ticks >> 8), uint8_t(ticks >> 16), uint8_t(ticks >> 24)};
    if (!bus.bulkWrite->addParam(id, ADDR_GOAL_POSITION, 4, bytes)) {
      Wred() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": groupBulkWriteAddParam failed";
      threadState.store(dxlAborted, std::memory_order_release);
    }
  });
}

// Cooldown steps run after the update loop ends, including when it ends by an abort.
void DynamixelApi::addServoTorqueOffAtCooldown(DynamixelBus &bus, uint8_t id)
{
  cooldownSteps.push_back([this, &bus, id] {
    SyncLogger() << apiInstance << ": " << bus.name << ":" << unsigned(id) << ": disable torque";
    write1ByteTxRxCheck(bus, id, ADDR_TORQUE_ENABLE, 0);
  });
}

// Tolerates sporadic bulk failures. The test comes before the increment, so counting from zero the
// first 101 failures pass and the 102nd aborts. Successful rounds do not lower the count.
void DynamixelApi::countFailure()
{
  if (errorCount > 100) threadState.store(dxlAborted, std::memory_order_release);
  errorCount++;
}

bool DynamixelApi::aborted() const
{
  return threadState.load(std::memory_order_acquire) == dxlAborted;
}

// Body of the bus thread. dxlAborted is final within a run: each later state is stored only after
// checking for it, so that txWarmup and rxSensors can still see and report the abort.
void DynamixelApi::threadMain()
{
  threadState.store(dxlSetup, std::memory_order_release);
  if (verbose >= 1) SyncLogger() << apiInstance << ": setup";
  dxl_setup();
  if (aborted()) return;
  threadState.store(dxlRunning, std::memory_order_release);
  if (verbose >= 1) SyncLogger() << apiInstance << ": running";
  while (!stopRequested.load(std::memory_order_acquire) && !aborted()) dxl_update();
  if (!aborted()) {
    threadState.store(dxlShutdown, std::memory_order_release);
    if (verbose >= 1) SyncLogger() << apiInstance << ": shutdown";
  }
  for (auto &s : cooldownSteps) s();
  dxl_teardown();
  // A cooldown write can fail and abort too, so the state is checked again before it becomes
  // finished.
  if (aborted()) return;
  threadState.store(dxlFinished, std::memory_order_release);
  if (verbose >= 1) SyncLogger() << apiInstance << ": finished";
}

// Order matters: the bulk objects need the port and packet handlers, and the ports have to be
// opened by setBaudRate before a step can talk to a servo. Port handlers survive from an earlier
// run and are reused, while the bulk objects are made anew.
void DynamixelApi::dxl_setup()
{
  for (auto *bus : activeBuses) {
    if (!bus->portHandler) bus->portHandler = dynamixel::PortHandler::getPortHandler(bus->devicePath.c_str());
    bus->portHandler->timeoutMs = portTimeoutMs;
  }
  packetHandler = dynamixel::PacketHandler::getPacketHandler(2.0f);
  for (auto *bus : activeBuses) {
    bus->bulkWrite = std::make_unique<dynamixel::GroupBulkWrite>(bus->portHandler, packetHandler);
    bus->bulkRead = std::make_unique<dynamixel::GroupBulkRead>(bus->portHandler, packetHandler);
  }
  for (auto *bus : activeBuses) {
    if (bus->active) bus->portHandler->setBaudRate(1000000);
  }
  for (auto &s : prepareSteps) {
    s();
    if (aborted()) return;
  }
  for (auto &s : setupSteps) {
    s();
    if (aborted()) return;
  }
}

// One round: write the goals, then read all sensors. Steps only fill the bulk packets and mark
// their bus as pending, so a bus with nothing to do sees no traffic.
void DynamixelApi::dxl_update()
{
  for (auto *bus : activeBuses) bus->txPending = false;
  for (auto &s : txSteps) s();
  for (auto *bus : activeBuses) {
    if (bus->txPending) bus->bulkWrite->txPacket();
  }
  // Parameters pile up in the bulk object, so they are emptied before the next round adds the same
  // servos again.
  for (auto *bus : activeBuses) bus->bulkWrite->clearParam();
  for (auto *bus : activeBuses) bus->rxPending = false;
  for (auto &s : rxAddSteps) s();
  auto fail = [&](DynamixelBus *bus, char const *what, int r) {
    Wred() << apiInstance << ": " << bus->name << what << packetHandler->getTxRxResult(r);
    // Tests the same condition as countFailure, before the count rises, so the return value is
    // true exactly when that call aborts.
    bool abortNow = errorCount > 100;
    countFailure();
    return abortNow;
  };
  // Requests go out on all buses before the first answer is awaited, so the servos of different
  // buses reply at the same time instead of one bus after another.
  for (auto *bus : activeBuses) {
    if (!bus->rxPending) continue;
    int r = bus->bulkRead->txPacket();
    if (r != dynamixel::commSuccess && fail(bus, ": bulk txPacket: ", r)) return;
  }
  for (auto *bus : activeBuses) {
    if (!bus->rxPending) continue;
    int r = bus->bulkRead->rxPacket();
    if (r != dynamixel::commSuccess && fail(bus, ": bulk rxPacket: ", r)) return;
  }
  // Runs even after a tolerated read failure: servos whose data did arrive are stored, and each
  // one without data counts as a further failure.
  for (auto &s : rxReadSteps) s();
  for (auto *bus : activeBuses) bus->bulkRead->clearParam();
}

// Closes the ports but keeps the handlers, which the next dxl_setup opens again.
void DynamixelApi::dxl_teardown()
{
  for (auto *bus : activeBuses) {
    SyncLogger() << apiInstance << ": Close " << bus->name;
    if (bus->portHandler) bus->portHandler->closePort();
  }
}

bool DynamixelApi::startLive()
{
  if (!SheetApi::startLive()) return false;
  // The thread's closure holds this shared_ptr, so the API cannot be destroyed while threadMain is
  // running.
  auto self = std::static_pointer_cast<DynamixelApi>(shared_from_this());
  // Assigning to a joinable std::thread terminates the program, so a thread left from an earlier
  // run is joined first. The stop flag is cleared only after that, or the old thread could miss
  // its stop.
  if (busThread.joinable()) busThread.join();
  stopRequested.store(false, std::memory_order_release);
  busThread = std::thread([self] { self->threadMain(); });
  return true;
}

// Blocks until the bus thread has done its cooldown and closed the ports. A second call finds no
// joinable thread and returns.
void DynamixelApi::stopLive()
{
  stopRequested.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(goalMutex);
    // The next run must not start by sending goals left over from this one.
    haveGoals = false;
  }
  // The bus thread ends after its cooldown; nothing of it outlives the run.
  if (busThread.joinable() && busThread.get_id() != std::this_thread::get_id()) busThread.join();
}

// Evaluates each goal and hands the values to the bus thread, which sends whichever are latest in
// its next round; goals replaced in between are never sent.
void DynamixelApi::txActuators(CellVals *values, LiveRobotState &)
{
  std::lock_guard<std::mutex> lock(goalMutex);
  for (size_t k = 0; k < goalSlots.size(); k++) {
    float g = goalSlots[k]->at(values);
    if (std::isfinite(g)) {
      latestGoals[k] = g;
    } else if (!goalNanReported[k]) {
      // A non-finite goal keeps the last valid one (zero before the first).
      goalNanReported[k] = true;
      // Logged once for each goal, not on every call, since the same goal may stay non-finite for
      // a long time.
      logError(goalSlots[k]->name + ": goal is not a finite number; keeping the last valid goal");
    }
  }
  haveGoals = true;
}

// Called repeatedly while the thread is aborted: the exchange lets the log line through only once.
// Only the three active states change to emergency, so a robot in another state is left as it is.
void DynamixelApi::reportAbort(LiveRobotState &state)
{
  if (!abortReported.exchange(true)) logError("bus thread aborted");
  if (state.state == LiveRobotState::warmup || state.state == LiveRobotState::running ||
      state.state == LiveRobotState::cooldown) {
    state.state = LiveRobotState::emergency;
  }
}

// Maps the thread's progress to the robot's state. Initial and setup add an entry to the waiting
// list, running adds none. A thread that has shut down or finished while the robot is still active
// means emergency.
void DynamixelApi::txWarmup(LiveRobotState &state)
{
  int32_t ts = threadState.load(std::memory_order_acquire);
  if (ts == dxlAborted) {
    reportAbort(state);
  } else if (ts == dxlShutdown || ts == dxlFinished) {
    if (state.state == LiveRobotState::warmup || state.state == LiveRobotState::running ||
        state.state == LiveRobotState::cooldown) {
      state.state = LiveRobotState::emergency;
    }
  } else if (ts == dxlSetup) {
    state.warmupWaiting.push_back(apiInstance + " setup");
  } else if (ts == dxlInitial) {
    state.warmupWaiting.push_back(apiInstance + " initial");
  }
}

void DynamixelApi::rxSensors(LiveRobotState &state)
{
  // A bus thread that aborts while running is reported too, not only during warm-up.
  if (threadState.load(std::memory_order_acquire) == dxlAborted) reportAbort(state);
}

// Builds the step lists for two master arms, which are only read, and two puppet arms, which are
// read and driven. The buses are activated first, since the setServo helpers do nothing on an
// inactive one.
AlohaApi::AlohaApi(CompiledSheet *compiled_, ApiSpec const &spec)
    : DynamixelApi(compiled_, spec, "aloha.1"), master_left(this, "master_left"), master_right(this, "master_right"),
      puppet_left(this, "puppet_left"), puppet_right(this, "puppet_right")
{
  int limit = assoc_int(options, "gripper_current_limit", 300);
  bool shadows = assoc_bool(options, "enable_shadows", true);
  // Keeps the option within the 16-bit register: 70000 becomes 65535 and a negative value 0. At
  // 0.00269 A per unit the default of 300 is about 0.8 A.
  uint16_t lim = uint16_t(std::clamp(limit, 0, 65535));
  setActiveBus(busMasterRight, "/dev/ttyDXL_master_right");
  setActiveBus(busPuppetRight, "/dev/ttyDXL_puppet_right");
  setActiveBus(busMasterLeft, "/dev/ttyDXL_master_left");
  setActiveBus(busPuppetLeft, "/dev/ttyDXL_puppet_left");
  // Shoulder and elbow have two servos each, with ids 2 and 3 and ids 4 and 5. One reading per
  // joint is enough, so 3 and 5 are prepared but not read.
  auto master = [&](DynamixelBus &bus, Vx300s<DynamixelJoint> &arm) {
    for (uint8_t id = 1; id <= 9; id++) prepareServo(bus, id);
    setServoMaster(bus, 1, &arm.waist);
    setServoMaster(bus, 2, &arm.shoulder);
    setServoMaster(bus, 4, &arm.elbow);
    setServoMaster(bus, 6, &arm.forearm_roll);
    setServoMaster(bus, 7, &arm.wrist_angle);
    setServoMaster(bus, 8, &arm.wrist_rotate);
    setServoMaster(bus, 9, &arm.gripper);
  };
  // Here ids 3 and 5 take the goals for shoulder and elbow, while 2 and 4 follow as their shadows.
  // With enable_shadows off, 2 and 4 get no setup steps at all.
  auto puppet = [&](DynamixelBus &bus, Vx300s<DynamixelJointActive> &arm) {
    for (uint8_t id = 1; id <= 9; id++) prepareServo(bus, id);
    setServoPuppet(bus, 1, &arm.waist, 0, 4095);
    setServoPuppet(bus, 3, &arm.shoulder, 0, 4095);
    if (shadows && bus.active) addServoReversedShadow(bus, 2, 3);
    setServoPuppet(bus, 5, &arm.elbow, 0, 4095);
    if (shadows && bus.active) addServoReversedShadow(bus, 4, 5);
    setServoPuppet(bus, 6, &arm.forearm_roll, 0, 4095);
    setServoPuppet(bus, 7, &arm.wrist_angle, 0, 4095);
    setServoPuppet(bus, 8, &arm.wrist_rotate, 0, 4095);
    setServoGripper(bus, 9, &arm.gripper, lim);
    // Of the puppet's servos, only the gripper gets a step that releases its torque at cooldown.
    addServoTorqueOffAtCooldown(bus, 9);
  };
  master(busMasterRight, master_right);
  puppet(busPuppetRight, puppet_right);
  master(busMasterLeft, master_left);
  puppet(busPuppetLeft, puppet_left);
}

AlohaApi::~AlohaApi() = default;

void AlohaApi::setServoMaster(DynamixelBus &bus, uint8_t id, DynamixelJoint *j)
{
  if (!bus.active) return;
  addServoSetup(bus, id, false);
  addServoRxPresents(bus, id, nullptr, nullptr, &j->vel, &j->pos);
}

void AlohaApi::setServoPuppet(DynamixelBus &bus, uint8_t id, DynamixelJointActive *j, int32_t lo, int32_t hi)
{
  if (!bus.active) return;
  addServoSetup(bus, id, true);
  addServoRxPresents(bus, id, &j->pwm, &j->current, &j->vel, &j->pos);
  addServoTxGoalPosition(bus, id, &j->goalPos, lo, hi);
}

// In current-based position control the current limit caps how hard the gripper squeezes while it
// moves to its goal. Mode and limit can be written only with torque off, so that is queued first;
// setServoPuppet then queues torque on again.
void AlohaApi::setServoGripper(DynamixelBus &bus, uint8_t id, DynamixelJointActive *j, uint16_t limit)
{
  if (!bus.active) return;
  addServoConfig1(bus, id, ADDR_TORQUE_ENABLE, 0);
  addServoConfig1(bus, id, ADDR_OPERATING_MODE, 5);
  addServoConfig2(bus, id, ADDR_CURRENT_LIMIT, limit);
  setServoPuppet(bus, id, j, 0, 4095);
}
