/*
 * Talks to the controllers of a pneumatic rig through one network engine per host option. Incoming
 * subrecords run handlers that read the packet strictly in sequence and store floats in the live
 * record; txActuators builds outgoing packets from the actuator cells. During warmup, txWarmup
 * requests updates and lists the controllers not yet heard from. An engine without a host option
 * stays null, which the sending code checks.
 */
#include "env/kel4_api.h"

#include "base/clock.h"
#include "base/packet.h"
#include "runtime/assoc.h"

namespace {

ApiRegister kel4Register("kel4", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<Kel4Api>(compiled, spec);
});

} // namespace

Kel4Api::Kel4Api(CompiledSheet *compiled_, ApiSpec const &spec)
    : SheetApi(compiled_, spec, "kel4.3"), lht(this, "lht"), lhf(this, "lhf"), lhs(this, "lhs"), lki(this, "lki"),
      lko(this, "lko"), lai(this, "lai"), lao(this, "lao"), rht(this, "rht"), rhf(this, "rhf"), rhs(this, "rhs"),
      rki(this, "rki"), rko(this, "rko"), rai(this, "rai"), rao(this, "rao"), reg0(this, "reg0"), lf(this, "lf"),
      rf(this, "rf"), imu(this, "imu"), harness(this, "harness"), overall(this, "overall"),
      valveOpenMode(this, "valveOpenMode")
{
  recordsLive = true;
}

Kel4Api::~Kel4Api() = default;

bool Kel4Api::startLive()
{
  // The base goes first because the handlers store into liveRecord, and kvrStore drops values
  // while there is no record.
  bool ok = SheetApi::startLive();
  setupEngines();
  return ok;
}

void Kel4Api::setupEngines()
{
  // A missing option gives null, which skips that controller's handlers and start.
  auto mk = [&](char const *option, char const *name, std::shared_ptr<KvrNetworkEngine> &field) -> KvrNetworkEngine * {
    auto host = assoc_string_view(options, option);
    if (!host) return nullptr;
    field = std::make_shared<KvrNetworkEngine>(name, std::string(*host), "10000");
    return field.get();
  };
  // Every update subrecord starts with the sample's tick count, checked for staleness when set.
  auto stamp = [](KvrNetworkEngine *e, double rxTime, packet &pkt, uint64_t pktTicks) {
    // These eight bytes are read even when they turn out zero, since the fields after them depend
    // on the position.
    uint64_t sampleTicks = pkt.get_le_uint64();
    if (sampleTicks != 0) kvrConvTimestamp(*e, rxTime, sampleTicks, pktTicks);
  };
  if (auto *e = mk("l_leg_host", "l_leg", lLegEngine)) {
    // The handler captures a plain engine pointer: a shared_ptr held in the engine's own handler
    // table would keep the engine alive forever.
    e->updateHandlers['l'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      float sup = kvrRxQ24(pkt.get_le_int32()), exh = kvrRxQ24(pkt.get_le_int32());
      kvrStore(liveRecord, reg0.supPressure, &sup, 1);
      kvrStore(liveRecord, reg0.exhPressure, &exh, 1);
      // The list follows the packet, not the declaration order of the members. Seven servos of 16
      // words take 448 bytes; with the stamp and both pressures the handler reads 464.
      for (auto *s : {&lhs, &lki, &lhf, &lht, &lko, &lai, &lao}) s->rxPneuservoState(pkt, liveRecord);
      lLegSeen = true;
    };
    e->start();
  }
  if (auto *e = mk("r_leg_host", "r_leg", rLegEngine)) {
    e->updateHandlers['l'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      // The right leg has its own servo order and no regulator words, so it cannot share the left
      // leg's list.
      for (auto *s : {&rao, &rai, &rko, &rht, &rhf, &rki, &rhs}) s->rxPneuservoState(pkt, liveRecord);
      rLegSeen = true;
    };
    e->start();
  }
  if (auto *e = mk("l_foot_host", "l_foot", lFootEngine)) {
    e->updateHandlers['f'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      lf.rxFootState(pkt, liveRecord);
      lFootSeen = true;
    };
    e->start();
  }
  if (auto *e = mk("r_foot_host", "r_foot", rFootEngine)) {
    e->updateHandlers['f'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      rf.rxFootState(pkt, liveRecord);
      rFootSeen = true;
    };
    e->start();
  }
  if (auto *e = mk("harness_host", "harness", harnessEngine)) {
    e->updateHandlers['h'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      harness.rxLiftState(pkt, liveRecord);
      harnessSeen = true;
    };
    e->updateHandlers['c'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      float v = float(pkt.get_le_uint8());
      kvrStore(liveRecord, harness.clapperDigit, &v, 1);
    };
    e->updateHandlers['t'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      float v = float(pkt.get_le_uint8());
      kvrStore(liveRecord, harness.camtrig, &v, 1);
    };
    e->start();
  }
  if (auto *e = mk("gyro_host", "gyro", gyroEngine)) {
    e->updateHandlers['a'] = [this, e, stamp](double t, packet &pkt, uint64_t ticks, bool &) {
      stamp(e, t, pkt, ticks);
      // The value is not used, but it has to be consumed so that the gyro fields start at the
      // right byte.
      pkt.get_le_uint32();
      imu.rxGyroState(pkt, liveRecord);
      gyroSeen = true;
    };
    e->start();
  }
}

