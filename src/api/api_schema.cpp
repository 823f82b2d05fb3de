/*
 * Turns the slot layout of an API into YAML, compares two such descriptions, and builds the copy
 * steps that bring records stored under an older layout into the current one. The writer emits one
 * map per slot. The comparison and the converter read those maps back through the small lookup
 * helpers at the top, which answer absent or odd values with nothing or a default instead of
 * throwing. A converter does its matching once, while it is constructed, and leaves a list of byte
 * copies that run then applies to each stored record.
 */
#include "api/api_schema.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "compiler/compiled_sheet.h"
#include "values/type_layout.h"

namespace {

// The child of a map node under key; an undefined node for anything else.
YAML::Node child(YAML::Node const &node, char const *key)
{
  if (!node.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  try {
    // The node is const, so looking up a missing key does not add it to the caller's document.
    YAML::Node ret = node[key];
    // A missing key gives an invalid node, which throws on most questions.
    if (!ret.IsDefined()) return YAML::Node(YAML::NodeType::Undefined);
    return ret;
  } catch (YAML::Exception const &) {
    return YAML::Node(YAML::NodeType::Undefined);
  }
}

// The scalar under key, or nothing.
std::optional<std::string> scalarAt(YAML::Node const &node, char const *key)
{
  YAML::Node n = child(node, key);
  // A key with a null value, a list or a map counts as absent too; a quoted empty string is a
  // scalar and is returned as it is.
  if (!n.IsDefined() || !n.IsScalar()) return std::nullopt;
  return n.Scalar();
}

std::string stringAt(YAML::Node const &node, char const *key, std::string const &def)
{
  return scalarAt(node, key).value_or(def);
}

// The number under key, or nothing for an absent or non-numeric value.
std::optional<double> numberAt(YAML::Node const &node, char const *key)
{
  YAML::Node n = child(node, key);
  if (!n.IsDefined() || !n.IsScalar()) return std::nullopt;
  double d = 0;
  // decode reports failure by its result, where as<double>() would throw.
  if (!YAML::convert<double>::decode(n, d)) return std::nullopt;
  return d;
}

// The integer under key, or nothing for an absent or non-integer value.
std::optional<int64_t> integerAt(YAML::Node const &node, char const *key)
{
  YAML::Node n = child(node, key);
  if (!n.IsDefined() || !n.IsScalar()) return std::nullopt;
  int64_t i = 0;
  // Text with a fraction fails here: "2.0" gives nothing, so a caller's default takes its place.
  if (!YAML::convert<int64_t>::decode(n, i)) return std::nullopt;
  return i;
}

// Saturates instead of wrapping. A stored size of 4294967295 becomes 2147483647 and still counts
// as a mismatch, while a plain cast would give -1, which setup1 reads as "size not stored".
int32_t clampToInt32(int64_t x)
{
  if (x < INT32_MIN) return INT32_MIN;
  if (x > INT32_MAX) return INT32_MAX;
  return int32_t(x);
}

// A stored offset as an unsigned 32-bit number: negative values give 0, larger ones the maximum.
uint32_t storedOffset(double d)
{
  // NaN needs its own test: it compares false with everything and would reach the cast below,
  // which is undefined for it. Fractions are cut off, so 12.9 gives 12.
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= double(UINT32_MAX)) return UINT32_MAX;
  return uint32_t(d);
}

std::string emitText(YAML::Node const &node)
{
  YAML::Emitter out;
  out << node;
  return out.c_str();
}

// What checkSchemaMatch keeps of one instance on one side.
struct SchemaApiEnt {
  bool present = false;
  std::string apiVersion;
  std::string apiType;
  YAML::Node apiSchema;
};

// What checkSchemaMatch keeps of one slot on one side.
struct SchemaItemEnt {
  bool present = false;
  std::string type;
  std::string dir;
  // For the three numbers, -1 stands for absent or non-numeric, so two sides that both lack a
  // number agree on it.
  double ofs = -1;
  double ver = -1;
  double size = -1;

  // Leaves out present; checkSchemaMatch asks for both sides to be present before it compares.
  bool operator==(SchemaItemEnt const &o) const
  {
    return dir == o.dir && ofs == o.ofs && type == o.type && ver == o.ver && size == o.size;
  }
};

void printItem(std::ostream &os, SchemaItemEnt const &e)
{
  os << e.type << "(dir=" << e.dir << ", ofs=" << e.ofs << ", ver=" << e.ver << ", size=" << e.size << ")";
}

} // namespace

// Decides by kind alone. A kind not listed is treated as plain bytes and copied by setup1, so a
// new kind that holds pointers must be added here, or old addresses would end up in new records.
bool typeHoldsPointers(TypeTag t)
{
  switch (t.kind()) {
    case TK_string:
    case TK_smat:
    case TK_DrawOp:
    case TK_Check:
    case TK_SymbolSet:
    case TK_Beh:
    case TK_Assoc:
    case TK_Api: return true;
    default: return false;
  }
}

