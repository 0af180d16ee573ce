#include <map>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "vazctl.h"

namespace vazctl {

namespace {

// One row of the listing: an image in one repository.
struct ImageRow {
  std::string repository;
  std::string id;
  std::vector<std::string> tags;
};

// The rows of the listing, one per image and repository, as the library
// lists them.
std::vector<ImageRow> image_rows(const std::vector<Image::Description>& descriptions) {
  std::vector<ImageRow> rows;
  for (const Image::Description& description : descriptions) {
    if (description.tags.empty()) continue;
    rows.push_back({description.repository, description.id, description.tags});
  }
  return rows;
}

// The name that inspects one listed image. The engine takes "sha256:HEX" as
// a reference, and Image::Name writes exactly repository + ":" + tag, so an
// id splits into the two; this also reaches untagged images.
Image::Name inspection_name(const ImageRow& row) {
  const std::string prefix = "sha256:";
  if (row.id.compare(0, prefix.size(), prefix) == 0) {
    return Image::Name("sha256", row.id.substr(prefix.size()));
  }
  return Image::Name(row.repository, row.tags.front());
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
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
  return !name.repository.empty() && at == text.rfind('@') &&
         (at == std::string::npos || Image::is_digest(name.tag));
}

int run_images(const Arguments& arguments) {
  Outcome listing;
  std::vector<Image::Description> descriptions = Image::list(listing.record);
  if (listing.failed()) return report("images", listing.record);

  // An image tagged in several repositories is in several rows.
  std::map<std::string, boost::shared_ptr<Image>> records;
  Json::Value objects(Json::arrayValue);
  std::vector<std::vector<std::string>> rows;
  for (const ImageRow& row : image_rows(descriptions)) {
    boost::shared_ptr<Image>& record = records[row.id];
    if (!record) {
      Outcome loading;
      record = Image::load(inspection_name(row), loading.record);
      if (!record && loading.failed() && loading.record.code == 404) continue;  // removed meanwhile
      if (!record && loading.failed()) return report(row.repository, loading.record);
      if (!record) return fail(row.repository, "the engine's record could not be read");
    }
    Json::Value object(Json::objectValue);
    object["repository"] = row.repository;
    object["tags"] = Json::Value(Json::arrayValue);
    for (const std::string& tag : row.tags) object["tags"].append(tag);
    object["id"] = row.id;
    object["created"] = json_time(record->created);
    object["size"] = Json::Value::UInt64(record->size);
    objects.append(object);
    rows.push_back({row.repository, joined(row.tags, ","), short_id(row.id), human_time(record->created),
                    human_bytes(record->size)});
  }
  if (arguments.has("--json")) {
    print_json(objects);
  } else {
    print_table({"REPOSITORY", "TAGS", "ID", "CREATED", "SIZE"}, rows);
  }
  return kOk;
}

}  // namespace vazctl
