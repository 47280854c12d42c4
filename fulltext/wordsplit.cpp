#include "fulltext/wordsplit.h"

#include <algorithm>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

constexpr size_t kNoiseLineLength = 255;

// IndexedWordCharacter for every byte.
struct WordCharacters {
  char of[256];
  constexpr WordCharacters() : of() {
    for (int c = 0; c < 256; ++c) {
      const char byte = static_cast<char>(c);
      if (c >= 'a' && c <= 'z')
        of[c] = static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || byte == '-' || byte == '/' || byte == '_')
        of[c] = byte;
      else
        of[c] = 0;
    }
  }
};
constexpr WordCharacters kWordCharacters;

}  // namespace

char IndexedWordCharacter(char c) { return kWordCharacters.of[static_cast<unsigned char>(c)]; }

int LoadNoiseWords(const std::string& path, NoiseWords& noise) {
  for (char c = '0'; c <= '9'; ++c) noise.insert(std::string(1, c));
  for (char c = 'A'; c <= 'Z'; ++c) noise.insert(std::string(1, c));
  UniqueFileStream file = OpenRegularFileForReading(path);
  if (!file) {
    LogMessage(1, "Unable to open noise word file %s", path.c_str());
    return -1;
  }
  char line[kNoiseLineLength + 1];
  while (ReadTextLine(file.get(), line, sizeof line) != nullptr) {
    std::string word = line;
    if (word.size() < kMinIndexedWordLength) continue;
    UpperCaseString(word);
    noise.insert(std::move(word));
  }
  return 0;
}

std::vector<std::string> SplitTextIntoWords(std::string_view text, const NoiseWords& noise) {
  std::vector<std::string> words;
  ForEachIndexedWord(text, noise, [&](std::string_view word) { words.emplace_back(word); });
  std::ranges::sort(words);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}
