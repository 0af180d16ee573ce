#include "common/engine_json.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include <simdjson.h>

#include "common/config.h"
#include "common/json_node.h"
#include "common/json_text.h"
#include "common/thread_kept.h"

namespace vazivedereziv {
namespace detail {

const std::size_t kEngineJsonPadding = simdjson::SIMDJSON_PADDING;

namespace {

// The reader refuses (by throwing) a value nested deeper than this, the
// document itself being at depth 1. simdjson's own limit counts the same
// way (1000 nested arrays parse, a value inside them does not), so it
// refuses exactly what the reader refuses for its depth, members a record
// leaves out included.
constexpr std::size_t kReaderDepthLimit = 1000;

// The parser's first buffers, for documents up to this size.
constexpr std::size_t kFirstParserCapacity = 64u << 10;

// Documents up to this size keep the parser's buffers (about 14 bytes per
// document byte) for the next reply of the thread; a larger one gets them
// for its own parse only, so that one big listing does not hold memory for
// the life of the process.
constexpr std::size_t kKeptParserCapacity = 1u << 20;

// Larger documents go to the reader, whose memory grows with the values it
// builds rather than with the text.
constexpr std::size_t kFastParserMaxBytes = 64u << 20;

// The member names of the engine's documents. A name found here enters the
// Json::Value as a static string: jsoncpp then stores a pointer to it instead
// of copying the name twice per member, which is most of what building an
// object costs. The names are copied once to memory that is never freed, so
// that values a caller keeps stay valid even after the library is unloaded.
const char* const kEngineNames[] = {
    "Aliases", "AppArmorProfile", "Architecture", "Args", "ArgsEscaped", "AttachStderr",
    "AttachStdin", "AttachStdout", "Author", "AutoRemove", "Binds", "BlkioDeviceReadBps",
    "BlkioDeviceReadIOps", "BlkioDeviceWriteBps", "BlkioDeviceWriteIOps", "BlkioWeight",
    "BlkioWeightDevice", "Bridge", "CapAdd", "CapDrop", "Capabilities", "Cgroup",
    "CgroupParent", "CgroupnsMode", "Cmd", "Command", "Comment", "Config", "ConsoleSize",
    "Container", "ContainerConfig", "ContainerIDFile", "Containers", "CpuCount", "CpuPercent",
    "CpuPeriod", "CpuQuota", "CpuRealtimePeriod", "CpuRealtimeRuntime", "CpuShares",
    "CpusetCpus", "CpusetMems", "Created", "Data", "Dead", "Destination",
    "DeviceCgroupRules", "DeviceRequests", "Devices", "Dns", "DnsOptions", "DnsSearch",
    "DockerVersion", "Domainname", "Driver", "DriverOpts", "End", "EndpointID", "Entrypoint",
    "Env", "Error", "ExecIDs", "ExitCode", "ExposedPorts", "ExtraHosts", "FailingStreak",
    "FinishedAt", "Gateway", "GlobalIPv6Address", "GlobalIPv6PrefixLen", "GraphDriver",
    "GroupAdd", "HairpinMode", "Health", "Healthcheck", "HostConfig", "HostIp", "HostPort",
    "Hostname", "HostnamePath", "HostsPath", "IOMaximumBandwidth", "IOMaximumIOps", "IP",
    "IPAMConfig", "IPAddress", "IPPrefixLen", "IPv6Gateway", "Id", "Image", "ImageID",
    "Init", "Interval", "IpcMode", "Isolation", "KernelMemory", "KernelMemoryTCP", "Labels",
    "LastTagTime", "Layers", "LinkLocalIPv6Address", "LinkLocalIPv6PrefixLen", "Links",
    "Log", "LogConfig", "LogPath", "MacAddress", "MaskedPaths", "MaximumRetryCount",
    "Memory", "MemoryReservation", "MemorySwap", "MemorySwappiness", "Metadata", "Mode",
    "MountLabel", "Mounts", "Name", "Names", "NanoCpus", "NetworkID", "NetworkMode",
    "NetworkSettings", "Networks", "OOMKilled", "OnBuild", "OomKillDisable", "OomScoreAdj",
    "OpenStdin", "Os", "OsVersion", "Output", "Parent", "ParentId", "Path", "Paused", "Pid",
    "PidMode", "PidsLimit", "Platform", "PortBindings", "Ports", "PrivatePort", "Privileged",
    "ProcessLabel", "Propagation", "PublicPort", "PublishAllPorts", "RW", "ReadonlyPaths",
    "ReadonlyRootfs", "RepoDigests", "RepoTags", "ResolvConfPath", "RestartCount",
    "RestartPolicy", "Restarting", "Retries", "RootFS", "Running", "Runtime", "SandboxID",
    "SandboxKey", "SecondaryIPAddresses", "SecondaryIPv6Addresses", "SecurityOpt",
    "SharedSize", "Shell", "ShmSize", "Size", "SizeRootFs", "SizeRw", "Source", "Start",
    "StartPeriod", "StartedAt", "State", "Status", "StdinOnce", "StopSignal", "StopTimeout",
    "Sysctls", "Test", "Timeout", "Tmpfs", "Tty", "Type", "UTSMode", "Ulimits", "User",
    "UsernsMode", "Variant", "VirtualSize", "VolumeDriver", "Volumes", "VolumesFrom",
    "WorkingDir", "current", "error", "errorDetail", "id", "message", "progress",
    "progressDetail", "status", "total"};

class NameTable {
 public:
  static const NameTable& get() {
    // Never destroyed (see kEngineNames).
    static const NameTable* const table = new NameTable();
    return *table;
  }

