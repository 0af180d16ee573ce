/*
 * Converts an image's JSON document into an Image and back, splits and joins image references, and
 * orders image descriptions. The constructor from JSON and to_json handle the same members, so a
 * member that one reads and the other doesn't write is lost on a round trip. Name::parse stores
 * either a tag or a digest in the single tag field; the conversion to text then relies on
 * is_digest to choose the separator, so both must agree on what a digest looks like.
 */
#include "vazivedereziv/image.h"

#include "vazivedereziv/timestamps.h"

namespace {

// Every element of a JSON array as text, in order; a null or missing value
// gives nothing.
void append_texts(const Json::Value& array, std::vector<std::string>& out) {
  for (const Json::Value& element : array) out.push_back(element.asString());
}

// The member names of a JSON object ("80/tcp" of "ExposedPorts"), in the
// JSON library's order: ascending bytes.
void append_member_names(const Json::Value& object, std::vector<std::string>& out) {
  for (const std::string& name : object.getMemberNames()) out.push_back(name);
}

Json::Value text_array(const std::vector<std::string>& texts) {
  Json::Value array(Json::arrayValue);
  for (const std::string& text : texts) array.append(text);
  return array;
}

// The engine's set form: one member per name, each an empty object.
Json::Value name_set(const std::vector<std::string>& names) {
  Json::Value set(Json::objectValue);
  // A name given twice ends up as one member.
  for (const std::string& name : names) set[name] = Json::Value(Json::objectValue);
  return set;
}

}  // namespace

Image::NameBase::operator std::string() const {
  // With an empty tag the result ends in a bare colon ("busybox:"), so callers have to fill in a
  // tag first.
  return repository + (is_digest(tag) ? "@" : ":") + tag;
}

Image::Name::Name() {}

Image::Name::Name(const std::string& repository_, const std::string& tag_) {
  repository = repository_;
  tag = tag_;
}

Image::Name Image::Name::parse(const std::string& reference) {
  // The digest is cut off first because it holds a colon of its own. "host:5000/app:1.2@sha256:ab"
  // gives "host:5000/app" and "sha256:ab": the tag 1.2 is dropped in favour of the digest. Without
  // an "@", substr takes the whole text.
  const std::string::size_type at = reference.find('@');
  const std::string named = reference.substr(0, at);
  // A colon before the last slash belongs to a registry's port.
  const std::string::size_type slash = named.rfind('/');
  const std::string::size_type colon = named.rfind(':');
  const bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
  const std::string repository = tagged ? named.substr(0, colon) : named;
  if (at != std::string::npos) return Name(repository, reference.substr(at + 1));
  return Name(repository, tagged ? named.substr(colon + 1) : std::string());
}

bool Image::is_digest(const std::string& tag) {
  // ALGORITHM:ENCODED, as registries write digests: "sha256:" and hex
  // digits. A tag never holds a colon.
  const std::string::size_type colon = tag.find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == tag.size()) return false;
  // Starting as true refuses a leading separator, and the test after the loop refuses a trailing
  // one: "a+b:1" passes, "a..b:1" and "a-:1" do not.
  bool after_separator = true;
  for (std::string::size_type at = 0; at < colon; ++at) {
    const char c = tag[at];
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool separator = c == '+' || c == '.' || c == '_' || c == '-';
    if (!alphanumeric && !(separator && !after_separator)) return false;
    after_separator = separator;
  }
  if (after_separator) return false;
  for (std::string::size_type at = colon + 1; at < tag.size(); ++at) {
    const char c = tag[at];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '=' || c == '_' || c == '-';
    if (!kept) return false;
  }
  return true;
}

bool Image::Description::operator<(const Description& other) const {
  if (repository < other.repository) return true;
  if (other.repository < repository) return false;
  // The same image is equivalent to itself, whatever its tags.
  if (id == other.id) return false;
  // The listing never builds a description without tags; one that a caller
  // built is left unordered rather than read past its end.
  if (tags.empty() || other.tags.empty()) return false;
  return tags.back() < other.tags.front();
}

Image::Image() {}

Image::Image(const Json::Value& document) {
  // The document is const, so a missing member reads as null instead of being added, and null
  // becomes empty text or 0.
  id = document["Id"].asString();
  created = time_from_go(document["Created"].asString());
  size = document["Size"].asUInt64();
  virtual_size = document["VirtualSize"].asUInt64();

  if (!document.isMember("Config")) return;
  const Json::Value& config = document["Config"];
  if (config.isMember("Cmd")) append_texts(config["Cmd"], cmd);
  if (config.isMember("Entrypoint")) append_texts(config["Entrypoint"], entrypoint);
  if (config.isMember("Env")) {
    for (const Json::Value& element : config["Env"]) {
      const std::string entry = element.asString();
      // Only the first equals sign splits: "OPTS=a=b" becomes "OPTS" and "a=b". An entry without
      // one is skipped, so to_json does not give it back.
      const std::string::size_type equals = entry.find('=');
      if (equals == std::string::npos) continue;
      env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  if (config.isMember("ExposedPorts")) append_member_names(config["ExposedPorts"], exposed_ports);
  if (config.isMember("Volumes")) append_member_names(config["Volumes"], volumes);
  if (config.isMember("WorkingDir")) working_dir = config["WorkingDir"].asString();
}

Json::Value Image::to_json() const {
  Json::Value document(Json::objectValue);
  document["Id"] = id;
  document["Created"] = time_to_go(created);
  document["Size"] = Json::Value(static_cast<Json::UInt64>(size));
  document["VirtualSize"] = Json::Value(static_cast<Json::UInt64>(virtual_size));

  Json::Value config(Json::objectValue);
  // Empty lists are left out, which the constructor reads back as empty; "WorkingDir" is written
  // even when empty.
  if (!cmd.empty()) config["Cmd"] = text_array(cmd);
  if (!entrypoint.empty()) config["Entrypoint"] = text_array(entrypoint);
  if (!env.empty()) {
    Json::Value entries(Json::arrayValue);
    for (const auto& pair : env) entries.append(pair.first + "=" + pair.second);
    config["Env"] = entries;
  }
  if (!exposed_ports.empty()) config["ExposedPorts"] = name_set(exposed_ports);
  if (!volumes.empty()) config["Volumes"] = name_set(volumes);
  config["WorkingDir"] = working_dir;
  document["Config"] = config;
  return document;
}
