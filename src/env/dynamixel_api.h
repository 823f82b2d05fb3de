/*
 * Declares a servo API whose serial work runs on a thread of its own, split into lists of callable
 * steps. The robot tick and that thread share one object: goals cross in a vector guarded by a
 * mutex, while the thread state and stop request are atomics. Buses hold the port and bulk
 * transfer objects, joints hold the sensor and actuator slots, and the add and set methods tie a
 * servo id to both. The four-arm rig owns its arms and buses as members.
 */
#pragma once
// Arms of Dynamixel servos on serial buses, driven from a bus thread of their own, and the bimanual
// rig of four such arms.
#include <atomic>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_ref.h"
#include "env/dxl_protocol.h"

enum DynamixelThreadState : int32_t {
  dxlInitial = 0,
  dxlSetup = 1,
  dxlRunning = 2,
  dxlShutdown = 3,
  dxlAborted = 4,
  dxlFinished = 5,
};

using DxlSlot = ApiRef<float, ApiDirection::sensor>;
using DxlGoal = ApiRef<float, ApiDirection::actuator>;

// A bus can be neither copied nor moved, because it has unique_ptr members and declares its own
// destructor. Pointers to it, such as those in activeBuses, stay valid while its owner lives.
struct DynamixelBus {
  std::string name;
  std::string devicePath;
  bool active = false;
  bool rxPending = false;
  bool txPending = false;
  // The three arrays have 32 entries, while servo ids are passed as uint8_t and can reach 255, so
  // whatever indexes them must stay below 32.
  bool firstPosSeen[32] = {};
  float firstPos[32] = {};
  float goalBlend[32] = {};
  dynamixel::PortHandler *portHandler = nullptr;
  std::unique_ptr<dynamixel::GroupBulkRead> bulkRead;
  std::unique_ptr<dynamixel::GroupBulkWrite> bulkWrite;
  explicit DynamixelBus(std::string name) : name(std::move(name)) {}
  ~DynamixelBus();
};

struct DynamixelApi : SheetApi {
  using addr_t = uint16_t;
  // An address does not carry the register's width; the caller picks it through the 1, 2 or 4 byte
  // method. The present values lie back to back: two bytes each at 124 and 126, four each at 128
  // and 132.
  enum : addr_t {
    ADDR_MODEL_NUMBER = 0,
    ADDR_FIRMWARE_VERSION = 6,
    ADDR_ID = 7,
    ADDR_BAUD_RATE = 8,
    ADDR_RETURN_DELAY_TIME = 9,
    ADDR_DRIVE_MODE = 10,
    ADDR_OPERATING_MODE = 11,
    ADDR_SHADOW_ID = 12,
    ADDR_HOMING_OFFSET = 20,
    ADDR_CURRENT_LIMIT = 38,
    ADDR_VELOCITY_LIMIT = 44,
    ADDR_TORQUE_ENABLE = 64,
    ADDR_GOAL_POSITION = 116,
    ADDR_PRESENT_PWM = 124,
    ADDR_PRESENT_CURRENT = 126,
    ADDR_PRESENT_VELOCITY = 128,
    ADDR_PRESENT_POSITION = 132,
  };
  using Step = std::function<void()>;

  int32_t errorCount = 0;
  dynamixel::PacketHandler *packetHandler = nullptr;
  std::atomic<int32_t> threadState{dxlInitial};
  std::atomic<bool> stopRequested{false};
  // The bus thread; joined when the run stops.
  std::thread busThread;
  // Goals published by the tick for the bus thread, one per goal step, under goalMutex.
  std::mutex goalMutex;
  std::vector<float> latestGoals;
  bool haveGoals = false;
  std::vector<DxlGoal *> goalSlots;
  // std::vector<bool> packs its entries into shared words, so writes to two different entries from
  // two threads would still race.
  std::vector<bool> goalNanReported;
  // The abort is reported on the API cell once.
  std::atomic<bool> abortReported{false};
  std::vector<DynamixelBus *> activeBuses;
  // A step takes no arguments, so what it needs, such as a bus or a slot, has to be captured, and
  // anything captured by pointer or reference must outlive these lists.
  std::vector<Step> prepareSteps, setupSteps, txSteps, rxAddSteps, rxReadSteps, cooldownSteps;
  // Serial port timeout of the buses, milliseconds.
  int portTimeoutMs = 50;

  DynamixelApi(CompiledSheet *compiled, ApiSpec const &spec, std::string version);
  // Destroying a std::thread that is still joinable ends the program, so busThread has to be
  // joined before the members go.
  ~DynamixelApi() override;

  void txWarmup(LiveRobotState &state) override;
  void txActuators(CellVals *values, LiveRobotState &state) override;
  void rxSensors(LiveRobotState &state) override;
  bool startLive() override;
  void stopLive() override;

