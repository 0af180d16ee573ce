/*
 * Moves image archives between the engine and a file or a standard stream. An empty path selects
 * the stream, and a terminal is refused there, because an archive is binary data. Saving keeps its
 * progress display apart from the archive, while loading shows none and prints the lines the
 * engine returned.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <vazivedereziv/vazivedereziv.h>

#include "progress_bar.h"
#include "vazctl.h"

namespace vazctl {

int run_save(const Arguments& arguments) {
  const std::vector<std::string>& images = arguments.operands;
  const std::string path = arguments.value("--output");
  // Without a file the archive goes to standard output, never to a
  // terminal.
  if (path.empty() && isatty(STDOUT_FILENO) == 1) {
    return usage_error("save", "give a file with -o, or redirect standard output");
  }
  // The bar goes to standard error when the archive takes standard output;
  // off a terminal nothing is shown.
  const bool bar = isatty(path.empty() ? STDERR_FILENO : STDOUT_FILENO) == 1;
  ProgressBar progress(path.empty() ? "standard output" : path, bar, true, path.empty() ? std::cerr : std::cout);
  const Image::Progress shown = [&progress](uint64_t bytes) {
    progress.update(bytes);
    return true;
  };
  Outcome saving;
  const bool saved = path.empty() ? Image::save_archive(images, STDOUT_FILENO, shown, saving.record)
                                  : Image::save_archive(images, path, shown, saving.record);
  progress.finish();
  // With several images the failure cannot be pinned to one of them, so the command's name stands
  // as the subject.
  if (!saved) return report(images.size() == 1 ? images[0] : "save", saving.record);
  return kOk;
}

int run_load(const Arguments& arguments) {
  const std::string path = arguments.value("--input");
  if (path.empty() && isatty(STDIN_FILENO) == 1) {
    return usage_error("load", "give a file with -i, or redirect standard input");
  }
  Outcome loading;
  // The empty Progress means no callback. Both overloads give an empty optional on failure, which
  // is distinct from a load that returned no lines.
  const boost::optional<std::vector<std::string>> loaded =
      path.empty() ? Image::load_archive(STDIN_FILENO, Image::Progress(), loading.record)
                   : Image::load_archive(path, Image::Progress(), loading.record);
  if (!loaded) return report(path.empty() ? "standard input" : path, loading.record);
  for (const std::string& line : *loaded) std::cout << line << "\n";
  std::cout << std::flush;
  return kOk;
}

}  // namespace vazctl
