/*
 * Encodes link messages as cereal binary and decodes them again. The save overloads and the LinkIn
 * methods mirror each other field by field without tags for the fields, so a change in order or
 * width on one side needs the same change on the other. Variable data follows its length, and
 * LinkIn checks sizes against the bytes remaining before it allocates. Option lists are chains
 * whose nodes are sent once and then referred to by id, so LinkIn keeps its ids and its option
 * count across the lists of a message.
 */
#include "link/link_proto.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "remote/async_websocket.h"
#include "runtime/assoc.h"
#include "runtime/boxed_value.h"
#include "values/type_tag.h"

namespace {

// Largest number of options one message may hold.
constexpr uint64_t linkOptionsMax = 100'000;

void saveString(cereal::BinaryOutputArchive &ar, std::string const &s)
{
  ar(uint64_t(s.size()));
  ar(cereal::binary_data(s.data(), s.size()));
}

// Writes the option list from `list` on: ids, and each new option's body, iteratively along `next`.
void saveOptionChain(cereal::BinaryOutputArchive &ar, std::shared_ptr<AssocValue> const &list)
{
  std::shared_ptr<AssocValue> at = list;
  for (;;) {
    // cereal returns 0 for null, a fresh id with the top bit set for a new pointer, and the plain
    // id for one seen before.
    uint32_t id = ar.registerSharedPointer(at);
    ar(id);
    // Null and an already sent node both end the chain, since that node's successors went out with
    // it. A new list A, B is written as 0x80000001, A, 0x80000002, B, 0; sending it again writes
    // just 1.
    if (!(id & 0x80000000u)) return;
    saveString(ar, at->key);
    save(ar, at->value);
    at = at->next;
  }
}

void quoted(std::ostream &os, std::string const &s)
{
  os << '"';
  for (char c : s) {
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  os << '"';
}

} // namespace

void save(cereal::BinaryOutputArchive &ar, Blob const &blob)
{
  // The same limit LinkIn::blob applies, checked before the size is written.
  if (blob.size > linkBlobMax) throw std::runtime_error("save: Silly blob size=" + std::to_string(blob.size));
  ar(uint64_t(blob.size));
  if (blob.size) ar(cereal::binary_data(blob.data, blob.size));
}

void save(cereal::BinaryOutputArchive &ar, BlobRef const &ref)
{
  ar(ref.chunkId, ref.offset, ref.size);
  // The whole fixed array is sent, whatever the length of the name in it, so each reference has
  // the same size; blobRefList counts on 32 bytes.
  ar(cereal::binary_data(ref.originHost, sizeof ref.originHost));
}

void save(cereal::BinaryOutputArchive &ar, VideoFrame const &f)
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) ar(f.orientation(r, c));
  ar(int32_t(f.format), f.width, f.height);
  save(ar, f.blob);
}

void save(cereal::BinaryOutputArchive &ar, AudioFrame const &f)
{
  ar(int32_t(f.format), f.sampleRate, f.sampleCount);
  save(ar, f.blob);
}

void save(cereal::BinaryOutputArchive &ar, LinkYaml const &y)
{
  YAML::Emitter e;
  e << y.node;
  std::string text = e.c_str();
  if (text.size() > linkYamlMax) throw std::runtime_error("save: Silly yaml size=" + std::to_string(text.size()));
  // YAML text has a 32-bit length, unlike the 64-bit one of saveString; LinkIn::yaml reads it to
  // match.
  ar(uint32_t(text.size()));
  ar(cereal::binary_data(text.data(), text.size()));
}

void save(cereal::BinaryOutputArchive &ar, LinkOptions const &o)
{
  saveOptionChain(ar, o.list);
}

