#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "RtmpDecodeFuzz.h"

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fuzz target's entry over the stored corpus, and over mutations of it, in every build
// (the sanitizer build included).
TEST(RtmpDecodeCorpusTest, CorpusAndMutationsDecodeWithoutFailing) {
  const std::filesystem::path dir = QLN_FUZZ_CORPUS_DIR;
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    inputs.push_back(ReadAll(entry.path()));
  }
  ASSERT_FALSE(inputs.empty());
  std::mt19937 rng(11);
  for (const auto& input : inputs) {
    qln::rtmp::fuzz::DecodeServerBytes(input.data(), input.size());
    for (int round = 0; round < 200; ++round) {
      auto mutated = input;
      if (mutated.empty()) mutated.push_back(0);
      for (int flips = 1 + rng() % 4; flips > 0; --flips) {
        mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
      }
      if (rng() % 4 == 0) mutated.resize(rng() % (mutated.size() + 1));
      qln::rtmp::fuzz::DecodeServerBytes(mutated.data(), mutated.size());
    }
  }
}

}  // namespace