YAML::Node SheetApi::getSchema() const
{
  YAML::Node ret(YAML::NodeType::Sequence);
  for (GenericApiRef const *r : refs) {
    // ApiSchemaConv::setup skips the same two directions; the two tests must stay alike, or slots
    // would be expected that no schema lists.
    if (r->dir == ApiDirection::none || r->dir == ApiDirection::section) continue;
    YAML::Node m;
    m["name"] = r->name;
    m["dir"] = apiDirectionName(r->dir);
    m["ofs"] = r->replayOfs;
    m["type"] = typeName(r->ref.type);
    m["version"] = typeVersion(r->ref.type);
    // allocSize is asked about complete types alone; others are written with size 0, the same
    // value setup1 computes for them, so the sizes still agree.
    m["size"] = r->ref.type.isComplete() ? allocSize(r->ref.type) : 0u;
    ret.push_back(m);
  }
  return ret;
}

std::string SheetApi::getSchemaText() const
{
  return emitText(getSchema());
}

YAML::Node getApiSchema(std::vector<std::shared_ptr<SheetApi>> const &apis)
{
  YAML::Node ret(YAML::NodeType::Sequence);
  for (auto const &api : apis) {
    if (!api) continue;
    YAML::Node m;
    m["apiType"] = api->apiType;
    m["apiInstance"] = api->apiInstance;
    m["apiVersion"] = api->apiVersion;
    m["apiSchema"] = api->getSchema();
    ret.push_back(m);
  }
  return ret;
}

YAML::Node getApiSchema(CompiledSheet const &compiled)
{
  return getApiSchema(compiled.apis);
}

std::string getApiSchemaText(std::vector<std::shared_ptr<SheetApi>> const &apis)
{
  return emitText(getApiSchema(apis));
}

// Works in two passes: both documents are first gathered by instance name, index 0 for local and 1
// for remote, then each pair is compared. The maps sort by name, so neither the result nor the
// report depends on the order of differently named entries. Two empty lists match.
bool checkSchemaMatch(YAML::Node const &local, YAML::Node const &remote, std::ostream &os)
{
  bool ok = true;
  os << "schema comparison:\n";
  YAML::Node const *docs[2] = {&local, &remote};
  std::map<std::string, std::array<SchemaApiEnt, 2>> byInstance;
  for (int side = 0; side < 2; side++) {
    YAML::Node const &doc = *docs[side];
    if (!doc.IsSequence()) {
      os << "  schema " << side << " missing\n";
      ok = false;
      // The other side is still read, so its instances appear in the report.
      continue;
    }
    for (YAML::Node const &el : doc) {
      // Elements without an instance name share the key "?"; where a key repeats on one side, the
      // last element's values stand.
      std::string instance = stringAt(el, "apiInstance", "?");
      SchemaApiEnt &ent = byInstance[instance][side];
      ent.present = true;
      ent.apiVersion = stringAt(el, "apiVersion", "?");
      ent.apiType = stringAt(el, "apiType", "?");
      ent.apiSchema = child(el, "apiSchema");
    }
  }
  // An instance found on one side has a default entry on the other. That entry's apiSchema is no
  // sequence, so the check below makes the result false even if type and version happened to
  // agree.
  for (auto const &[instance, sides] : byInstance) {
    os << "  instance " << shellEscape(instance) << "\n";
    if (sides[0].apiType == sides[1].apiType) {
      os << "    type: " << shellEscape(sides[0].apiType) << "\n";
    } else {
      os << "    type mismatch: " << shellEscape(sides[0].apiType) << " vs " << shellEscape(sides[1].apiType) << "\n";
      ok = false;
    }
    if (sides[0].apiVersion == sides[1].apiVersion) {
      os << "    version: " << shellEscape(sides[0].apiVersion) << "\n";
    } else {
      os << "    version mismatch: " << shellEscape(sides[0].apiVersion) << " vs "
         << shellEscape(sides[1].apiVersion) << "\n";
      ok = false;
    }
    std::map<std::string, std::array<SchemaItemEnt, 2>> items;
    for (int side = 0; side < 2; side++) {
      YAML::Node const &schema = sides[side].apiSchema;
      if (!schema.IsSequence()) {
        os << "    apiSchema " << side << " missing\n";
        ok = false;
        continue;
      }
      for (YAML::Node const &el : schema) {
        std::optional<std::string> name = scalarAt(el, "name");
        if (!name) {
          os << "    apiSchema " << side << " has an item without a name\n";
          ok = false;
          continue;
        }
        SchemaItemEnt &it = items[*name][side];
        it.present = true;
        it.type = stringAt(el, "type", "?");
        it.dir = stringAt(el, "dir", "?");
        it.ofs = numberAt(el, "ofs").value_or(-1);
        it.ver = numberAt(el, "version").value_or(-1);
        it.size = numberAt(el, "size").value_or(-1);
      }
    }
    int n = 0;
    for (auto const &[name, it] : items) {
      if (it[0].present && it[1].present) {
        if (it[0] == it[1]) continue;
        // n counts the differences before this one, so the first five are printed. With seven, the
        // line after the loop says "(and 2 more)".
        if (n <= 4) {
          os << "    " << name << ": ";
          printItem(os, it[0]);
          os << " vs ";
          printItem(os, it[1]);
          os << "\n";
        }
      } else if (!it[0].present) {
        if (n <= 4) os << "    " << name << ": missing remote\n";
      } else {
        if (n <= 4) os << "    " << name << ": missing local\n";
      }
      ok = false;
      n++;
    }
    if (n > 5) os << "    (and " << n - 5 << " more)\n";
  }
  return ok;
}

