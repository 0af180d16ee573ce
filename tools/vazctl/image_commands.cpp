/*
 * Checks image references and lists the local images. run_images asks the library for the rows,
 * loads each image's record for its time and size, and builds the JSON objects and the table rows
 * in the same pass. Printing waits until the end, so a listing that fails halfway writes no part
 * of itself.
 */
#include <map>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

// What the docker command shows for a missing repository, tag or digest.
const char kNone[] = "<none>";

std::string shown(const std::string& text) { return text.empty() ? kNone : text; }

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  // An empty text means no word yet, so the separator goes between words and not before the first.
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

}  // namespace

bool parse_reference(const std::string& text, Image::Name& name) {
  name = Image::Name::parse(text);
  // "busybox:" names no tag and is refused, as the docker command does.
  if (text.empty() || text.back() == ':') return false;
  if (name.tag.empty()) name.tag = Image::kDefaultTag;
  const std::string::size_type at = text.find('@');
  // With an "@" there must be just one, and the tag must be a digest: in "a@b@c" find gives 1 and
  // rfind 3, so it is refused.
  return !name.repository.empty() && at == text.rfind('@') &&
         (at == std::string::npos || Image::is_digest(name.tag));
}

int run_images(const Arguments& arguments) {
  Image::ListOptions options;
  options.all = arguments.has("--all");
  const bool digests = arguments.has("--digests");
  Outcome listing;
  std::vector<Image::Description> descriptions = Image::list(options, listing.record);
  if (listing.failed()) return report("images", listing.record);

  // An image tagged in several repositories is in several rows.
  std::map<std::string, boost::shared_ptr<Image>> records;
  Json::Value objects(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  for (const Image::Description& row : descriptions) {
    // A new id gets an empty pointer here; a filled one saves asking the engine again for the same
    // image's next row.
    boost::shared_ptr<Image>& record = records[row.id];
    if (!record) {
      Outcome loading;
      record = Image::load(row.id, loading.record);
      // Only a 404 skips the row; another error, or no record without one, ends the listing.
      if (!record && loading.failed() && loading.record.code == 404) continue;  // removed meanwhile
      if (!record && loading.failed()) return report(shown(row.repository), loading.record);
      if (!record) return fail(shown(row.repository), "the engine's record could not be read");
    }
    Json::Value object(Json::objectValue);
    object["repository"] = row.repository;
    object["tags"] = Json::Value(Json::arrayValue);
    for (const std::string& tag : row.tags) object["tags"].append(tag);
    object["digests"] = Json::Value(Json::arrayValue);
    for (const std::string& digest : row.digests) object["digests"].append(digest);
    object["id"] = row.id;
    object["created"] = json_time(record->created);
    object["size"] = Json::Value::UInt64(record->size);
    objects.append(object);
    std::vector<std::string> cells = {shown(row.repository), row.tags.empty() ? kNone : joined(row.tags, ",")};
    // Pushed between tags and id, where the DIGESTS heading stands; the JSON object has its
    // digests either way.
    if (digests) cells.push_back(row.digests.empty() ? kNone : joined(row.digests, ","));
    cells.insert(cells.end(), {short_id(row.id), human_time(record->created), human_bytes(record->size)});
    rows.push_back(cells);
  }
  if (arguments.has("--json")) {
    print_json(objects);
  } else if (digests) {
    print_table({"REPOSITORY", "TAGS", "DIGESTS", "ID", "CREATED", "SIZE"}, rows);
  } else {
    print_table({"REPOSITORY", "TAGS", "ID", "CREATED", "SIZE"}, rows);
  }
  return kOk;
}

}  // namespace vazctl
