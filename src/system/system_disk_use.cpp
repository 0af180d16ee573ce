/*
 * Asks the engine for its disk use and sums the answer into four categories: images, containers,
 * volumes and build cache. Each helper reads its own list from the one reply, turns the records
 * into items, and works out the total size and the part that could be freed. The sums differ by
 * kind, because images and cache records can share data while containers and volumes are added up
 * one by one.
 */
#include <string>

#include "common/json_text.h"
#include "system/system_json.h"
#include "transport/exchange.h"
#include "vazivedereziv/system.h"

namespace detail = vazivedereziv::detail;

namespace {

typedef System::DiskUse::Category Category;
typedef System::DiskUse::Item Item;

// The records of one kind; null (none) reads as no record.
const Json::Value& records(const Json::Value& reply, const char* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const Json::Value kNone(Json::arrayValue);
  const Json::Value& list = detail::member(reply, key);
  return list.isArray() ? list : kNone;
}

// The first text of a list member ("RepoTags", "Names"), or "".
std::string first_text(const Json::Value& record, const char* key) {
  const Json::Value& list = detail::member(record, key);
  if (!list.isArray() || list.empty() || !list[0].isString()) return std::string();
  return list[0].asString();
}

// Updates the counts and the list only; sizes are left to the callers, since their rules differ.
void add(Category& category, const Item& item) {
  ++category.count;
  if (item.active) ++category.active;
  category.items.push_back(item);
}

// Images share layers: the kind's size is the engine's count of every layer
// once, and removing the images no container uses frees the size of the
// kind less what the used ones take beyond their shared layers.
Category images_of(const Json::Value& reply) {
  Category category;
  uint64_t used = 0;
  for (const Json::Value& record : records(reply, "Images")) {
    Item item;
    item.id = detail::string_member(record, "Id");
    const std::string tag = first_text(record, "RepoTags");
    // An image without a tag is shown by its ID.
    item.name = tag.empty() || tag == "<none>:<none>" ? item.id : tag;
    item.size = detail::count_member(record, "Size");
    item.active = detail::count_member(record, "Containers") > 0;
    if (item.active) {
      const uint64_t shared = detail::count_member(record, "SharedSize");
      // Only the part a used image does not share counts: size 500 with 300 shared adds 200. The
      // comparison keeps the unsigned subtraction from wrapping when the engine's figures
      // disagree.
      used += item.size > shared ? item.size - shared : 0;
    }
    add(category, item);
  }
  category.size = detail::count_member(reply, "LayersSize");
  // With layers of 1000 in total and 200 counted as used, 800 can be reclaimed; a used sum above
  // the total gives 0.
  category.reclaimable = category.size > used ? category.size - used : 0;
  return category;
}

Category containers_of(const Json::Value& reply) {
  Category category;
  for (const Json::Value& record : records(reply, "Containers")) {
    Item item;
    item.id = detail::string_member(record, "Id");
    const std::string name = first_text(record, "Names");
    // The engine writes names with a leading slash, so "/web" is shown as "web".
    item.name = name.empty() ? item.id : name.substr(name[0] == '/' ? 1 : 0);
    // The size of the container's writable layer, without its image.
    item.size = detail::count_member(record, "SizeRw");
    const std::string state = detail::string_member(record, "State");
    // Paused and restarting containers still hold their files, so only the other states count as
    // reclaimable.
    item.active = state == "running" || state == "paused" || state == "restarting";
    add(category, item);
    category.size += item.size;
    if (!item.active) category.reclaimable += item.size;
  }
  return category;
}

Category volumes_of(const Json::Value& reply) {
  Category category;
  for (const Json::Value& record : records(reply, "Volumes")) {
    Item item;
    item.id = item.name = detail::string_member(record, "Name");
    const Json::Value& usage = detail::member(record, "UsageData");
    item.size = detail::count_member(usage, "Size");
    // A volume that at least one container refers to is active, whether or not that container is
    // running.
    item.active = detail::count_member(usage, "RefCount") > 0;
    add(category, item);
    category.size += item.size;
    if (!item.active) category.reclaimable += item.size;
  }
  return category;
}

Category build_cache_of(const Json::Value& reply) {
  Category category;
  for (const Json::Value& record : records(reply, "BuildCache")) {
    Item item;
    item.id = item.name = detail::string_member(record, "ID");
    item.size = detail::count_member(record, "Size");
    item.active = detail::flag_member(record, "InUse");
    add(category, item);
    // A shared record is still counted and listed, but stays out of both sums, so the items' sizes
    // can add up to more than the category's size.
    if (detail::flag_member(record, "Shared")) continue;
    category.size += item.size;
    if (!item.active) category.reclaimable += item.size;
  }
  return category;
}

}  // namespace

boost::optional<System::DiskUse> System::disk_use(boost::optional<DockerError&> error) {
  HTTPRequest request;
  request.path = "/system/df";
  // The lambda accepts only a JSON object as the reply; a null result means the call failed, and
  // the caller gets none.
  const Json::Value reply = detail::call_json(request, {200}, error, nullptr,
                                              [](const Json::Value& document) { return document.isObject(); });
  if (reply.isNull()) return boost::none;
  DiskUse use;
  use.images = images_of(reply);
  use.containers = containers_of(reply);
  use.volumes = volumes_of(reply);
  use.build_cache = build_cache_of(reply);
  return use;
}
