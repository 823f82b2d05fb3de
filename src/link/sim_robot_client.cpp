/*
 * Runs a compiled sheet on a robot host and collects the records it sends back. The exchange is a
 * chain driven by onRx: connecting asks for the robot, its acquisition triggers sending the cached
 * files and the sheet, and a clean load with a matching API schema triggers the start. While
 * running, replay records and chunk references flow in and keyboard changes flow out, until the
 * host reports the stop. The replay buffer is shared with readers, so its mutex is held around
 * each access after construction. A failure at any of these stages puts the client in the error
 * state.
 */
#include "link/sim_robot_client.h"

#include <climits>
#include <cmath>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <sstream>

#include <cereal/types/array.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <yaml-cpp/yaml.h>

#include "api/api.h"
#include "api/api_schema.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/cached_resources.h"
#include "doc/page_io.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"
#include "doc/sheet_file.h"
#include "link/link_auth.h"
#include "link/link_proto.h"
#include "remote/net_text.h"

namespace {

// Indexed by the numeric value of State, so the order here must follow the enum.
char const *const stateNames[] = {"idle", "acquiring", "compiling", "starting", "running", "done", "error"};

// Limits on what the host sends.
constexpr uint64_t maxErrorLines = 100'000;
constexpr uint64_t maxLineLen = 1'000'000;
constexpr uint64_t maxInstanceName = 4096;

// The value of a port text of decimal digits when it is from 1 to 65535, else 0.
unsigned portNumber(std::string const &digits)
{
  // Leading zeros are skipped before the length test, and more than five digits are refused before
  // stoul, which therefore cannot overflow. "0080" gives 80; "70000" and "000" give 0.
  size_t at = digits.find_first_not_of('0');
  if (at == std::string::npos || digits.size() - at > 5) return 0;
  unsigned v = unsigned(std::stoul(digits.substr(at)));
  return v <= 65535 ? v : 0;
}

// The cached bytes of a file, or null when the cache holds none.
std::shared_ptr<Blob> cachedBytes(std::string const &name)
{
  // The lock covers only the lookup; the returned shared pointer keeps the bytes alive afterwards,
  // even if the cache drops its entry.
  std::lock_guard<std::mutex> lock(cachedResources.mutex);
  auto it = cachedResources.entries.find(name);
  if (it == cachedResources.entries.end() || !it->second.haveBytes) return nullptr;
  return it->second.bytes;
}

} // namespace

std::ostream &operator<<(std::ostream &os, SimRobotClient::State s)
{
  // A value outside the table is printed as its number, for example "(9)", instead of reading past
  // the names.
  if (uint32_t(s) < std::size(stateNames)) return os << stateNames[uint32_t(s)];
  return os << "(" << uint32_t(s) << ")";
}

void splitHostPort(std::string const &text, std::string const &defPort, std::string &host, std::string &port)
{
  size_t colon = text.rfind(':');
  // Splits only at a single colon followed by digits alone. "cam:7000" gives cam and 7000; "cam:"
  // and "::1" are kept whole as the host, with the default port.
  bool digits = colon != std::string::npos && colon + 1 < text.size() && text.find(':') == colon;
  for (size_t i = colon + 1; digits && i < text.size(); i++) digits = text[i] >= '0' && text[i] <= '9';
  if (digits) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  else {
    host = text;
    port = defPort;
  }
}
void allowTokenForSheet(CompiledSheet const *compiled)
{
  if (!compiled || !compiled->robotHost) return;
  std::string host, port;
  splitHostPort(*compiled->robotHost, robotChannelPort, host, port);
  // The port is discarded: permission is given per host, so it also covers fetches from that host
  // over the blob channel.
  allowTokenHost(host);
}

SimRobotClient::SimRobotClient(std::shared_ptr<CompiledSheet const> compiled_)
    : sheetLife(compiled_ ? compiled_->docLife.lock() : nullptr), compiled(std::move(compiled_))
{
  label = "SimRobotClient";
  std::string hostText = compiled && compiled->robotHost ? *compiled->robotHost : std::string("localhost");
  // A port such as "07000" is rewritten as "7000". A bad one is only remembered in hostError,
  // since a constructor has no state to report; startRobotClient refuses to connect because of it.
  splitHostPort(hostText, robotChannelPort, robotHost, robotPort);
  // The resolver would take the port modulo 65536.
  if (unsigned p = portNumber(robotPort)) robotPort = std::to_string(p);
  else hostError = "daemon_robot_host \"" + hostText + "\": port " + robotPort + " is outside 1-65535";
  replayBuffer = std::make_shared<ReplayBuffer>();
  if (!compiled) return;
  // Gives every API of the sheet an entry up front, even if the host never sends a record for it.
  for (auto const &api : compiled->apis) {
    auto &ent = replayBuffer->byApi[api->apiInstance];
    ent.apiVersion = api->apiVersion;
    ent.records.reserve(16384);
  }
}

