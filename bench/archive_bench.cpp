// Memory of saving and loading image archives: the peak resident size of
// the process while Image::save_archive writes an image to a file and
// Image::load_archive sends it back, for images of two sizes. Memory that
// does not grow with the archive shows as the same peak for both.
//
//   vazb_archive SCRATCH_FOLDER IMAGE...
//
// Each IMAGE is saved to SCRATCH_FOLDER/archive.tar, removed, loaded back
// from the file and the file removed; one JSON line per image on stdout:
// {"image":..., "archive_bytes":..., "peak_kib_before":..., "peak_kib_after_save":...,
//  "peak_kib_after_load":..., "save_seconds":..., "load_seconds":...}. The
// peaks are the process's maximum resident size (getrusage), which only
// grows: run the smaller image first.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "vazivedereziv/vazivedereziv.h"

namespace {

long peak_kib() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: vazb_archive SCRATCH_FOLDER IMAGE...\n";
    return 64;
  }
  const std::string path = std::string(argv[1]) + "/archive.tar";
  // The library's own start-up (connection, buffers) before the first peak.
  Image::list();
  for (int index = 2; index < argc; ++index) {
    const std::string image = argv[index];
    Json::Value line(Json::objectValue);
    line["image"] = image;
    line["peak_kib_before"] = Json::Int64(peak_kib());

    DockerError error;
    auto start = std::chrono::steady_clock::now();
    if (!Image::save_archive({image}, path, Image::Progress(), error)) {
      std::cerr << "save of " << image << " failed: " << error.code << " " << error.message << "\n";
      return 1;
    }
    line["save_seconds"] = seconds_since(start);
    line["peak_kib_after_save"] = Json::Int64(peak_kib());
    struct stat saved;
    stat(path.c_str(), &saved);
    line["archive_bytes"] = Json::Int64(saved.st_size);

    Image::RemoveOptions force;
    force.force = true;
    if (!Image::remove(image, force, error)) {
      std::cerr << "removal of " << image << " failed: " << error.code << " " << error.message << "\n";
      return 1;
    }
    start = std::chrono::steady_clock::now();
    if (!Image::load_archive(path, Image::Progress(), error)) {
      std::cerr << "load of " << image << " failed: " << error.code << " " << error.message << "\n";
      return 1;
    }
    line["load_seconds"] = seconds_since(start);
    line["peak_kib_after_load"] = Json::Int64(peak_kib());
    unlink(path.c_str());

    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::cout << Json::writeString(writer, line) << std::endl;
  }
  return 0;
}
