// The words of a text as the index keeps them. Word characters are 0-9, A-Z, '-', '/'
// and '_' (letters a-z count, upper-cased); every other byte ends a word. Words of 3 to
// 989 characters are kept, shorter and longer runs dropped, and so are noise words;
// each word counts once per text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

inline constexpr size_t kMinIndexedWordLength = 3;
inline constexpr size_t kMaxIndexedWordLength = 989;

// Hashing of words that also looks them up by std::string_view.
struct WordHash {
  using is_transparent = void;
  size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
};

// Noise words, upper-cased.
using NoiseWords = std::unordered_set<std::string, WordHash, std::equal_to<>>;

// Fills the noise words: the 36 one-character words 0-9 and A-Z, then each line of the
// file (up to 255 characters, carriage returns removed) of 3 characters
// or more, upper-cased. 0, or -1 (logged "Unable to open noise word file <path>").
int LoadNoiseWords(const std::string& path, NoiseWords& noise);

// A byte of a word as the index keeps it: the upper-case letter for a-z, the byte itself
// for the other word characters, 0 for a byte that ends a word.
char IndexedWordCharacter(char c);

// Calls visit with each kept word of a text, in the order they stand (a word that comes
// again is visited again).
template <typename Visit>
void ForEachIndexedWord(std::string_view text, const NoiseWords& noise, Visit&& visit) {
  char word[kMaxIndexedWordLength];
  size_t length = 0;  // characters of the run so far (counted past the longest kept)
  auto end = [&] {
    if (length >= kMinIndexedWordLength && length <= kMaxIndexedWordLength) {
      const std::string_view kept(word, length);
      if (noise.empty() || !noise.contains(kept)) visit(kept);
    }
    length = 0;
  };
  for (char c : text) {
    const char indexed = IndexedWordCharacter(c);
    if (indexed == 0) {
      end();
    } else {
      if (length < kMaxIndexedWordLength) word[length] = indexed;
      // A run too long already is dropped whole, however long it goes on.
      if (length <= kMaxIndexedWordLength) ++length;
    }
  }
  end();
}

// The kept words of a text, each once, in ascending order.
std::vector<std::string> SplitTextIntoWords(std::string_view text, const NoiseWords& noise);
