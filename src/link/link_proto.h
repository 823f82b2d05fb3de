#pragma once
// The messages of the robot link: command codes, and the binary encoding of every argument type.
// Writers go through cereal's binary archive (txCereal); readers go through LinkIn, which checks
// every count against the bytes left in the message and a limit before it allocates.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <cereal/archives/binary.hpp>

#include "data/blob.h"
#include "runtime/video_frame.h"

struct AssocValue;
struct BoxedValue;
struct RxArchive;
namespace YAML {
class Node;
}

// The code that opens every message.
enum class RemoteProtoCmd : int32_t {
  log = 1337,
  loadSheet = 1437,
  loadSheetOk = 1438,
  loadSheetFailed = 1439,
  acquireRobot = 1440,
  acquireRobotOk = 1441,
  startRobot = 1442,
  robotStarted = 1443,
  stopRobot = 1444,
  robotStopped = 1445,
  updateCellParams = 1446,
  appendReplay = 1447,
  chunkList = 1449,
  updateKbd = 1450,
  stuffThisFileInYourCache = 1451,
  record = 1537,
  fetchBlob = 1538,
  fetchBlobOk = 1539,
  fetchBlobFail = 1540,
  fetchBlobFile = 1541,
  fetchBlobFileOk = 1542,
  fetchBlobFileFail = 1543,
  videoFrame = 1546,
  audioFrame = 1547,
};

// The code as written on the wire.
constexpr int32_t code(RemoteProtoCmd c) { return int32_t(c); }

// Largest blob either end writes or reads.
constexpr uint64_t linkBlobMax = 1'000'000'000;
// Largest YAML text read.
constexpr uint32_t linkYamlMax = 10'000'000;
// Deepest nesting of option lists read.
constexpr int linkOptionDepthMax = 32;

// The keyboard state sent to the robot host: 128 flags, no count.
using KbdFlags = std::array<bool, 128>;

// A YAML node as sent: u32 byte count, then the emitted text.
struct LinkYaml {
  YAML::Node const &node;
};
// An option list as sent: the shared-pointer ids of the archive, each new option followed by its
// name, value and the pointer to the next option.
struct LinkOptions {
  std::shared_ptr<AssocValue> const &list;
};

// The configuration a camera client sends in `record`.
struct RemoteCameraConfig {
  std::string camName;
  std::string camType;
  std::string spoolHost;
  std::string camInstance;
  std::shared_ptr<AssocValue> apiProps;
};

// Writers of the argument types, found by cereal for BinaryOutputArchive. Each throws
// std::runtime_error on a value it cannot encode (its message is the protocol's text).
void save(cereal::BinaryOutputArchive &ar, Blob const &blob);
void save(cereal::BinaryOutputArchive &ar, BlobRef const &ref);
void save(cereal::BinaryOutputArchive &ar, VideoFrame const &f);
void save(cereal::BinaryOutputArchive &ar, AudioFrame const &f);
void save(cereal::BinaryOutputArchive &ar, LinkYaml const &y);
void save(cereal::BinaryOutputArchive &ar, LinkOptions const &o);
void save(cereal::BinaryOutputArchive &ar, BoxedValue const &v);
void save(cereal::BinaryOutputArchive &ar, RemoteCameraConfig const &c);

// Reads one received message. Every read raises on a short message (cereal's "Failed to read")
// and on counts beyond their limits, before anything is allocated for them.
struct LinkIn {
  RxArchive &ar;

  // The reader of a message handed to onRx; std::logic_error for an archive of another kind.
  explicit LinkIn(cereal::BinaryInputArchive &ar);
  explicit LinkIn(RxArchive &ar) : ar(ar) {}

  // Bytes not read yet.
  uint64_t remaining() const;

  int32_t i32();
  uint32_t u32();
  uint64_t u64();
  float f32();
  double f64();
  // Any non-zero byte is true.
  bool boolean();
  RemoteProtoCmd cmd() { return RemoteProtoCmd(i32()); }
  // A string of at most `limit` bytes.
  std::string string(uint64_t limit = linkBlobMax);
  // A list of at most maxCount strings, each at most maxLen bytes.
  std::vector<std::string> stringList(uint64_t maxCount, uint64_t maxLen);
  // A list of at most maxCount floats.
  std::vector<float> floatList(uint64_t maxCount);
  // A text map of at most maxCount pairs, each text at most maxLen bytes.
  std::map<std::string, std::string> textMap(uint64_t maxCount, uint64_t maxLen);
  // Exactly 128 flags.
  KbdFlags kbd();
  // A blob into `out` (its storage replaced); "load: Silly blob size=" above linkBlobMax.
  void blob(Blob &out);
  BlobRef blobRef();
  VideoFrame videoFrame();
  AudioFrame audioFrame();
  // A YAML document; "Silly string size loading yaml" above linkYamlMax.
  YAML::Node yaml();
  // An option list (empty for id 0).
  std::shared_ptr<AssocValue> options();
  // One value of an option list.
  BoxedValue boxedValue();
  RemoteCameraConfig cameraConfig();
  // A list of at most maxCount blob references.
  std::vector<BlobRef> blobRefList(uint64_t maxCount);

  // Reads n bytes into p.
  void bytes(void *p, uint64_t n);
  // A count of elements of `elemSize` bytes each, checked against `limit` and the bytes left;
  // `what` names it in the error.
  uint64_t count(uint64_t elemSize, uint64_t limit, char const *what);
  // The same for a count written as u32.
  uint32_t count32(uint64_t elemSize, uint32_t limit, char const *what);

private:
  // Options read so far by id without the new-option bit; an option is entered once its whole
  // chain has been read, so that a reference can never close a loop.
  std::unordered_map<uint32_t, std::shared_ptr<AssocValue>> optionIds;
  uint64_t optionCount = 0;

  std::shared_ptr<AssocValue> optionsAt(int depth);
  uint64_t checkCount(uint64_t n, uint64_t elemSize, uint64_t limit, char const *what);
  BoxedValue boxedValueAt(int depth);
};

// "{" key ": " value ", " ... "}".
std::string fmtTextMap(std::map<std::string, std::string> const &m);
// The camera configuration as "RemoteCameraConfig(camName=\"...\", ...)".
std::ostream &operator<<(std::ostream &os, RemoteCameraConfig const &c);
