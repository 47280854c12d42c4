// The full-text index beside SQLite's FTS5 on the same texts: 100,000 rows of about 200
// words each, drawn from a fixed vocabulary of 20,000 words with a Zipf spread (s = 1),
// indexed once by each side, then the same two-word AND searches on each.
//
//   ours  the indexer's writer (fulltext/ftswrite.h): every row's words into a new word
//         and chain file pair in memory, saved beside and renamed into place; searches
//         are the server's (SearchFTSFiles): the ascending row identifiers of the rows
//         holding both words
//   FTS5  a contentless FTS5 table (content=''), one INSERT per row in one transaction;
//         searches are SELECT rowid ... MATCH 'a b', every rowid read
//
// Both sides save durably (the pair through fsync and rename, FTS5's commit through its
// journal). Each side's searches run once untimed (the files come into the page cache
// and the word file's blocks into the server's cache, as in a running server), then
// timed. The results of the two sides are compared for every query. Prints the figures
// and their ratios.
//
// Run build/bin/bench_fulltext (an optimised build); the files go into a fresh temporary
// directory (under $TMPDIR, /tmp when unset). Arguments: [rows [queries]].
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/temp_home.h"
#include "bench/zipf_texts.h"
#include "fulltext/ftsread.h"
#include "fulltext/ftswrite.h"

namespace {

constexpr int kWordsPerRow = 200;

using zipf_texts::Clock;
using zipf_texts::Seconds;

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "bench_fulltext: %s: %s\n", sql, error ? error : "?");
  sqlite3_free(error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int queries = argc > 2 ? std::atoi(argv[2]) : 1000;
  TempHome home;
  zipf_texts::Words words;
  std::vector<std::string> texts(static_cast<size_t>(rows));
  size_t bytes = 0;
  for (std::string& text : texts) {
    text = words.Text(kWordsPerRow);
    bytes += text.size();
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int q = 0; q < queries; ++q) {
    const std::string first = words.Draw();
    pairs.emplace_back(first, words.Draw());
  }
  std::printf("%d rows of %d words (%.1f MB of text), a vocabulary of %zu words, %d two-word searches\n", rows,
              kWordsPerRow, bytes / 1e6, words.VocabularySize(), queries);

  // Ours.
  const std::string base = home.Path() + "BENCH";
  auto started = Clock::now();
  {
    FTSPairImage pair;
    if (LoadFTSPairForWriting(base, pair) != 0) return 1;
    const NoiseWords noise;
    for (int r = 0; r < rows; ++r)
      if (AddTextToFTSIndex(pair, texts[static_cast<size_t>(r)], static_cast<uint32_t>(r + 1), noise) != 0) return 1;
    if (SaveFTSPair(pair) != 0) return 1;
  }
  const double oursIndex = Seconds(started);

  // FTS5.
  sqlite3* db = nullptr;
  const std::string database = home.Path() + "fts5.db";
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return 1;
  started = Clock::now();
  if (!Exec(db, "CREATE VIRTUAL TABLE texts USING fts5(body, content='')") || !Exec(db, "BEGIN")) return 1;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO texts(rowid, body) VALUES(?, ?)", -1, &insert, nullptr);
  for (int r = 0; r < rows; ++r) {
    sqlite3_bind_int64(insert, 1, r + 1);
    sqlite3_bind_text(insert, 2, texts[static_cast<size_t>(r)].c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (!Exec(db, "COMMIT")) return 1;
  const double fts5Index = Seconds(started);

  SetFTSFileNames(base.c_str());
  auto ourSearch = [&](const std::pair<std::string, std::string>& q) {
    std::vector<std::string> words{q.first, q.second};
    return SearchFTSFiles(words).rows;
  };
  sqlite3_stmt* match = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM texts WHERE texts MATCH ?", -1, &match, nullptr);
  auto fts5Search = [&](const std::pair<std::string, std::string>& q) {
    std::vector<uint32_t> found;
    const std::string expression = q.first + " " + q.second;
    sqlite3_bind_text(match, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(match) == SQLITE_ROW) found.push_back(static_cast<uint32_t>(sqlite3_column_int64(match, 0)));
    sqlite3_reset(match);
    return found;
  };
  size_t hits = 0, differ = 0;
  for (const auto& q : pairs) {
    std::vector<uint32_t> theirs = fts5Search(q);
    std::ranges::sort(theirs);
    hits += theirs.size();
    if (ourSearch(q) != theirs) ++differ;
  }
  started = Clock::now();
  for (const auto& q : pairs) ourSearch(q);
  const double oursSearch = Seconds(started) / queries;
  started = Clock::now();
  for (const auto& q : pairs) fts5Search(q);
  const double fts5Search2 = Seconds(started) / queries;
  sqlite3_finalize(match);
  sqlite3_close(db);

  std::printf("results that differ: %zu of %d (%.1f rows found per search on average)\n", differ, queries,
              static_cast<double>(hits) / queries);
  std::printf("indexing   ours %8.2f s   FTS5 %8.2f s   ours at %.2f times FTS5's speed\n", oursIndex, fts5Index,
              fts5Index / oursIndex);
  std::printf("searching  ours %8.1f us  FTS5 %8.1f us  ours takes %.2f times FTS5's time\n", oursSearch * 1e6,
              fts5Search2 * 1e6, oursSearch / fts5Search2);
  return differ == 0 ? 0 : 1;
}