void save(cereal::BinaryOutputArchive &ar, BoxedValue const &v)
{
  TypeTag t = v.type;
  uint32_t kind = t.kind();
  // Kinds without an encoding are turned away before any of this value is written.
  switch (kind) {
    case TK_undef:
    case TK_error:
    case TK_F:
    case TK_mat:
    case TK_string:
    case TK_Assoc: break;
    default: throw std::runtime_error("Save " + typeName(t));
  }
  // An option list needs a first entry to write inline; an empty one has no encoding.
  if (kind == TK_Assoc && (!v.assoc() || !*v.assoc())) throw std::runtime_error("Save " + typeName(t));
  ar(kind, t.rows(), t.cols());
  switch (kind) {
    case TK_F: {
      // A value without its payload is sent as 0, because the reader expects a float after every
      // TK_F tag. Matrices and strings are treated alike, with zeros and an empty string.
      float x = v.f() ? *v.f() : 0.0f;
      ar(x);
      return;
    }
    case TK_mat: {
      uint32_t n = t.nElem();
      // No element count is sent; the reader works it out from rows and cols.
      if (n && v.matData()) ar(cereal::binary_data(v.matData(), size_t(n) * sizeof(float)));
      else
        for (uint32_t i = 0; i < n; i++) ar(0.0f);
      return;
    }
    case TK_string: saveString(ar, v.str() ? *v.str() : std::string()); return;
    case TK_Assoc: {
      // The first entry goes inline without an id, and only the rest is a chain: A, B becomes A's
      // key and value, 0x80000001, B's key and value, 0. optionsAt alone therefore cannot read it.
      auto const &first = *v.assoc();
      saveString(ar, first->key);
      save(ar, first->value);
      saveOptionChain(ar, first->next);
      return;
    }
    default: return;
  }
}

void save(cereal::BinaryOutputArchive &ar, RemoteCameraConfig const &c)
{
  saveString(ar, c.camName);
  saveString(ar, c.camType);
  saveString(ar, c.spoolHost);
  saveString(ar, c.camInstance);
  saveOptionChain(ar, c.apiProps);
}

// `ar` is a reference and must be bound in the initialiser, hence the lambda. The cast is needed
// because the size checks rest on RxArchive's remaining().
LinkIn::LinkIn(cereal::BinaryInputArchive &in) : ar(*[&in] {
    auto *rx = dynamic_cast<RxArchive *>(&in);
    if (!rx) throw std::logic_error("LinkIn: not a received message");
    return rx;
  }())
{
}

uint64_t LinkIn::remaining() const { return ar.remaining(); }

void LinkIn::bytes(void *p, uint64_t n)
{
  // Skipping an empty read lets callers pass the data pointer of an empty container, which may be
  // null.
  if (n) ar(cereal::binary_data(p, size_t(n)));
}

int32_t LinkIn::i32()
{
  int32_t x;
  ar(x);
  return x;
}

uint32_t LinkIn::u32()
{
  uint32_t x;
  ar(x);
  return x;
}

uint64_t LinkIn::u64()
{
  uint64_t x;
  ar(x);
  return x;
}

float LinkIn::f32()
{
  float x;
  ar(x);
  return x;
}

double LinkIn::f64()
{
  double x;
  ar(x);
  return x;
}

bool LinkIn::boolean()
{
  // Read as a byte because a bool holding anything but 0 or 1 is undefined; every non-zero byte
  // counts as true.
  uint8_t b;
  ar(b);
  return b != 0;
}

uint64_t LinkIn::count(uint64_t elemSize, uint64_t limit, char const *what)
{
  return checkCount(u64(), elemSize, limit, what);
}

uint32_t LinkIn::count32(uint64_t elemSize, uint32_t limit, char const *what)
{
  // The limit is a 32-bit number, so a count that passes loses nothing in the cast.
  return uint32_t(checkCount(u32(), elemSize, limit, what));
}

uint64_t LinkIn::checkCount(uint64_t n, uint64_t elemSize, uint64_t limit, char const *what)
{
  if (n > limit) throw std::runtime_error(std::string("load: Silly ") + what + " size=" + std::to_string(n));
  uint64_t left = remaining();
  // Dividing the remainder avoids a product that could wrap: with 20 bytes left and 8 per element,
  // 20 / 8 is 2 and a count of 3 is refused. An elemSize of 0 skips this test.
  if (elemSize && n > left / elemSize) {
    std::string want = n > UINT64_MAX / elemSize ? "more than " + std::to_string(UINT64_MAX) : std::to_string(n * elemSize);
    throw cereal::Exception("Failed to read " + want + " bytes from input stream! Read " + std::to_string(left));
  }
  return n;
}

std::string LinkIn::string(uint64_t limit)
{
  uint64_t n = count(1, limit, "string");
  std::string s(size_t(n), '\0');
  bytes(s.data(), n);
  return s;
}

