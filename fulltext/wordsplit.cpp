#include "fulltext/wordsplit.h"

#include <algorithm>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

constexpr size_t kNoiseLineLength = 255;

}  // namespace

char IndexedWordCharacter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '_') return c;
  return 0;
}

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
  std::string word;
  auto end = [&] {
    if (word.size() >= kMinIndexedWordLength && word.size() <= kMaxIndexedWordLength && !noise.contains(word))
      words.push_back(word);
    word.clear();
  };
  for (char c : text) {
    const char kept = IndexedWordCharacter(c);
    if (kept == 0) {
      end();
    } else if (word.size() <= kMaxIndexedWordLength) {
      word.push_back(kept);
    } else {
      // Too long already: the run is dropped whole, however long it goes on.
      word.resize(kMaxIndexedWordLength + 1);
    }
  }
  end();
  std::ranges::sort(words);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}
