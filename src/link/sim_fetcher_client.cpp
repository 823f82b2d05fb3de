/*
 * Fetches blobs and chunk files from the hosts named in their references, sharing one client per
 * host through static maps. Single blobs are requested at once or not at all, and the caller tries
 * again later; chunk files wait in a queue that is drained by fetchBlobFiles and by each answered
 * request. Every request is recorded before it is sent, and a reply is accepted only if it matches
 * such a record. Accepted blob bytes go to the stash, after which the caller's slot is filled in.
 */
#include "link/sim_fetcher_client.h"

#include <cereal/types/string.hpp>

#include "base/log.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "link/link_auth.h"
#include "link/link_proto.h"
#include "remote/net_text.h"

std::map<std::string, std::shared_ptr<SimFetcherClient>> SimFetcherClient::clientByHost;
std::unordered_map<BlobRef, BlobRef *> SimFetcherClient::blobFetchSent;
std::string SimFetcherClient::port = blobChannelPort;

namespace {

// More than this many requests in flight per host are not sent.
constexpr int32_t maxOutstanding = 4;

// The origin host of a ref, or empty (logged).
std::string originOf(BlobRef const &ref)
{
  std::string h = ref.getOriginHost();
  if (h.empty()) SyncLogger() << "Fetch " << ref << ": no originHost";
  return h;
}

} // namespace

SimFetcherClient::SimFetcherClient(std::string host_) : host(std::move(host_))
{
  label = "SimFetcherClient";
  // A whole chunk file may be as large as the largest blob.
  setRxMax(linkBlobMax + 4096);
}

SimFetcherClient::~SimFetcherClient() = default;

std::shared_ptr<SimFetcherClient> SimFetcherClient::getFetcher(std::string const &host)
{
  // This creates an empty entry for a new host, which stays empty while shouldTryServer refuses.
  auto &slot = clientByHost[host];
  if (!slot && shouldTryServer(host + ":" + port)) {
    slot = std::make_shared<SimFetcherClient>(host);
    slot->startFetcherClient();
  }
  // Also covers a client started just above. Emptying the entry lets a later call make a new
  // client once shouldTryServer agrees.
  if (slot && slot->failed) {
    slot.reset();
    return nullptr;
  }
  return slot;
}

void SimFetcherClient::startFetcherClient()
{
  // The host comes from a blob reference, that is from data, so the token goes only to hosts on
  // the allowed list; others are still asked, without it.
  if (tokenHostAllowed(host)) addClientToken(*this, label);
  else if (clientTokenFile())
    SyncLogger() << label << ": " << escapeForLog(host) << " is no robot host of the sheet; fetching without the token";
  startWebsocketClient(host, port, blobChannelPath);
}

void SimFetcherClient::fetchBlob(BlobRef const &ref, BlobRef *slot)
{
  // A null entry means not asked yet. Each early return below leaves it null, so a call made
  // before the link is up can simply be repeated. Once set, the entry stays, even after a failed
  // fetch, and the blob is not asked for again.
  auto &ent = blobFetchSent[ref];
  if (ent) return;
  std::string h = originOf(ref);
  if (h.empty()) return;
  auto c = getFetcher(h);
  // The comparison lets a request go out with 4 in flight, making 5, and refuses the next one.
  if (!c || !c->connected || c->outstanding > maxOutstanding) return;
  // The raw pointer is kept and written through when the reply arrives, so the caller's slot must
  // still exist then.
  ent = slot;
  c->txFetchBlob(ref);
}

void SimFetcherClient::fetchBlobFile(BlobRef const &ref)
{
  std::string h = originOf(ref);
  if (h.empty()) return;
  // Only queues; nothing is sent until fetchBlobFiles runs or an earlier request to this host is
  // answered. Without a client the reference is not queued.
  if (auto c = getFetcher(h)) c->fileQueue.push_back(ref);
}

void SimFetcherClient::fetchBlobFiles()
{
  for (auto &[h, c] : clientByHost)
    if (c && c->connected) c->maybeFetchSome();
}