std::vector<std::string> LinkIn::stringList(uint64_t maxCount, uint64_t maxLen)
{
  // Every string takes at least its 8-byte count.
  uint64_t n = count(8, maxCount, "list");
  std::vector<std::string> ret;
  ret.reserve(size_t(n));
  for (uint64_t i = 0; i < n; i++) ret.push_back(string(maxLen));
  return ret;
}

std::vector<float> LinkIn::floatList(uint64_t maxCount)
{
  uint64_t n = count(4, maxCount, "list");
  std::vector<float> ret;
  ret.resize(size_t(n));
  bytes(ret.data(), n * 4);
  return ret;
}

std::map<std::string, std::string> LinkIn::textMap(uint64_t maxCount, uint64_t maxLen)
{
  // Each pair takes at least 16 bytes, the two 8-byte string lengths.
  uint64_t n = count(16, maxCount, "map");
  std::map<std::string, std::string> ret;
  for (uint64_t i = 0; i < n; i++) {
    // The key needs its own statement: in a single assignment the right-hand side would be
    // evaluated first and take the key's bytes. For a repeated key the last value wins.
    std::string k = string(maxLen);
    ret[k] = string(maxLen);
  }
  return ret;
}

KbdFlags LinkIn::kbd()
{
  // The message always holds 128 bytes, one per key, so KbdFlags must not have more entries than
  // that.
  uint8_t raw[128];
  bytes(raw, sizeof raw);
  KbdFlags ret;
  for (size_t i = 0; i < ret.size(); i++) ret[i] = raw[i] != 0;
  return ret;
}

void LinkIn::blob(Blob &out)
{
  uint64_t n = count(1, linkBlobMax, "blob");
  out.alloc(n);
  bytes(out.data, n);
}

BlobRef LinkIn::blobRef()
{
  BlobRef r;
  r.chunkId = u64();
  r.offset = u32();
  r.size = u32();
  bytes(r.originHost, sizeof r.originHost);
  return r;
}

VideoFrame LinkIn::videoFrame()
{
  VideoFrame f;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) f.orientation(r, c) = f32();
  f.format = VideoFrameFormat(u32());
  f.width = i32();
  f.height = i32();
  f.blob = blobRef();
  return f;
}

AudioFrame LinkIn::audioFrame()
{
  AudioFrame f;
  f.format = AudioFrameFormat(u32());
  f.sampleRate = f32();
  f.sampleCount = i32();
  f.blob = blobRef();
  return f;
}

YAML::Node LinkIn::yaml()
{
  uint32_t n = u32();
  // Both checks come before the string is allocated, so a false length costs no memory.
  if (n > linkYamlMax) throw std::runtime_error("Silly string size loading yaml");
  uint64_t left = remaining();
  if (n > left) {
    throw cereal::Exception("Failed to read " + std::to_string(n) + " bytes from input stream! Read " +
                            std::to_string(left));
  }
  std::string text(n, '\0');
  bytes(text.data(), n);
  return YAML::Load(text);
}

std::shared_ptr<AssocValue> LinkIn::options()
{
  return optionsAt(0);
}

BoxedValue LinkIn::boxedValue()
{
  return boxedValueAt(0);
}

std::shared_ptr<AssocValue> LinkIn::optionsAt(int depth)
{
  // optionsAt and boxedValueAt call each other for nested lists, and this bound keeps a message
  // from exhausting the stack.
  if (depth > linkOptionDepthMax) throw std::runtime_error("load: option lists nested too deep");
  // The chain is read front to back; each new option is linked behind the one before.
  std::shared_ptr<AssocValue> head;
  AssocValue *tail = nullptr;
  // New nodes become known to optionIds only once their chain is complete. An id pointing back
  // into the chain being read, such as 0x80000001 followed by 1, is thus refused as unknown;
  // linking it would form a cycle that never ends and never frees itself.
  std::vector<std::pair<uint32_t, std::shared_ptr<AssocValue>>> fresh;
  for (;;) {
    uint32_t id = u32();
    std::shared_ptr<AssocValue> node;
    bool isNew = id & 0x80000000u;
    if (id != 0 && !isNew) {
      auto it = optionIds.find(id);
      if (it == optionIds.end()) throw std::runtime_error("load: option list refers to unknown id " + std::to_string(id));
      // A known node brings its successors along, so the chain ends with it.
      node = it->second;
    }
    else if (isNew) {
      // Counts across the whole message, together with the inline entries in boxedValueAt, so many
      // short lists cannot get round the limit.
      if (++optionCount > linkOptionsMax) throw std::runtime_error("load: too many options");
      node = std::make_shared<AssocValue>();
      node->key = string(1'000'000);
      node->value = boxedValueAt(depth + 1);
      fresh.emplace_back(id & 0x7fffffffu, node);
    }
    if (tail) tail->next = node;
    else head = node;
    // Reached for a known id or for 0, which leaves `node` null and closes the list.
    if (!isNew) break;
    tail = node.get();
  }
  for (auto &[id, node] : fresh) optionIds[id] = node;
  return head;
}

