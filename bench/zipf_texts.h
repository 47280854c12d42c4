// The texts the full-text benchmarks index and search: rows of words drawn from a fixed
// vocabulary of 20,000 words of 3 to 10 letters with a Zipf spread (s = 1), from a fixed
// seed, so every run and every side sees the same texts and the same queries.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zipf_texts {

inline constexpr int kVocabulary = 20000;
inline constexpr uint32_t kSeed = 20261213;

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Words of 3 to 10 letters, each once, in a random order.
inline std::vector<std::string> MakeVocabulary(std::mt19937& random) {
  std::uniform_int_distribution<int> length(3, 10), letter(0, 25);
  std::set<std::string> unique;
  while (static_cast<int>(unique.size()) < kVocabulary) {
    std::string word(static_cast<size_t>(length(random)), 'a');
    for (char& c : word) c = static_cast<char>('a' + letter(random));
    unique.insert(word);
  }
  std::vector<std::string> words(unique.begin(), unique.end());
  std::ranges::shuffle(words, random);
  return words;
}

// Draws word ranks with probability proportional to 1 / rank.
class Zipf {
 public:
  explicit Zipf(int n) : cdf_(static_cast<size_t>(n)) {
    double sum = 0;
    for (int k = 0; k < n; ++k) cdf_[static_cast<size_t>(k)] = sum += 1.0 / (k + 1);
    for (double& c : cdf_) c /= sum;
  }
  int Draw(std::mt19937& random) {
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    return static_cast<int>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

// The vocabulary and a drawer of its words, from the fixed seed.
class Words {
 public:
  // The vocabulary is always the same; the words drawn from it follow the seed.
  explicit Words(uint32_t seed = kSeed) : random_(kSeed), vocabulary_(MakeVocabulary(random_)), zipf_(kVocabulary) {
    random_.seed(seed);
  }
  const std::string& Draw() { return vocabulary_[static_cast<size_t>(zipf_.Draw(random_))]; }
  // A text of that many words, separated by single blanks.
  std::string Text(int words) {
    std::string text;
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += Draw();
    }
    return text;
  }
  size_t VocabularySize() const { return vocabulary_.size(); }

 private:
  std::mt19937 random_;
  std::vector<std::string> vocabulary_;
  Zipf zipf_;
};

}  // namespace zipf_texts