// Both texts are parsed before anything is compared, so one bad text does not hide the other's
// contents. A text that fails leaves its node null, which the comparison reports as a missing
// schema; the parser's message follows at the end. Empty text parses to null without an exception
// and is reported as missing alone.
bool checkSchemaMatch(std::string const &local, std::string const &remote, std::ostream &os)
{
  YAML::Node docs[2];
  std::string const *texts[2] = {&local, &remote};
  std::string errs[2];
  for (int side = 0; side < 2; side++) {
    try {
      docs[side] = YAML::Load(*texts[side]);
    } catch (YAML::Exception const &ex) {
      errs[side] = ex.what();
    }
  }
  bool ok = checkSchemaMatch(docs[0], docs[1], os);
  for (int side = 0; side < 2; side++) {
    if (!errs[side].empty()) os << "  schema " << side << " unreadable: " << errs[side] << "\n";
  }
  return ok && errs[0].empty() && errs[1].empty();
}

// The schema is cloned because copies of a YAML::Node share one tree, and later edits by the
// caller would show here. The API is held by plain pointer and read again by run, so it must
// outlive this object.
ApiSchemaConv::ApiSchemaConv(SheetApi *api_, YAML::Node const &dbSchema_, std::string dbApiVersion_)
    : api(api_), dbSchema(YAML::Clone(dbSchema_)), dbApiVersion(std::move(dbApiVersion_))
{
  setup();
}

ApiSchemaConv::ApiSchemaConv(SheetApi *api_, std::string const &dbSchemaText, std::string dbApiVersion_)
    : api(api_), dbApiVersion(std::move(dbApiVersion_))
{
  try {
    dbSchema = YAML::Load(dbSchemaText);
  } catch (YAML::Exception const &ex) {
    log << "  DB schema unreadable: " << ex.what() << "\n";
    dbSchema = YAML::Node();
    clean = false;
  }
  setup();
}

// The order matters: entries are read before slots look them up, leftovers are reported once every
// slot has had its turn, and finalizeConv comes last, when the steps and the report of the
// matching are in place.
void ApiSchemaConv::setup()
{
  if (dbSchema.IsSequence()) {
    size_t index = 0;
    for (YAML::Node const &el : dbSchema) {
      std::optional<std::string> name = scalarAt(el, "name");
      std::optional<double> ofs = numberAt(el, "ofs");
      std::optional<std::string> type = scalarAt(el, "type");
      std::optional<std::string> dir = scalarAt(el, "dir");
      if (!name || !ofs || !type || !dir) {
        log << "  Dropped DB entry " << index << (name ? " " + *name : std::string()) << ": needs name, ofs, type and dir\n";
        clean = false;
        // Dropped entries are counted too, so the number in the report is the position in the
        // stored list.
        index++;
        continue;
      }
      ApiDbSchemaEnt ent;
      ent.ofs = storedOffset(*ofs);
      ent.type = typeByName(*type);
      ent.dir = apiDirectionByName(*dir);
      // A missing version becomes 0 and is still compared with the type's version, whereas a
      // missing size becomes -1, which turns the size check off.
      ent.version = clampToInt32(integerAt(el, "version").value_or(0));
      ent.size = clampToInt32(integerAt(el, "size").value_or(-1));
      dbEnts[*name] = ent;
      index++;
    }
  }
  log << "Conv " << dbApiVersion << " -> " << api->apiType << ":" << api->apiVersion << "\n";
  for (GenericApiRef *r : api->refs) {
    if (r->dir == ApiDirection::none || r->dir == ApiDirection::section) continue;
    // The lookup inserts an empty optional for an unknown name, hence the test of ent in the last
    // loop. It is a reference so that setup1 marks the stored entry itself as consumed.
    std::optional<ApiDbSchemaEnt> &ent = dbEnts[r->name];
    if (ent) {
      setup1(r, *ent);
    } else {
      log << "  API expects " << r->name << " of type " << r->ref.type << " but DB has nothing with that name.\n";
    }
  }
  // Entries that setup1 turned down are listed here as well, since it returns before marking them.
  for (auto const &[name, ent] : dbEnts) {
    if (ent && !ent->consumed) {
      log << "  Ignored DB entry " << name << " of type " << ent->type << " and direction "
          << apiDirectionName(ent->dir) << "\n";
    }
  }
  api->finalizeConv(*this);
}

