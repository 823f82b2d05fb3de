#pragma once
// Fetches blobs and whole chunk files of recorded runs from the hosts that recorded them, over the
// blob channel: one client per origin host, a few requests in flight per host.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/blob.h"
#include "remote/async_websocket.h"

// The port and path of the blob channel.
inline constexpr char blobChannelPort[] = "6914";
inline constexpr char blobChannelPath[] = "/plenvik-camera";

struct SimFetcherClient : AsyncWebsocket {
  // The origin host served.
  std::string host;
  // Requests sent and not answered yet.
  int32_t outstanding = 0;
  // Chunk-file requests not sent yet; taken from the back.
  std::vector<BlobRef> fileQueue;
  // Chunk ids and blobs asked of this host and not answered: replies to anything else are ignored.
  std::set<uint64_t> filesAsked;
  std::set<BlobRef> blobsAsked;

  // The client of each origin host; an entry may be empty.
  static std::map<std::string, std::shared_ptr<SimFetcherClient>> clientByHost;
  // Every blob requested with fetchBlob, and the caller's slot it fills.
  static std::unordered_map<BlobRef, BlobRef *> blobFetchSent;
  // The port every client connects to (the blob channel's; tests point it elsewhere).
  static std::string port;

  explicit SimFetcherClient(std::string host);
  ~SimFetcherClient() override;

  // The client of host, made and started when due; none while a failed host backs off or when its
  // link has just closed.
  static std::shared_ptr<SimFetcherClient> getFetcher(std::string const &host);
  // Asks once per process for the bytes of ref; `slot` receives ref when they have arrived.
  static void fetchBlob(BlobRef const &ref, BlobRef *slot);
  // Queues the whole chunk file of ref with the client of its origin host.
  static void fetchBlobFile(BlobRef const &ref);
  // Sends queued chunk-file requests of every connected client.
  static void fetchBlobFiles();
  // Stops and drops every client.
  static void closeAll();

  // Connects to the host's blob channel, with this user's token when set.
  void startFetcherClient();
  // Sends queued chunk-file requests while at most 4 are in flight.
  void maybeFetchSome();
  void txFetchBlob(BlobRef const &ref);
  void txFetchBlobFile(BlobRef const &ref);

  void onRx(cereal::BinaryInputArchive &ar) override;
};
