/*
 * Runs one client's session on the robot host, one message per onRx() call. The usual path is data
 * files first, then loadSheet, which builds and compiles the sheet, then startRobot, which hands
 * it to a LiveRobotTicker. While running, the ticker calls txUpdate() and flushLogs() to stream
 * new records and log lines; at the end it calls robotHasStopped(), which releases the sheet and
 * the files. A refused file makes the later loadSheet fail, so no run starts on incomplete data.
 */
#include "robot/sim_robot_server.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>

#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <yaml-cpp/yaml.h>

#include "api/api.h"
#include "api/api_schema.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/cached_resources.h"
#include "doc/param_suite.h"
#include "doc/sheet_file.h"
#include "link/link_proto.h"
#include "remote/net_text.h"
#include "robot/live_robot_ticker.h"
#include "sheet/sheet.h"
#include "sim/trace.h"

namespace {

// Indexed by the state's number, so the order must follow the enum; a number beyond the table is
// printed in parentheses.
char const *const stateNames[] = {"idle", "loadSheetDone", "acquireWait", "acquireRobotDone",
                                  "liveTicker", "done", "error"};

// Limits on what a client sends.
constexpr uint32_t maxPages = 10'000;
constexpr uint64_t maxNameLen = 4096;
constexpr uint64_t maxPageText = 100'000'000;
constexpr uint64_t maxParams = 1'000'000;
constexpr uint64_t maxVersions = 10'000;

constexpr unsigned noIndex = 0xFFFFFFFFu;

// Sizes are compared first, and two empty blobs match without memcmp, which needs valid pointers
// even for length 0.
bool sameBytes(std::shared_ptr<Blob> const &held, Blob const &b)
{
  return held && held->size == b.size && (b.size == 0 || std::memcmp(held->data, b.data, b.size) == 0);
}

} // namespace

std::ostream &operator<<(std::ostream &os, SimRobotServer::State s)
{
  if (uint32_t(s) < std::size(stateNames)) return os << stateNames[uint32_t(s)];
  return os << "(" << uint32_t(s) << ")";
}

SimRobotServer::SimRobotServer(boost::asio::ip::tcp::socket &&socket) : AsyncWebsocket(std::move(socket))
{
  label = "SimRobotServer";
}

SimRobotServer::~SimRobotServer()
{
  releaseFiles();
}

void SimRobotServer::releaseFiles()
{
  std::lock_guard<std::mutex> lock(cachedResources.mutex);
  for (auto const &[name, bytes] : sentFiles) {
    auto it = cachedResources.entries.find(name);
    // Compares pointers, not contents: an entry that another client has since replaced under this
    // name holds a different blob and stays.
    if (it != cachedResources.entries.end() && it->second.inMemory && it->second.bytes == bytes)
      cachedResources.entries.erase(it);
  }
  sentFiles.clear();
  // The clamp keeps the unsigned total from wrapping below zero.
  if (filesTotal) filesTotal->held -= std::min(filesTotal->held, sentFileBytes);
  sentFileBytes = 0;
}

