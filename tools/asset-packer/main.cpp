// lornavi-asset-packer --input <folder> --output <file.cpp> --function <ns::name>
// Packs every file of the folder into a generated C++ asset table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "packer.hpp"

namespace {

// Misuse of the command line exits with 2, which keeps it apart from packing or writing failures,
// which exit with 1.
int usage() {
  std::fputs(
      "usage: lornavi-asset-packer --input <folder> --output <file.cpp> --function <ns::name> "
      "[--jobs N]\n",
      stderr);
  return 2;
}

// An output that is missing or cannot be opened counts as different, so a first run always writes
// it.
bool same_content(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return old == text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  std::string function;
  // hardware_concurrency may report 0, so the default is raised to 1 and capped at 4; for example,
  // 16 cores give 4 jobs.
  unsigned jobs = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option takes a value, so a final flag with nothing after it is rejected rather than
    // ignored.
    if (i + 1 >= argc)
      return usage();
    const std::string value = argv[++i];
    if (arg == "--input") {
      input = value;
    } else if (arg == "--output") {
      output = value;
    } else if (arg == "--function") {
      function = value;
    } else if (arg == "--jobs") {
      try {
        // stoul throws on text that is not a number or is out of range, and both cases lead to
        // usage; pack_folder clamps a value of 0 to one thread.
        jobs = static_cast<unsigned>(std::stoul(value));
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (input.empty() || output.empty() || function.empty())
    return usage();

  auto table = lornavi::asset_packer::pack_folder(input, jobs);
  if (!table) {
    std::fprintf(stderr, "lornavi-asset-packer: %s\n", table.error().c_str());
    return 1;
  }
  auto source = lornavi::asset_packer::generate_source(*table, function);
  if (!source) {
    std::fprintf(stderr, "lornavi-asset-packer: %s\n", source.error().c_str());
    return 1;
  }
  // An unchanged table keeps its time stamp, so nothing that includes it is rebuilt.
  if (same_content(output, *source))
    return 0;
  // The text goes to a side file first, so the output is replaced only once the whole text has
  // been written.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(source->data(), static_cast<std::streamsize>(source->size()));
    // Flushing reports a failed open as well as a failed write, because both leave the stream in a
    // failed state.
    if (!out.flush()) {
      std::fprintf(stderr, "lornavi-asset-packer: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "lornavi-asset-packer: cannot replace %s\n", output.c_str());
    return 1;
  }
  return 0;
}