SimRobotClient::~SimRobotClient() = default;

void SimRobotClient::startRobotClient()
{
  if (!hostError.empty()) {
    Wred() << label << ": " << hostError << "; not connecting";
    state = State::error;
    return;
  }
  // The robot host ticks every dt: a step that does not advance time cannot run live.
  if (compiled && !(compiled->dt > 0.0f && std::isfinite(compiled->dt))) {
    Wred() << label << ": dt is " << compiled->dt << "; a live run needs a finite dt above 0; not connecting";
    state = State::error;
    return;
  }
  addClientToken(*this, label);
  // Lets the fetcher clients present the token to this host as well.
  allowTokenHost(robotHost);
  startWebsocketClient(robotHost, robotPort, robotChannelPath);
}

void SimRobotClient::stopRobot()
{
  // Only asks; the state becomes done when the host answers with robotStopped.
  if (connected) txCereal(code(RemoteProtoCmd::stopRobot));
}

void SimRobotClient::onClientConnect()
{
  txCereal(code(RemoteProtoCmd::acquireRobot), reserved1, reserved2);
}

void SimRobotClient::onError(std::string_view)
{
  state = State::error;
}

void SimRobotClient::onEof()
{
  // robotStopped sets done before it closes the link, so an expected close is not turned into an
  // error.
  if (state != State::done) state = State::error;
}

void SimRobotClient::txStuffThisFileInYourCache(std::string const &name, Blob const &bytes)
{
  SyncLogger() << "Send " << name << " size=" << bytes.size;
  // A file that cannot be encoded is reported and skipped, so the remaining files and the sheet
  // itself are still sent.
  try {
    txCereal(code(RemoteProtoCmd::stuffThisFileInYourCache), name, bytes);
  }
  catch (std::exception const &e) {
    Wred() << label << ": " << name << ": " << e.what();
  }
}

void SimRobotClient::txLoadSheet()
{
  SheetDoc *sheet = compiled ? compiled->sheet : nullptr;
  if (!sheet) return;
  // Files go out ahead of the loadSheet message, so they reach the host before the sheet that uses
  // them.
  for (auto const &name : compiled->dataFiles) {
    if (auto bytes = cachedBytes(name)) txStuffThisFileInYourCache(name, *bytes);
    else Wred() << "Can't send " << name << " to daemon: not cached in memory";
  }
  for (unsigned page = 0; page < sheet->nPages && page < sheet->pageFile.size(); page++) {
    std::string const &f = sheet->pageFile[page];
    // The size test also keeps size() - 3 from wrapping. A page file "walk.pk" leads to
    // "walk.params"; pages with another ending have no archive to send.
    if (f.size() < 3 || f.compare(f.size() - 3, 3, ".pk") != 0) continue;
    std::string archive = f.substr(0, f.size() - 3) + ".params";
    if (auto bytes = cachedBytes(archive)) txStuffThisFileInYourCache(archive, *bytes);
  }
  if (verbose >= 1) SyncLogger() << label << ": acquireRobotOk ";
  // Written by hand because the number of fields varies: the command, the page count, a name and
  // text per page, then the expected API versions.
  std::ostringstream s;
  {
    cereal::BinaryOutputArchive ar(s);
    uint32_t nPages = sheet->nPages;
    ar(code(RemoteProtoCmd::loadSheet), nPages);
    for (unsigned page = 0; page < nPages; page++) {
      // A page without a file name is sent with an empty one, so the number of pairs still matches
      // the count.
      std::string name = page < sheet->pageFile.size() ? sheet->pageFile[page] : std::string();
      std::string text;
      dumpPage(*sheet, text, page);
      ar(name, text);
    }
    ar(getExpectedApiVersions(compiled->apis));
  }
  txPkt(s);
}