void SimRobotServer::rxStuffFile(LinkIn &in)
{
  std::string name = in.string(maxNameLen);
  auto bytes = std::make_shared<Blob>();
  in.blob(*bytes);
  auto old = sentFiles.find(name);
  uint64_t replaced = old == sentFiles.end() ? 0 : old->second->size;
  // A file sent again under the same name gives its old size back, so only the other files count
  // against the limit.
  uint64_t others = sentFileBytes - replaced;
  // Room left under a limit once the bytes this file replaces are given back.
  auto fits = [&](uint64_t held, uint64_t max) { return bytes->size <= max - std::min(held, max); };
  std::string refusal;
  // With filesMax at 100 and 70 bytes in other files, 30 bytes fit and 31 do not. When the limit
  // is already reached, the room is 0 and only an empty file fits.
  if (!fits(others, filesMax))
    refusal = "the data files of one client may hold " + std::to_string(filesMax) + " bytes at most";
  else if (filesTotal && !fits(filesTotal->held - std::min(filesTotal->held, replaced), filesTotal->max))
    refusal = "the data files of all clients of this host may hold " + std::to_string(filesTotal->max) +
              " bytes at most";
  if (!refusal.empty()) {
    filesRefused = true;
    txLog(name + ": refused: " + refusal);
    return;
  }
  {
    // The cache keeps the objects it built when other bytes are put in under the same name; for
    // this client's bytes (another client's file of that name, or one of this host's disk) it
    // starts afresh. Sheets compiled from the old entry hold their own objects.
    std::lock_guard<std::mutex> lock(cachedResources.mutex);
    auto it = cachedResources.entries.find(name);
    if (it != cachedResources.entries.end() && !sameBytes(it->second.bytes, *bytes)) cachedResources.entries.erase(it);
  }
  // The cache and sentFiles get the same pointer, by which releaseFiles() recognises its own
  // entry.
  cachedResources.stuffInCache(name, bytes);
  // A host total of 500 where 60 bytes replace 40 becomes 520.
  if (filesTotal) filesTotal->held = filesTotal->held - std::min(filesTotal->held, replaced) + bytes->size;
  sentFileBytes = others + bytes->size;
  sentFiles[name] = std::move(bytes);
}

void SimRobotServer::txLog(std::string const &text)
{
  SyncLogger() << label << ": " << escapeForLog(text);
  if (!failed) txCereal(code(RemoteProtoCmd::log), text);
}

void SimRobotServer::onRxRefused(std::string const &text)
{
  txCereal(code(RemoteProtoCmd::log), text);
}

void SimRobotServer::onEof()
{
  if (!ticker) return;
  // Losing the client counts as a stop request, so a running robot cools down instead of halting
  // at once; the ticker acts on it at its next tick.
  ticker->live.state = LiveRobotTicker::stopRequested(ticker->live.state);
}

void SimRobotServer::onError(std::string_view)
{
  onEof();
}

void SimRobotServer::onRx(cereal::BinaryInputArchive &archive)
{
  LinkIn in(archive);
  int32_t cmd = in.i32();
  if (verbose != 0) SyncLogger() << label << ": onRx cmd=" << cmd;
  switch (RemoteProtoCmd(cmd)) {
    case RemoteProtoCmd::log: {
      std::string text = in.string(1'000'000);
      SyncLogger() << label << ": " << escapeForLog(text);
      return;
    }
    case RemoteProtoCmd::loadSheet: return rxLoadSheet(in);
    case RemoteProtoCmd::acquireRobot: {
      std::string a = in.string(maxNameLen), b = in.string(maxNameLen);
      SyncLogger() << label << ": acquireRobot " << escapeForLog(a);
      // Granted at once, without waiting for another holder; neither string affects the answer.
      txCereal(code(RemoteProtoCmd::acquireRobotOk));
      state = State::acquireRobotDone;
      return;
    }
    case RemoteProtoCmd::startRobot:
      if (sheet && compiled) startRobot();
      return;
    case RemoteProtoCmd::stopRobot: {
      if (!ticker) return;
      auto old = ticker->live.state;
      auto now = LiveRobotTicker::stopRequested(old);
      ticker->live.state = now;
      SyncLogger() << label << ": Requested stop " << old << " -> " << now;
      return;
    }
    case RemoteProtoCmd::updateCellParams:
      if (sheet) rxUpdateCellParams(in);
      return;
    case RemoteProtoCmd::updateKbd: {
      if (!sheet || !compiled) return;
      KbdFlags keys = in.kbd();
      for (auto const &api : compiled->apis) api->setKbd(keys);
      return;
    }
    case RemoteProtoCmd::stuffThisFileInYourCache: return rxStuffFile(in);
    default: SyncLogger() << label << ": unknown cmd " << cmd; return;
  }
}