  // The table's copy of name, or null when it has none.
  const char* find(std::string_view name) const {
    if (name.size() > kLongestName) return nullptr;
    for (uint32_t slot = hash(name) & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
      const char* entry = slots_[slot];
      if (entry == nullptr) return nullptr;
      if (lengths_[slot] == name.size() && std::memcmp(entry, name.data(), name.size()) == 0) {
        return entry;
      }
    }
  }

  // The empty string, which engine documents hold in many places.
  const char* empty() const { return empty_; }

 private:
  static constexpr uint32_t kSlots = 1024;
  static constexpr std::size_t kLongestName = 32;

  // From the length and the first and last eight bytes (fewer when the
  // name is shorter): a name is hashed for every member of a document.
  static uint32_t hash(std::string_view name) {
    if (name.empty()) return 0;
    uint64_t head = 0, tail = 0;
    const std::size_t part = name.size() < 8 ? name.size() : 8;
    std::memcpy(&head, name.data(), part);
    std::memcpy(&tail, name.data() + name.size() - part, part);
    const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail + name.size()) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(mixed >> 32);
  }

  NameTable() : slots_(), lengths_() {
    std::size_t bytes = 1;
    for (const char* name : kEngineNames) bytes += std::strlen(name) + 1;
    char* storage = new char[bytes];
    empty_ = storage;
    *storage++ = '\0';
    for (const char* name : kEngineNames) {
      const std::size_t length = std::strlen(name);
      std::memcpy(storage, name, length + 1);
      uint32_t slot = hash(std::string_view(name, length)) & (kSlots - 1);
      while (slots_[slot] != nullptr) slot = (slot + 1) & (kSlots - 1);
      slots_[slot] = storage;
      lengths_[slot] = static_cast<uint8_t>(length);
      storage += length + 1;
    }
  }

