// The driver of a fuzz target where libFuzzer is not linked (the gcc builds
// that CI runs): every file of the corpus folders given on the command line is
// fed to the target once, then a bounded run of inputs mutated from them with
// a fixed seed, so that a run repeats exactly. A crash or sanitizer report
// ends the process like under libFuzzer; the input that did it is written to
// "replay-crash-<target>" in the working folder first.
//
//   lab_fuzz_<target> [--runs N] [--seed S] [--max-len BYTES] FOLDER|FILE...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<std::uint8_t>;

// Tokens that the readers give meaning to; a mutation may insert one.
constexpr std::string_view kTokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "\\u",
    "\\ud800",
    "null",
    "true",
    "false",
    "-0",
    "1e400",
    "1.5",
    "18446744073709551616",
    "-9223372036854775809",
    "\"type\"",
    "-----BEGIN ",
    "-----END ",
    "CERTIFICATE",
    "-----\r\n",
    "=",
    "\xc0",
    "\xff",
    "\x00",
};

Input read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string target_name(const char* argv0) {
  std::string name = std::filesystem::path(argv0).filename().string();
  constexpr std::string_view prefix = "lab_fuzz_";
  if (name.starts_with(prefix)) {
    name.erase(0, prefix.size());
  }
  return name;
}

std::string g_crash_file;
Input g_current;

// Keeps the input under test on disk before the target runs, so that an
// abort or a sanitizer report leaves it behind; removed after a clean run.
void run_one(const Input& input) {
  g_current = input;
  if (!g_crash_file.empty()) {
    std::ofstream(g_crash_file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

void mutate(Input& input, const std::vector<Input>& corpus, std::mt19937_64& random, std::size_t max_len) {
  auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound); };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int step = 0; step < steps; ++step) {
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!input.empty()) {
          input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        }
        break;
      case 1:  // set a byte
        if (!input.empty()) {
          input[pick(input.size())] = static_cast<std::uint8_t>(random());
        }
        break;
      case 2:  // insert a byte
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                     static_cast<std::uint8_t>(random()));
        break;
      case 3:  // erase a range
        if (!input.empty()) {
          const auto at = pick(input.size());
          const auto count = 1 + pick(std::min<std::size_t>(16, input.size() - at));
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                      input.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        break;
      case 4: {  // repeat a range
        if (!input.empty()) {
          const auto at = pick(input.size());
          const auto count = 1 + pick(std::min<std::size_t>(64, input.size() - at));
          const Input piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + count));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), piece.begin(), piece.end());
        }
        break;
      }
      case 5: {  // insert a token
        const auto token = kTokens[pick(std::size(kTokens))];
        const auto bytes = token.empty() ? std::string_view("\0", 1) : token;
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), bytes.begin(), bytes.end());
        break;
      }
      case 6: {  // splice with another input
        const auto& other = corpus[pick(corpus.size())];
        if (!other.empty()) {
          const auto keep = pick(input.size() + 1);
          const auto from = pick(other.size());
          input.resize(keep);
          input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        }
        break;
      }
      default:  // change a number's digit or a byte by a little
        if (!input.empty()) {
          auto& byte = input[pick(input.size())];
          byte = static_cast<std::uint8_t>(byte + static_cast<std::uint8_t>(pick(5)) - 2);
        }
        break;
    }
  }
  if (input.size() > max_len) {
    input.resize(max_len);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) {
    LLVMFuzzerInitialize(&argc, &argv);
  }
  std::uint64_t runs = 1000;
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--max-len" && i + 1 < argc) {
      max_len = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) {
          files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        corpus.push_back(read_file(file));
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      corpus.push_back(read_file(arg));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--seed S] [--max-len BYTES] FOLDER|FILE...\n", argv[0]);
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "%s: no input to replay\n", argv[0]);
    return 2;
  }
  g_crash_file = "replay-crash-" + target_name(argv[0]);

  for (const auto& input : corpus) {
    run_one(input);
  }
  std::mt19937_64 random(seed);
  for (std::uint64_t run = 0; run < runs; ++run) {
    Input input = corpus[random() % corpus.size()];
    mutate(input, corpus, random, max_len);
    run_one(input);
  }
  std::filesystem::remove(g_crash_file);
  std::printf("%s: %zu corpus inputs and %llu mutated inputs ran clean\n", argv[0], corpus.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