void SimRobotClient::txUpdateCellParams(unsigned cell)
{
  SheetDoc *sheet = compiled ? compiled->sheet : nullptr;
  if (!sheet || cell >= sheet->cellParams.size()) return;
  // Values travel without their parameter names, in the order of this list, so none may be left
  // out: a missing one has to hold its place.
  auto const &pis = sheet->cellParams[cell];
  if (pis.empty()) return;
  std::vector<float> values;
  for (unsigned p : pis) {
    float v = 0.0f;
    try {
      if (sheet->paramValues) v = sheet->paramValues->valueByParam_F(p);
    }
    catch (std::exception const &) {
      // A missing param is sent as 0; the host reports it.
    }
    values.push_back(v);
  }
  std::string name = sheet->getCellName(cell);
  {
    SyncLogger l;
    l << "tx updateCellParams: " << name << " [";
    for (size_t i = 0; i < values.size(); i++) l << (i ? " " : "") << values[i];
    l << "]";
  }
  txCereal(code(RemoteProtoCmd::updateCellParams), name, values);
}

void SimRobotClient::txUpdateKbd(std::array<bool, 128> const &flags)
{
  // kbdSent is not touched before the run, so keys already held when it starts count as changes on
  // the first call afterwards.
  if (state != State::running) return;
  bool changed = false;
  for (size_t i = 0; i < flags.size(); i++) {
    if (flags[i] != kbdSent[i]) {
      kbdSent[i] = flags[i];
      changed = true;
    }
  }
  // The whole array is sent, not just the changed flags.
  if (changed) txCereal(code(RemoteProtoCmd::updateKbd), kbdSent);
}

int SimRobotClient::getRunningTick() const
{
  // Finds the last tick that every reporting API has reached. Record lists of 120, 100 and 0 give
  // 99: the empty one is skipped, so a silent API does not hold the result at 0.
  std::shared_lock lock(replayBuffer->mutex);
  int ret = INT_MAX;
  bool any = false;
  if (compiled) {
    for (auto const &api : compiled->apis) {
      auto it = replayBuffer->byApi.find(api->apiInstance);
      size_t n = it == replayBuffer->byApi.end() ? 0 : it->second.records.size();
      if (n == 0) continue;
      int v = n >= 2 ? int(std::min<size_t>(n - 1, INT_MAX)) : 0;
      ret = std::min(ret, v);
      any = true;
    }
  }
  return any ? ret : 0;
}

void SimRobotClient::onRx(cereal::BinaryInputArchive &archive)
{
  LinkIn in(archive);
  int32_t cmd = in.i32();
  if (verbose >= 2) SyncLogger() << label << ": cmd=" << cmd;
  switch (RemoteProtoCmd(cmd)) {
    case RemoteProtoCmd::log: {
      std::string text = in.string(maxLineLen);
      Wred() << label << ": " << escapeForLog(text);
      return;
    }
    case RemoteProtoCmd::acquireRobotOk:
      // The sheet is sent from within this handler, so the state moves to compiling only after the
      // whole message has been handed over.
      txLoadSheet();
      state = State::compiling;
      return;
    case RemoteProtoCmd::loadSheetOk: return rxLoadSheetOk(in);
    case RemoteProtoCmd::loadSheetFailed:
      if (verbose >= 0) W() << label << ": loading sheet failed";
      // Set before stop(), so that the state already tells the outcome when the link closes.
      state = State::error;
      stop();
      return;
    case RemoteProtoCmd::robotStarted: {
      double t = in.f64();
      // The host's clock sets the origin of the replay when usable; zero, negative, infinite or
      // NaN times fall back to local time.
      if (!std::isfinite(t) || t <= 0.0) {
        SyncLogger() << label << ": robotStarted with start time " << t << "; taking the local clock";
        t = realtime();
      }
      {
        std::unique_lock lock(replayBuffer->mutex);
        replayBuffer->createTime = t;
      }
      if (verbose >= 0) W() << label << ": robot started";
      state = State::running;
      return;
    }
    case RemoteProtoCmd::robotStopped:
      if (verbose >= 0) W() << label << ": robot stopped";
      state = State::done;
      stop();
      return;
    case RemoteProtoCmd::appendReplay: return rxAppendReplay(in);
    case RemoteProtoCmd::chunkList: return rxChunkList(in);
    default: W() << label << ": unknown cmd " << cmd; return;
  }
}