  const char* slots_[kSlots];
  uint8_t lengths_[kSlots];
  const char* empty_;
};

static_assert(sizeof(kEngineNames) / sizeof(kEngineNames[0]) < 400, "keep the name table sparse");

// Moves value into slot, which is null or (for a key given twice) the
// earlier value, which the reader replaces as a whole too.
void place(Json::Value& slot, Json::Value&& value) { slot.swapPayload(value); }

// Builds out from element the way the reader would build it; false when the
// reader would refuse the document (nesting) or the element is one the
// reader reads otherwise. records, when given, selects the members of
// element if it is an object, or of the objects inside it if it is an array
// (only at the document's level, see RecordMembers).
bool build(const simdjson::dom::element& element, Json::Value& out, std::size_t depth,
           const NameTable& names, const RecordMembers* records) {
  using simdjson::dom::element_type;
  if (depth > kReaderDepthLimit) return false;
  switch (element.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array items;
      if (element.get_array().get(items) != simdjson::SUCCESS) return false;
      place(out, Json::Value(Json::arrayValue));
      for (const simdjson::dom::element item : items) {
        if (!build(item, out.append(Json::Value()), depth + 1, names,
                   depth == 1 ? records : nullptr)) {
          return false;
        }
      }
      return true;
    }
    case element_type::OBJECT: {
      simdjson::dom::object members;
      if (element.get_object().get(members) != simdjson::SUCCESS) return false;
      place(out, Json::Value(Json::objectValue));
      for (const simdjson::dom::key_value_pair member : members) {
        const std::string_view key = member.key;
        if (records != nullptr && !records->keeps(key.data(), key.size())) continue;
        const char* known = names.find(key);
        Json::Value& slot = known != nullptr
                                ? out[Json::StaticString(known)]
                                : *out.demand(key.data(), key.data() + key.size());
        if (!build(member.value, slot, depth + 1, names, nullptr)) return false;
      }
      return true;
    }
    case element_type::INT64: {
      // The reader's kinds: a negative integer or one up to INT_MAX is an
      // int, a larger one a uint.
      const int64_t number = element.get_int64().value_unsafe();
      if (number > INT_MAX) {
        place(out, Json::Value(static_cast<Json::UInt64>(number)));
      } else {
        place(out, Json::Value(static_cast<Json::Int64>(number)));
      }
      return true;
    }
    case element_type::UINT64:
      place(out, Json::Value(static_cast<Json::UInt64>(element.get_uint64().value_unsafe())));
      return true;
    case element_type::DOUBLE:
      place(out, Json::Value(element.get_double().value_unsafe()));
      return true;
    case element_type::STRING: {
      const std::string_view text = element.get_string().value_unsafe();
      if (text.empty()) {
        place(out, Json::Value(Json::StaticString(names.empty())));
      } else {
        place(out, Json::Value(text.data(), text.data() + text.size()));
      }
      return true;
    }
    case element_type::BOOL:
      place(out, Json::Value(element.get_bool().value_unsafe()));
      return true;
    case element_type::NULL_VALUE:
      place(out, Json::Value());
      return true;
  }
  return false;
}

// The parser of this thread and the document it parses into, kept between
// replies; ready when the parser has its buffers and the reader's depth
// limit.
struct ThreadParser {
  simdjson::dom::parser parser{kFastParserMaxBytes};
  simdjson::dom::document document;
  bool ready = false;
};

// A parser with the reader's depth limit and an empty document (it gets its
// buffers with the first parse); false when the parser got no buffers.
bool reset(ThreadParser& state) {
  state.parser = simdjson::dom::parser(kFastParserMaxBytes);
  state.document = simdjson::dom::document();
  return state.parser.allocate(kFirstParserCapacity, kReaderDepthLimit) == simdjson::SUCCESS;
}

// Whether the thread's buffers are more than a thread keeps after a parse.
bool oversized(ThreadParser& state) {
  return state.parser.capacity() > kKeptParserCapacity || state.document.capacity() > kKeptParserCapacity;
}

// Null once the thread's objects are gone (see thread_kept); the reader
// then parses instead.
ThreadParser* thread_parser() {
  ThreadParser* state = thread_kept<ThreadParser>();
  if (state != nullptr && !state->ready) state->ready = reset(*state);
  return state;
}

const char* const kContainerRecordNames[] = {"AppArmorProfile", "Created", "Id", "Image",
                                             "Name", "Path", "State", nullptr};
const char* const kContainerListNames[] = {"Id", "Names", nullptr};
const char* const kImageListNames[] = {"Id", "RepoDigests", "RepoTags", nullptr};

}  // namespace

const RecordMembers kContainerRecord = {kContainerRecordNames};
const RecordMembers kContainerListEntry = {kContainerListNames};
const RecordMembers kImageListEntry = {kImageListNames};

bool RecordMembers::keeps(const char* name, std::size_t length) const {
  for (const char* const* kept = names; *kept != nullptr; ++kept) {
    if (std::strlen(*kept) == length && std::memcmp(*kept, name, length) == 0) return true;
  }
  return false;
}

bool parse_engine_json_fast(const std::string& text, Json::Value& out,
                            const RecordMembers* records) {
  if (!kEngineJsonFastPath) return false;
  // The reader skips no byte-order mark; simdjson would.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return false;
  ThreadParser* state = thread_parser();
  if (state == nullptr || !state->ready) return false;
  simdjson::dom::parser& parser = state->parser;
  bool built = false;
  Json::Value document;
  try {
    const bool in_place = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    const bool parsed = !parser.parse_into_document(state->document, reinterpret_cast<const uint8_t*>(text.data()),
                                                    text.size(), !in_place)
                             .get(root);
    built = parsed && build(root, document, 1, NameTable::get(), records);
  } catch (const std::exception&) {
    // Out of memory: the reader may still manage, or refuse the same way.
  }
  if (oversized(*state)) state->ready = reset(*state);
  if (!built) return false;
  out.swap(document);
  return true;
}

bool read_engine_json_fast(const std::string& text, const std::function<bool(const FastNode&)>& read,
                           bool& parsed) {
  parsed = false;
  if (!kEngineJsonFastPath) return false;
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return false;
  ThreadParser* state = thread_parser();
  if (state == nullptr || !state->ready) return false;
  simdjson::dom::parser& parser = state->parser;
  bool taken = false;
  try {
    const bool in_place = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    parsed = !parser.parse_into_document(state->document, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                         !in_place)
                  .get(root);
    taken = parsed && read(FastNode(state->document));
  } catch (const std::exception&) {
    // Out of memory: in the parse, the reader may still manage; in read,
    // the document counts as refused.
    taken = false;
  }
  if (oversized(*state)) state->ready = reset(*state);
  return taken;
}

bool parse_engine_json(const std::string& text, Json::Value& out,
                       const RecordMembers* records) {
  if (parse_engine_json_fast(text, out, records)) return true;
  Json::Value document;
  if (!parse_json(text, document, false)) return false;
  out.swap(document);
  return true;
}

}  // namespace detail
}  // namespace vazivedereziv