void Kel4Api::stopLive()
{
  SheetApi::stopLive();
  for (auto *e : {&lLegEngine, &rLegEngine, &lFootEngine, &rFootEngine, &gyroEngine, &harnessEngine}) {
    // reset() drops only this reference, so the sockets are closed first in case another owner
    // keeps the engine alive.
    if (*e) {
      (*e)->closeSockets();
      e->reset();
    }
  }
}

void Kel4Api::txUpdate(double now, packet &pkt, KvrNetworkEngine *engine)
{
  // Limits requests per engine: after one at 10.0 s, a call at 10.15 adds nothing and one at 10.25
  // adds a 'U'.
  if (now - engine->lastUpdateRequest > 0.2) {
    pkt.add_le_uint8('U');
    engine->lastUpdateRequest = now;
  }
}

void Kel4Api::txWarmup(LiveRobotState &state)
{
  double now = realtime();
  std::pair<std::shared_ptr<KvrNetworkEngine> *, bool *> order[6] = {
      {&lLegEngine, &lLegSeen}, {&rLegEngine, &rLegSeen}, {&lFootEngine, &lFootSeen},
      {&rFootEngine, &rFootSeen}, {&gyroEngine, &gyroSeen}, {&harnessEngine, &harnessSeen}};
  char const *names[6] = {"l_leg", "r_leg", "l_foot", "r_foot", "gyro", "harness"};
  for (auto &o : order) {
    auto &e = *o.first;
    if (e && e->isReady()) {
      packet p;
      txUpdate(now, p, e.get());
      e->txPkt(p);
    }
  }
  // A controller without an engine is listed too while unseen, for example as "l_leg(null)".
  for (int i = 0; i < 6; i++) {
    if (*order[i].second) continue;
    auto &e = *order[i].first;
    state.warmupWaiting.push_back(e ? e->name : std::string(names[i]) + "(null)");
  }
}

void Kel4Api::txActuators(CellVals *values, LiveRobotState &)
{
  double now = realtime();
  // A NaN fails the comparison and gives '.', as does exactly 0.5.
  uint8_t mode = valveOpenMode.at(values) > 0.5f ? 'O' : '.';
  if (lLegEngine && lLegEngine->isReady()) {
    packet p;
    txUpdate(now, p, lLegEngine.get());
    p.add_le_uint8('V');
    p.add_le_uint8(mode);
    p.add_le_uint32(uint32_t(kvrTxQ24(reg0.setpoint->at(values))));
    // Same order as in the receiving handler. Each servo adds 14 words, so the subrecord is 1 + 1
    // + 4 + 7 × 56 = 398 bytes.
    for (auto *s : {&lhs, &lki, &lhf, &lht, &lko, &lai, &lao}) s->txPneuservoAct(p, values);
    lLegEngine->txPkt(p);
  }
  if (rLegEngine && rLegEngine->isReady()) {
    packet p;
    txUpdate(now, p, rLegEngine.get());
    p.add_le_uint8('V');
    p.add_le_uint8(mode);
    for (auto *s : {&rao, &rai, &rko, &rht, &rhf, &rki, &rhs}) s->txPneuservoAct(p, values);
    rLegEngine->txPkt(p);
  }
  // No actuator values go to the feet and gyro; their packets carry at most the update request.
  for (auto *e : {&lFootEngine, &rFootEngine, &gyroEngine}) {
    if (*e && (*e)->isReady()) {
      packet p;
      txUpdate(now, p, e->get());
      (*e)->txPkt(p);
    }
  }
  if (harnessEngine && harnessEngine->isReady()) {
    packet p;
    txUpdate(now, p, harnessEngine.get());
    p.add_le_uint8('V');
    harness.txLiftAct(p, values);
    p.add_le_uint8(0);
    harnessEngine->txPkt(p);
  }
}