void SimRobotClient::rxChunkList(LinkIn &in)
{
  // The same limit bounds one message here and the whole run below.
  auto refs = in.blobRefList(maxChunkRefs);
  if (verbose >= 1) {
    SyncLogger l;
    l << "chunkList [";
    for (size_t i = 0; i < refs.size(); i++) l << (i ? " " : "") << refs[i];
    l << "]";
  }
  uint64_t dropped = 0;
  for (auto const &ref : refs) {
    // Repeats are skipped before the limit is tested, so they are never counted as dropped.
    // chunkList keeps the order of first arrival.
    if (chunkSeen.count(ref)) continue;
    if (chunkList.size() >= maxChunkRefs) {
      dropped++;
      continue;
    }
    chunkSeen.insert(ref);
    chunkList.push_back(ref);
  }
  // Tested before the total is raised, so the message appears once per run.
  if (dropped && droppedChunkRefs == 0)
    SyncLogger() << label << ": chunkList: more than " << maxChunkRefs << " chunk files in one run; the rest are dropped";
  droppedChunkRefs += dropped;
}

void SimRobotClient::rxLoadSheetOk(LinkIn &in)
{
  // Errors and schema are both read before either is judged, following their order in the message.
  auto errors = in.stringList(maxErrorLines, maxLineLen);
  for (auto &e : errors) e = escapeForLog(e);
  YAML::Node remote = in.yaml();
  if (!errors.empty()) {
    W() << label << ": loadSheetOk " << errors;
    state = State::error;
    return;
  }
  if (verbose >= 1) SyncLogger() << label << ": loadSheetOk " << errors;
  // Without a compiled sheet the host's schema is compared with an empty list.
  YAML::Node local = compiled ? getApiSchema(*compiled) : YAML::Node(YAML::NodeType::Sequence);
  std::ostringstream report;
  if (checkSchemaMatch(local, remote, report)) {
    if (verbose >= 1) W() << label << ": Schema matches exactly, starting robot";
    // The robot is started only from here, after an error-free load and a schema match; running
    // follows when the host confirms with robotStarted.
    txCereal(code(RemoteProtoCmd::startRobot));
    state = State::starting;
  }
  else {
    // The host's names are in the report: each line is escaped on its own.
    std::istringstream lines(report.str());
    std::string line, safe;
    while (std::getline(lines, line)) safe += (safe.empty() ? "" : "\n") + escapeForLog(line);
    Wred() << safe;
    state = State::error;
  }
}

void SimRobotClient::rxAppendReplay(LinkIn &in)
{
  // Without a compiled sheet the limit is 0 and every record is dropped.
  int64_t tickLimit = compiled ? compiled->tickCountSteps() : 0;
  uint64_t dropped = 0;
  {
    std::unique_lock lock(replayBuffer->mutex);
    for (;;) {
      // A true flag precedes each record and a false one ends the list. Each record is read in
      // full before it is judged, so that skipping it leaves the reader at the next flag.
      if (!in.boolean()) break;
      std::string name = in.string(maxInstanceName);
      uint32_t tick = in.u32();
      Blob rec;
      in.blob(rec);
      if (verbose >= 2) SyncLogger() << label << ": appendReplay " << name << " " << tick;
      // Compared as 64-bit, so a tick of 4294967295 stays large and does not turn into -1. This
      // also bounds the resize below.
      if (int64_t(tick) >= tickLimit) {
        dropped++;
        continue;
      }
      SheetApi const *api = nullptr;
      if (compiled)
        for (auto const &a : compiled->apis)
          if (a->apiInstance == name) api = a.get();
      // Only the sheet's own APIs are kept. Pointers (drawing handles) in a peer's record mean
      // nothing here; a record of another layout would be skipped by every replay.
      if (!api || !api->acceptForeignRecord(rec)) {
        dropped++;
        continue;
      }
      auto &records = replayBuffer->byApi[name].records;
      // Ticks may arrive with gaps: tick 5 after three records makes the list 6 long, with slots 3
      // and 4 empty until their records come. getRunningTick goes by this length.
      if (tick >= records.size()) records.resize(size_t(tick) + 1);
      records[tick] = std::move(rec);
    }
  }
  // Reported after the lock is released, and only for the first message that dropped something;
  // later drops just add to the total.
  if (dropped) {
    if (droppedRecords == 0)
      SyncLogger() << label << ": dropped " << dropped << " records (tick beyond " << tickLimit
                   << ", wrong size or an API the sheet does not have)";
    droppedRecords += dropped;
  }
  uiPollLive = true;
}