// The checks run from type to version to size, and the first that fails ends the matching: the
// slot gets no step and stays zero in converted records.
void ApiSchemaConv::setup1(GenericApiRef *slot, ApiDbSchemaEnt &ent)
{
  TypeTag t = slot->ref.type;
  // Entries are looked up by name, so this happens when two slots of the API share one.
  if (ent.consumed) {
    log << "  API expects " << slot->name << " of type " << t
        << " which has already been used once. Using it again anyway.\n";
  }
  if (!(ent.type == t)) {
    log << "  API expects " << slot->name << " to have type " << t << " but DB has type " << ent.type << " instead.\n";
    clean = false;
    return;
  }
  if (ent.version != typeVersion(t)) {
    log << "  API expects " << slot->name << " of type " << t << " to have version " << typeVersion(t)
        << " but DB has version " << ent.version << " instead.\n";
    clean = false;
    return;
  }
  uint32_t size = t.isComplete() ? allocSize(t) : 0;
  if (ent.size != -1 && ent.size != int64_t(size)) {
    log << "  API expects " << slot->name << " of type " << t << " to have size " << size << " but DB has size "
        << ent.size << " instead.\n";
    clean = false;
    return;
  }
  // Must come before the cast below, which would turn -1 into 4294967295. The entry stays
  // unconsumed and is reported as ignored.
  if (slot->replayOfs < 0) return;
  // Set for pointer types too, although they get no step, so that they are not reported as
  // ignored.
  ent.consumed = true;
  uint32_t dst = uint32_t(slot->replayOfs);
  uint32_t src = ent.ofs;
  if (typeHoldsPointers(t)) {
    // The stored bytes point into the process that recorded them; the new record keeps zeros.
    log << "  Clear " << slot->name << ": " << t << " values do not carry over from stored records\n";
  } else if (t.isF()) {
    log << "  Copy " << slot->name << ": *(F *)&mem[" << dst << "] = *(F *)&db[" << src << "]\n";
    // The offsets are captured by value because the step outlives this call. The end is summed in
    // 64 bits: an offset of 4294967295 needs 4294967299 bytes, while a 32-bit sum would wrap to 3
    // and seem to fit a short record.
    addStep([dst, src](uint8_t *mem, uint8_t const *db) { memcpy(mem + dst, db + src, 4); }, uint64_t(src) + 4);
  } else {
    log << "  Copy " << slot->name << ": memcpy(&mem[" << dst << "], &db[" << src << "], " << size << ")\n";
    addStep([dst, src, size](uint8_t *mem, uint8_t const *db) { memcpy(mem + dst, db + src, size); },
            uint64_t(src) + size);
  }
}

// Keeps both lists the same length; run and fits rely on entry i of one belonging to entry i of
// the other.
void ApiSchemaConv::addStep(Step step, uint64_t storedEnd)
{
  steps.push_back(std::move(step));
  stepNeeds.push_back(storedEnd);
}

// With no steps any length fits. With needs of 4 and 20, a record of 16 bytes does not, though run
// would still apply the first step.
bool ApiSchemaConv::fits(uint64_t len) const
{
  for (uint64_t need : stepNeeds) {
    if (need > len) return false;
  }
  return true;
}

Blob ApiSchemaConv::run(uint8_t const *src, uint64_t len)
{
  // The size is read now, but the steps hold offsets from setup, so the API's layout must not
  // change in between. Zeroing gives a defined value to slots that no step fills.
  Blob ret(api->replayBufferSize);
  ret.zero();
  if (!src) len = 0;
  bool shortRecord = false;
  for (size_t i = 0; i < steps.size(); i++) {
    // A step pushed without its need counts as needing the maximum length, so it is skipped rather
    // than run unchecked.
    uint64_t need = i < stepNeeds.size() ? stepNeeds[i] : UINT64_MAX;
    if (need > len) {
      shortRecord = true;
      continue;
    }
    steps[i](ret.data, src);
  }
  // Counts the record once, however many of its steps were skipped.
  if (shortRecord) shortRecords++;
  return ret;
}
