#pragma once
// API schemas (YAML), their comparison, and the conversion of records stored under another schema.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "api/api.h"
#include "data/blob.h"

// The schema of a list of APIs: one map per API with "apiType", "apiInstance", "apiVersion", "apiSchema".
YAML::Node getApiSchema(std::vector<std::shared_ptr<SheetApi>> const &apis);
// The same as YAML text.
std::string getApiSchemaText(std::vector<std::shared_ptr<SheetApi>> const &apis);
// The schema of the compiled sheet's APIs.
YAML::Node getApiSchema(CompiledSheet const &compiled);

// Compares two API-list schemas (local, then remote) and reports every difference to os; true when they
// agree exactly. Malformed documents are reported as mismatches.
bool checkSchemaMatch(YAML::Node const &local, YAML::Node const &remote, std::ostream &os);
// The same for YAML texts; a text that does not parse is reported and gives false.
bool checkSchemaMatch(std::string const &local, std::string const &remote, std::ostream &os);

// True when a slot of type t holds in-process pointers that mean nothing in another process.
bool typeHoldsPointers(TypeTag t);

// One entry of a stored schema.
struct ApiDbSchemaEnt {
  // Offset in the stored record.
  uint32_t ofs = 0;
  // The stored type.
  TypeTag type;
  // The stored direction.
  ApiDirection dir = ApiDirection::none;
  // The stored size; -1 when not stored.
  int32_t size = -1;
  // The stored type version; 0 when not stored.
  int32_t version = 0;
  // Set when a copy step uses the entry.
  bool consumed = false;
};

// Converts records stored under a schema into the current record layout of one API.
struct ApiSchemaConv {
  // One copy from a stored record (second argument) into a new record (first argument).
  using Step = std::function<void(uint8_t *, uint8_t const *)>;

  // The API whose layout is the target.
  SheetApi *api = nullptr;
  // The stored schema.
  YAML::Node dbSchema;
  // The stored records' API version; used in the report.
  std::string dbApiVersion;
  // One copy step per matched slot, in slot order.
  std::vector<Step> steps;
  // Per step, the stored-record length it needs (end of the bytes it reads).
  std::vector<uint64_t> stepNeeds;
  // True unless some slot's type, version or size disagrees with its stored entry, or an entry is malformed.
  bool clean = true;
  // The report of the conversion.
  std::ostringstream log;
  // The stored entries by name; an empty optional marks a name looked up but not stored.
  std::map<std::string, std::optional<ApiDbSchemaEnt>> dbEnts;
  // Records given to run that were too short for some step.
  uint64_t shortRecords = 0;

  // Sets up the conversion of records stored under dbSchema with dbApiVersion into api's layout.
  ApiSchemaConv(SheetApi *api, YAML::Node const &dbSchema, std::string dbApiVersion);
  // The same from the schema's YAML text; a text that does not parse is reported, leaves no entries and
  // makes the conversion unclean.
  ApiSchemaConv(SheetApi *api, std::string const &dbSchemaText, std::string dbApiVersion);

  // Reads the stored entries, matches them to the slots and reports (called by the constructors).
  void setup();
  // Matches one slot with its stored entry, adding a copy step when they agree.
  void setup1(GenericApiRef *slot, ApiDbSchemaEnt &ent);
  // Adds a step that reads stored bytes up to storedEnd (for finalizeConv).
  void addStep(Step step, uint64_t storedEnd);
  // True when a stored record of len bytes holds everything every step reads.
  bool fits(uint64_t len) const;
  // A new zeroed record of the API's size with every step applied that fits within len stored bytes;
  // steps reaching past len are skipped and counted in shortRecords. src may be null when len is 0.
  Blob run(uint8_t const *src, uint64_t len);
  // The report text.
  std::string report() const { return log.str(); }
};