  void setActiveBus(DynamixelBus &bus, std::string const &path);
  void prepareServo(DynamixelBus &bus, uint8_t id);
  void addServoSetup(DynamixelBus &bus, uint8_t id, bool torque);
  void addServoConfig1(DynamixelBus &bus, uint8_t id, addr_t reg, uint8_t value);
  void addServoConfig2(DynamixelBus &bus, uint8_t id, addr_t reg, uint16_t value);
  void addServoReversedShadow(DynamixelBus &bus, uint8_t shadow, uint8_t primary);
  void addServoRxPresents(DynamixelBus &bus, uint8_t id, DxlSlot *pwm, DxlSlot *current, DxlSlot *vel, DxlSlot *pos);
  // The goal slot is in radians, whereas lo and hi are in servo ticks, the unit in which
  // dxlGoalTicks clamps.
  void addServoTxGoalPosition(DynamixelBus &bus, uint8_t id, DxlGoal *goal, int32_t lo, int32_t hi);
  void addServoTorqueOffAtCooldown(DynamixelBus &bus, uint8_t id);

  // The bus thread body and its phases.
  void threadMain();
  void dxl_setup();
  void dxl_update();
  void dxl_teardown();
  void read1ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint8_t &out);
  void read2ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint16_t &out);
  void read4ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint32_t &out);
  void write1ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint8_t v);
  void write2ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint16_t v);
  void write4ByteTxRxCheck(DynamixelBus &bus, uint8_t id, addr_t reg, uint32_t v);

  bool aborted() const;
  // Reports an aborted bus thread on the API cell once and turns the run to emergency.
  void reportAbort(LiveRobotState &state);

private:
  bool checkResult(DynamixelBus &bus, uint8_t id, int result, uint8_t error, char const *tail, addr_t reg);
  void countFailure();
  void storeLive(GenericApiRef const *slot, float v);
};

std::string driveModeName(uint8_t mode);
std::string operatingModeName(uint8_t mode);
std::string getAddrName(DynamixelApi::addr_t addr);
// Goal ticks of a goal in radians, clamped to [lo, hi].
int32_t dxlGoalTicks(float goal, int32_t lo, int32_t hi);

struct DynamixelJoint {
  SheetApi *owner;
  std::string name;
  DxlSlot pos, vel;
  DynamixelJoint(SheetApi *owner, std::string const &name)
      : owner(owner), name(name), pos(owner, name + ".pos", "rad"), vel(owner, name + ".vel", "rad/s")
  {
  }
};

struct DynamixelJointActive : DynamixelJoint {
  DxlSlot pwm, current;
  DxlGoal goalPos;
  DynamixelJointActive(SheetApi *owner, std::string const &name)
      : DynamixelJoint(owner, name), pwm(owner, name + ".pwm", "fraction of full drive"),
        current(owner, name + ".current", "A"), goalPos(owner, name + ".goal_pos", "rad")
  {
  }
};

// J must be constructible from an owner and a name. Members are built in declaration order, waist
// to gripper, and the names nest: prefix "arm" gives "arm.waist.pos".
template <typename J>
struct Vx300s {
  SheetApi *owner;
  std::string prefix;
  J waist, shoulder, elbow, forearm_roll, wrist_angle, wrist_rotate, gripper;
  Vx300s(SheetApi *owner, std::string const &prefix)
      : owner(owner), prefix(prefix), waist(owner, prefix + ".waist"), shoulder(owner, prefix + ".shoulder"),
        elbow(owner, prefix + ".elbow"), forearm_roll(owner, prefix + ".forearm_roll"),
        wrist_angle(owner, prefix + ".wrist_angle"), wrist_rotate(owner, prefix + ".wrist_rotate"),
        gripper(owner, prefix + ".gripper")
  {
  }
};

struct AlohaApi : DynamixelApi {
  // Master joints have two sensor slots each and no goal, puppet joints four sensors and a goal:
  // 14 × 2 + 14 × 5 = 98 slots.
  Vx300s<DynamixelJoint> master_left, master_right;
  Vx300s<DynamixelJointActive> puppet_left, puppet_right;
  // These members are destroyed before the DynamixelApi destructor runs, so the bus thread must
  // have finished with the buses by the end of the AlohaApi destructor's body.
  DynamixelBus busMasterLeft{"master_left"}, busPuppetLeft{"puppet_left"}, busMasterRight{"master_right"},
      busPuppetRight{"puppet_right"};

  AlohaApi(CompiledSheet *compiled, ApiSpec const &spec);
  ~AlohaApi() override;

  void setServoMaster(DynamixelBus &bus, uint8_t id, DynamixelJoint *joint);
  void setServoPuppet(DynamixelBus &bus, uint8_t id, DynamixelJointActive *joint, int32_t lo, int32_t hi);
  void setServoGripper(DynamixelBus &bus, uint8_t id, DynamixelJointActive *joint, uint16_t limit);
};