void SimRobotServer::rxLoadSheet(LinkIn &in)
{
  if (filesRefused) {
    txCereal(code(RemoteProtoCmd::loadSheetFailed));
    state = State::error;
    return;
  }
  sheet = std::make_shared<Sheet>();
  // Each page takes at least its two string counts.
  uint32_t nPages = in.count32(16, maxPages, "page list");
  std::vector<std::pair<std::string, std::string>> pages;
  pages.reserve(nPages);
  for (uint32_t i = 0; i < nPages; i++) {
    std::string name = in.string(maxNameLen);
    std::string text = in.string(maxPageText);
    pages.emplace_back(std::move(name), std::move(text));
  }
  // All pages exist before any text is read, so index i below names the page of the same rank in
  // the message.
  for (uint32_t i = 0; i < nPages; i++) sheet->mkPage(pages[i].first, Eigen::Vector2f(0.0f, 0.0f), noIndex);
  for (uint32_t i = 0; i < nPages; i++) {
    if (!undumpPage(*sheet, pages[i].second, i)) {
      SyncLogger() << label << ": Error loading " << escapeForLog(pages[i].first);
      txCereal(code(RemoteProtoCmd::loadSheetFailed));
      state = State::error;
      return;
    }
  }
  auto expected = in.textMap(maxVersions, maxNameLen);
  SyncLogger() << label << ": loadSheet expectedApiVersion=" << escapeForLog(fmtTextMap(expected));
  compiled = sheet->compile(EmitMode::robot);
  bool ok = compiled &&
            checkExpectedApiVersions(compiled->apis, expected, [this](std::string const &t) { txLog(t); });
  if (!ok) {
    txCereal(code(RemoteProtoCmd::loadSheetFailed));
    state = State::error;
    return;
  }
  // The APIs share the one set that txChunkList() sends when the run ends.
  for (auto const &api : compiled->apis) api->liveBlobRefs = chunkSet;
  YAML::Node schema = getApiSchema(*compiled);
  txCereal(code(RemoteProtoCmd::loadSheetOk), sheet->errors(), LinkYaml{schema});
  state = State::loadSheetDone;
}

void SimRobotServer::rxUpdateCellParams(LinkIn &in)
{
  std::string name = in.string(maxNameLen);
  std::vector<float> values = in.floatList(maxParams);
  unsigned cell = sheet->getCell(name);
  if (cell == noIndex || cell >= sheet->cellParams.size()) {
    txLog("No cell named " + name);
    return;
  }
  auto const &pis = sheet->cellParams[cell];
  // A mismatch is reported, but the common part still applies: 3 values for 2 parameters set both,
  // and 1 value for 2 leaves the second alone.
  if (values.size() != pis.size()) {
    txLog("Param count mismatch in " + name + ": " + std::to_string(values.size()) + " / " +
          std::to_string(pis.size()) + " continuing");
  }
  // The trace has parameters of its own, so a change made during a run must reach them as well as
  // the sheet's.
  ParamSuite *traceParams = ticker && ticker->trace ? ticker->trace->params.get() : nullptr;
  for (size_t i = 0; i < values.size() && i < pis.size(); i++) {
    unsigned p = pis[i];
    if (p == noIndex) {
      txLog("Missing param in " + name + ": " + std::to_string(i));
      continue;
    }
    for (ParamSuite *s : {&sheet->params, traceParams}) {
      if (!s) continue;
      try {
        Eigen::MatrixXf &m = s->mutValueByParam(p);
        // Only the first element is set, and an empty matrix is left alone.
        if (m.size() > 0) m(0) = values[i];
      }
      catch (std::exception const &e) {
        txLog("Param " + std::to_string(p) + " of " + name + ": " + e.what());
        // Leaves the inner loop only: the suites after the failing one are skipped for this
        // parameter, and the next value still gets its turn.
        break;
      }
    }
  }
}