void SimFetcherClient::closeAll()
{
  for (auto &[h, c] : clientByHost) {
    if (!c) continue;
    c->stop();
    // The map keeps the host with an empty pointer, which getFetcher can fill again.
    c.reset();
  }
}

void SimFetcherClient::maybeFetchSome()
{
  if (!connected) return;
  // Ends because txFetchBlobFile raises outstanding each time. The newest queued file goes first.
  while (!fileQueue.empty() && outstanding <= maxOutstanding) {
    BlobRef ref = fileQueue.back();
    fileQueue.pop_back();
    txFetchBlobFile(ref);
  }
}

void SimFetcherClient::txFetchBlob(BlobRef const &ref)
{
  if (!connected) return;
  if (verbose >= 1) SyncLogger() << label << ": fetchBlob " << ref;
  outstanding++;
  blobsAsked.insert(ref);
  txCereal(code(RemoteProtoCmd::fetchBlob), ref);
}

void SimFetcherClient::txFetchBlobFile(BlobRef const &ref)
{
  if (!connected) return;
  if (verbose >= 1) SyncLogger() << label << ": fetchBlobFile " << ref;
  outstanding++;
  filesAsked.insert(ref.chunkId);
  txCereal(code(RemoteProtoCmd::fetchBlobFile), ref.chunkId);
}

void SimFetcherClient::onRx(cereal::BinaryInputArchive &archive)
{
  LinkIn in(archive);
  int32_t cmd = in.i32();
  switch (RemoteProtoCmd(cmd)) {
    case RemoteProtoCmd::log: {
      std::string text = in.string(1'000'000);
      SyncLogger() << label << ": " << escapeForLog(text);
      return;
    }
    case RemoteProtoCmd::fetchBlobOk: {
      BlobRef ref = in.blobRef();
      Blob bytes;
      in.blob(bytes);
      // Erasing both tests and consumes the request, so a second copy of a reply is ignored and
      // cannot lower outstanding twice.
      if (!blobsAsked.erase(ref)) {
        SyncLogger() << label << ": fetchBlobOk " << ref << " was not asked for; ignored";
        return;
      }
      outstanding--;
      // The request counts as answered either way, but with a wrong size the slot stays untouched.
      if (bytes.size != ref.size) {
        SyncLogger() << label << ": fetchBlobOk " << ref << " brought " << bytes.size << " bytes; ignored";
      }
      else {
        // The bytes are stashed before the slot is written, so whoever finds ref in the slot can
        // already look up its bytes.
        stashBlob(ref, std::move(bytes));
        auto it = blobFetchSent.find(ref);
        if (it != blobFetchSent.end() && it->second) *it->second = ref;
        if (verbose >= 1) SyncLogger() << label << ": fetchBlobOk " << ref;
        uiPollLive = true;
      }
      // The answer has freed a place, so waiting chunk files can move up.
      if (connected) maybeFetchSome();
      return;
    }
    case RemoteProtoCmd::fetchBlobFail: {
      BlobRef ref = in.blobRef();
      SyncLogger() << label << ": fetchBlobFail " << ref;
      if (blobsAsked.erase(ref)) outstanding--;
      if (connected) maybeFetchSome();
      return;
    }
    case RemoteProtoCmd::fetchBlobFileOk: {
      uint64_t id = in.u64();
      Blob bytes;
      in.blob(bytes);
      if (!filesAsked.erase(id)) {
        SyncLogger() << label << ": fetchBlobFileOk " << repr_016x(id) << " was not asked for; ignored";
        return;
      }
      if (verbose >= 1) SyncLogger() << label << ": fetchBlobFileOk " << repr_016x(id) << " size=" << bytes.size;
      saveBlobFile(id, bytes);
      outstanding--;
      if (connected) maybeFetchSome();
      return;
    }
    case RemoteProtoCmd::fetchBlobFileFail: {
      uint64_t id = in.u64();
      SyncLogger() << label << ": fetchBlobFail " << repr_016x(id);
      if (filesAsked.erase(id)) outstanding--;
      if (connected) maybeFetchSome();
      return;
    }
    default: SyncLogger() << label << ": unknown cmd " << cmd; return;
  }
}
