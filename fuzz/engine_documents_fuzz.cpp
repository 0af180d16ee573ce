// Any document as the engine's answer to an inspection or a listing,
// framed as a 200 reply. None of the four throws (an exception ends the
// run as a finding); the listings return their entries in order, the
// container list no empty name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "check.h"
#include "fake_peer.h"
#include "vazivedereziv/container.h"
#include "vazivedereziv/image.h"

namespace {

std::string framed(const std::string& document) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(document.size()) + "\r\n\r\n" + document;
}

void load_container() {
  DockerError error;
  const boost::shared_ptr<Container> container = Container::load("web", error);
  if (!container) return;
  const std::string status = container->status_string();
  VAZFUZZ_CHECK(status == "exited" || status == "paused" || status == "restarting" ||
                status == "running");
  // The record writes itself back whatever it holds.
  VAZFUZZ_CHECK(container->to_json()["Name"].asString() == "/" + container->name);
}

void load_image() {
  DockerError error;
  const boost::shared_ptr<Image> image = Image::load(Image::Name("app", "1.0"), error);
  if (image) VAZFUZZ_CHECK(Image(image->to_json()).id == image->id);
}

void list_images() {
  const std::vector<Image::Description> images = Image::list();
  for (size_t i = 0; i < images.size(); ++i) {
    // An entry without tags is an image known by its digests only, under
    // their repository, or one without any name, under the empty one.
    VAZFUZZ_CHECK(!images[i].tags.empty() || !images[i].digests.empty() || images[i].repository.empty());
    for (size_t t = 1; t < images[i].tags.size(); ++t) {
      VAZFUZZ_CHECK(!(images[i].tags[t] < images[i].tags[t - 1]));
    }
    if (i > 0) VAZFUZZ_CHECK(!(images[i].repository < images[i - 1].repository));
  }
}

void list_containers() {
  const std::vector<std::string> ids = Container::list(boost::none, true);
  for (size_t i = 1; i < ids.size(); ++i) VAZFUZZ_CHECK(!(ids[i] < ids[i - 1]));
  // The names, from the same document: an entry that names no container
  // of its own is inspected, and its inspection is the document again.
  const std::vector<std::string> names = Container::list();
  for (size_t i = 0; i < names.size(); ++i) {
    VAZFUZZ_CHECK(!names[i].empty());
    if (i > 0) VAZFUZZ_CHECK(!(names[i] < names[i - 1]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
  // Enough replies for the container listing's three requests; the others
  // make one.
  const vazfuzz::Pieces reply = vazfuzz::cut(framed(document), {});
  vazfuzz::ScriptedPeer peer(std::vector<vazfuzz::Pieces>(selector % 4 == 3 ? 3 : 1, reply));
  switch (selector % 4) {
    case 0: load_container(); break;
    case 1: load_image(); break;
    case 2: list_images(); break;
    default: list_containers(); break;
  }
  return 0;
}
