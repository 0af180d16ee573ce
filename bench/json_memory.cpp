// What a JSON reply at the library's JSON limit costs once parsed: for each
// document shape, a document of exactly the default JSON limit is parsed the way
// the library parses replies (jsoncpp's Reader), in a process of its own.
// Prints a Markdown table: the heap the parsed document holds (mallinfo2),
// that figure per byte of text, and the process's peak resident size (text
// and document together).
//
// Usage: vazb_json_memory [BYTES]   (default: the library's JSON limit)

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "vazivedereziv/settings.h"

namespace {

struct Shape {
  const char* name;
  const char* element;  // repeated inside one array, comma-separated
};

const std::vector<Shape> kShapes = {
    {"[0,0,...]", "0"},
    {"[\"\",\"\",...]", "\"\""},
    {"[[],[],...]", "[]"},
    {"[{},{},...]", "{}"},
    {"[[0],[0],...]", "[0]"},
    {"[[[[[[[[[[]]]]]]]]]],...]", "[[[[[[[[[[]]]]]]]]]]"},
    {"[{\"\":[]},...]", "{\"\":[]}"},
    {"[true,true,...]", "true"},
};

size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// An array of element, as long as fits in bytes (padded with blanks to
// exactly bytes).
std::string document(const std::string& element, size_t bytes) {
  std::string text;
  text.reserve(bytes);
  text += '[';
  while (text.size() + element.size() + 2 <= bytes) {
    if (text.size() > 1) text += ',';
    text += element;
  }
  text += ']';
  text.append(bytes - text.size(), ' ');
  return text;
}

struct Figures {
  size_t document_bytes;
  long peak_kib;
  int parsed;
};

Figures measure(const std::string& element, size_t bytes) {
  const std::string text = document(element, bytes);
  const size_t before = heap_in_use();
  Json::Value value;
  Json::Reader reader;
  Figures figures;
  figures.parsed = reader.parse(text.data(), text.data() + text.size(), value, false) ? 1 : 0;
  figures.document_bytes = heap_in_use() - before;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  figures.peak_kib = usage.ru_maxrss;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bytes =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : static_cast<size_t>(Settings().json_limit_bytes);
  std::printf("| document of %zu bytes | parsed document | per byte of text | peak resident |\n", bytes);
  std::printf("|---|---|---|---|\n");
  for (const Shape& shape : kShapes) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      const Figures figures = measure(shape.element, bytes);
      const ssize_t written = write(pipe_fds[1], &figures, sizeof figures);
      _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
    }
    close(pipe_fds[1]);
    Figures figures{};
    const ssize_t got = read(pipe_fds[0], &figures, sizeof figures);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof figures) || !figures.parsed) {
      std::printf("| `%s` | failed | | |\n", shape.name);
      continue;
    }
    std::printf("| `%s` | %.0f MiB | %.1f | %.0f MiB |\n", shape.name,
                static_cast<double>(figures.document_bytes) / (1 << 20),
                static_cast<double>(figures.document_bytes) / static_cast<double>(bytes),
                static_cast<double>(figures.peak_kib) / 1024);
  }
  return 0;
}