BoxedValue LinkIn::boxedValueAt(int depth)
{
  uint32_t kind = u32(), rows = u32(), cols = u32();
  // Ranges are tested before the numbers go into a TypeTag.
  if (kind > TypeTag::kindMask || rows > TypeTag::maxRows || cols > TypeTag::maxCols)
    throw std::runtime_error("load: bad value type " + std::to_string(kind) + " " + std::to_string(rows) + "x" +
                             std::to_string(cols));
  BoxedValue v;
  TypeTag t(TypeKind(kind), rows, cols);
  switch (kind) {
    case TK_undef:
    case TK_error: v.type = t; return v;
    case TK_F: {
      float x = f32();
      v.type = t;
      v.p = new float(x);
      return v;
    }
    case TK_mat: {
      // Taken in 64 bits and compared with the bytes left before allocating; a 4x4 matrix needs
      // 64.
      uint64_t n = uint64_t(rows) * cols;
      if (n * 4 > remaining())
        throw cereal::Exception("Failed to read " + std::to_string(n * 4) + " bytes from input stream! Read " +
                                std::to_string(remaining()));
      auto *a = new float[size_t(n)];
      v.type = t;
      // The array is handed to `v` before it is filled, so `v` already holds it if the read
      // throws.
      v.p = a;
      bytes(a, n * 4);
      return v;
    }
    case TK_string: {
      std::string s = string(1'000'000);
      v.type = t;
      v.p = new std::string(std::move(s));
      return v;
    }
    case TK_Assoc: {
      if (depth > linkOptionDepthMax) throw std::runtime_error("load: option lists nested too deep");
      if (++optionCount > linkOptionsMax) throw std::runtime_error("load: too many options");
      auto first = std::make_shared<AssocValue>();
      first->key = string(1'000'000);
      first->value = boxedValueAt(depth + 1);
      // Key, value, then the remaining chain, in the order save writes them.
      first->next = optionsAt(depth + 1);
      v.type = t;
      // The payload is a heap-allocated shared_ptr, the form save dereferences twice to reach the
      // entry.
      v.p = new std::shared_ptr<AssocValue>(std::move(first));
      return v;
    }
    default: throw std::runtime_error("load: value of kind " + std::to_string(kind) + " has no encoding");
  }
}

RemoteCameraConfig LinkIn::cameraConfig()
{
  RemoteCameraConfig c;
  c.camName = string(1'000'000);
  c.camType = string(1'000'000);
  c.spoolHost = string(1'000'000);
  c.camInstance = string(1'000'000);
  c.apiProps = options();
  return c;
}

std::vector<BlobRef> LinkIn::blobRefList(uint64_t maxCount)
{
  // 32 is the encoded size of one BlobRef, so the reserve below stays within what the message can
  // hold.
  uint64_t n = count(32, maxCount, "list");
  std::vector<BlobRef> ret;
  ret.reserve(size_t(n));
  for (uint64_t i = 0; i < n; i++) ret.push_back(blobRef());
  return ret;
}

std::string fmtTextMap(std::map<std::string, std::string> const &m)
{
  std::string s = "{";
  bool first = true;
  // Entries come out in key order, as in {a: 1, b: 2}; nothing is quoted or escaped.
  for (auto const &[k, v] : m) {
    if (!first) s += ", ";
    first = false;
    s += k + ": " + v;
  }
  return s + "}";
}

std::ostream &operator<<(std::ostream &os, RemoteCameraConfig const &c)
{
  os << "RemoteCameraConfig(camName=";
  quoted(os, c.camName);
  os << ", camType=";
  quoted(os, c.camType);
  os << ", spoolHost=";
  quoted(os, c.spoolHost);
  return os << ", apiProps=[WRITEME])";
}