void SimRobotServer::startRobot()
{
  auto self = std::static_pointer_cast<SimRobotServer>(shared_from_this());
  auto t = std::make_shared<LiveRobotTicker>(self);
  // Stored before startLive() but also held by t: a failed start runs stopLive(), which reaches
  // robotHasStopped() and resets ticker while the ticker's own code is still running.
  ticker = t;
  if (t->startLive()) {
    double start = t->trace ? t->trace->startTime : 0.0;
    txCereal(code(RemoteProtoCmd::robotStarted), start);
    state = State::liveTicker;
    return;
  }
  if (compiled) {
    for (auto const &api : compiled->apis)
      for (auto const &e : api->errors) txLog(e);
  }
  if (!failed) txCereal(code(RemoteProtoCmd::robotStopped));
  state = State::error;
  if (ticker) {
    auto left = ticker;
    left->stopLive();
  }
}

void SimRobotServer::robotHasStopped()
{
  // Chunk list and logs go out before robotStopped, so the client has them when it learns of the
  // end. With sheet and compiled gone, another startRobot does nothing until a new loadSheet.
  txChunkList();
  flushLogs();
  ticker.reset();
  sheet.reset();
  compiled.reset();
  releaseFiles();
  state = State::done;
  if (!failed) txCereal(code(RemoteProtoCmd::robotStopped));
}

void SimRobotServer::txChunkList()
{
  if (!chunkSet) return;
  std::vector<BlobRef> refs(chunkSet->begin(), chunkSet->end());
  if (failed) return;
  std::ostringstream s;
  {
    // The inner block destroys the archive before the stream is sent, as cereal promises complete
    // output only then. The count goes first so that the reader knows how many references follow.
    cereal::BinaryOutputArchive ar(s);
    ar(code(RemoteProtoCmd::chunkList), uint64_t(refs.size()));
    for (auto const &r : refs) ar(r);
  }
  txPkt(s);
}

void SimRobotServer::flushLogs()
{
  if (!forwardLogs || failed) return;
  std::vector<std::string> lines;
  {
    // The lines are taken out under the logger's mutex and sent after its release, so sending does
    // not hold up other logging.
    std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
    while (!windowLineq.empty()) {
      lines.push_back(windowLineq.front().text);
      windowLineq.pop_front();
    }
  }
  for (auto const &l : lines) {
    if (failed) break;
    txCereal(code(RemoteProtoCmd::log), l);
  }
}

void SimRobotServer::txUpdate()
{
  if (!sheet || !ticker || !ticker->trace || failed || !compiled) return;
  auto &rb = ticker->trace->replayBuffer;
  if (!rb) return;
  if (verbose >= 2) SyncLogger() << label << ": txUpdate\n";
  std::ostringstream s;
  size_t sent = 0;
  {
    cereal::BinaryOutputArchive ar(s);
    ar(code(RemoteProtoCmd::appendReplay));
    // Keeps the records from changing while they are serialized; it is released before the packet
    // is sent.
    std::unique_lock lock(rb->mutex);
    for (auto const &api : compiled->apis) {
      auto it = rb->byApi.find(api->apiInstance);
      if (it == rb->byApi.end()) continue;
      auto const &records = it->second.records;
      // The position is kept between calls so that a record is not sent again: with 5 records and
      // a position of 3, records 3 and 4 go out and it ends at 5.
      uint64_t &p = valStreamPos[api->apiInstance];
      for (; p < records.size(); p++) {
        // true announces a record and the false after the loop ends the list, so no count is
        // needed up front.
        ar(true, api->apiInstance, uint32_t(p), records[size_t(p)]);
        sent++;
      }
      if (verbose >= 2) SyncLogger() << label << ": txUpdate " << api->apiInstance << " valStreamPos=" << p;
    }
    ar(false);
  }
  // Without a new record the buffer holds only the command and the end mark, and is dropped.
  if (sent) txPkt(s);
}
