// Splitting tag lists into documents, their texts, the first document name and the
// name line of a list.
#include "docstore/tag_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Split {
  std::string name;
  std::string chunk;
};

// Every document of the text, as the deposit splits them; code of the split that ended it.
std::vector<Split> SplitAll(std::string_view text, int& lastCode, std::string& message) {
  std::vector<Split> documents;
  lastCode = kSplitDone;
  while (!text.empty()) {
    std::string chunk, name;
    std::optional<std::string_view> rest;
    if (!GetNextDocumentInTagList(text, chunk, rest, name, lastCode, message)) break;
    documents.push_back({name, chunk});
    text = rest.value_or(std::string_view());
  }
  return documents;
}

TEST(TagList, DocumentsSplitAtEachNameLine) {
  struct Case {
    const char* text;
    std::vector<Split> documents;
  } cases[] = {
      {"INVOICES\nNUMBER:1\nCUSTOMER:Alder\nNOTES\nTEXT:a:b\n",
       {{"INVOICES", "INVOICES\nNUMBER:1\nCUSTOMER:Alder\n"}, {"NOTES", "NOTES\nTEXT:a:b"}}},
      // Tag lines before the first name line are dropped.
      {"STRAY:1\nOTHER:2\nINVOICES\nNUMBER:1\n", {{"INVOICES", "INVOICES\nNUMBER:1"}}},
      // A last line without a line feed is kept whole, colon or not.
      {"INVOICES\nNUMBER:1\nlast words", {{"INVOICES", "INVOICES\nNUMBER:1\nlast words"}}},
      {"INVOICES\nNUMBER:1", {{"INVOICES", "INVOICES\nNUMBER:1"}}},
      // Blank lines are ignored wherever they stand, also between a document's tags.
      {"\n  \nINVOICES\n\nNUMBER:1\n \t\nCUSTOMER:Alder\n\nNOTES\n\n",
       {{"INVOICES", "INVOICES\nNUMBER:1\nCUSTOMER:Alder\n"}, {"NOTES", "NOTES"}}},
      // A name line alone is a document without tags.
      {"A\nB\n", {{"A", "A\n"}, {"B", "B"}}},
  };
  for (const Case& c : cases) {
    int code = -1;
    std::string message;
    const std::vector<Split> documents = SplitAll(c.text, code, message);
    EXPECT_EQ(code, kSplitDone) << c.text << message;
    ASSERT_EQ(documents.size(), c.documents.size()) << c.text;
    for (size_t i = 0; i < documents.size(); ++i) {
      EXPECT_EQ(documents[i].name, c.documents[i].name) << c.text;
      EXPECT_EQ(documents[i].chunk, c.documents[i].chunk) << c.text;
    }
  }
}

TEST(TagList, AListWithoutANameOrWithAnOverlongNameCannotBeSplit) {
  struct Case {
    std::string text;
    int code;
    std::string message;
  } cases[] = {
      {"", kSplitNoDocumentName, "Unable to find a document name"},
      {"NUMBER:1\nCUSTOMER:2\n", kSplitNoDocumentName, "Unable to find a document name"},
      // Only a line ended by a line feed names a document.
      {"INVOICES", kSplitNoDocumentName, "Unable to find a document name"},
      {std::string(128, 'N') + "\nA:1\n", kSplitNameTooLong,
       "Document name (" + std::string(128, 'N') + ") is too long in GetNextDocumentInTagList"},
      {std::string(2000, 'N') + "\n", kSplitNameTooLong, "Document name was much too long in GetNextDocumentInTagList"},
  };
  for (const Case& c : cases) {
    std::string chunk, name, message;
    std::optional<std::string_view> rest;
    int code = 99;
    EXPECT_FALSE(GetNextDocumentInTagList(c.text, chunk, rest, name, code, message)) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(chunk.empty());
  }
  // 127 characters still name a document.
  std::string chunk, name, message;
  std::optional<std::string_view> rest;
  int code = 99;
  EXPECT_TRUE(GetNextDocumentInTagList(std::string(127, 'N') + "\n", chunk, rest, name, code, message));
  EXPECT_EQ(name.size(), 127u);
}

TEST(TagList, FirstDocumentName) {
  struct Case {
    const char* text;
    int result;
    const char* name;
  } cases[] = {
      {"INVOICES\nNUMBER:1\n", 0, "INVOICES"},
      {"NUMBER:1\n \t INVOICES \r\nNOTES\n", 0, "INVOICES"},
      {"\n\nA\n", 0, "A"},
      {"NUMBER:1\n", -1, ""},
      {"INVOICES", -1, ""},
  };
  for (const Case& c : cases) {
    std::string name = "previous";
    EXPECT_EQ(GetFirstDocumentNameInTagList(c.text, name), c.result) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
  std::string name;
  EXPECT_EQ(GetFirstDocumentNameInTagList(std::string(128, 'N') + "\n", name), -1);
  EXPECT_EQ(GetFirstDocumentNameInTagList(std::string(127, 'N') + "\n", name), 0);
}

// The documents' texts are where the deposit splits them, an overlong name beginning one
// all the same, so a list that cannot be split is still seen document by document.
TEST(TagList, DocumentTextsRunFromNameLineToNameLine) {
  const std::string longName(200, 'N');
  const struct {
    std::string text;
    std::vector<std::string> documents;
  } cases[] = {
      {"INVOICES\nNUMBER:1\n\nNOTES\nTEXT:a:b", {"INVOICES\nNUMBER:1\n\n", "NOTES\nTEXT:a:b"}},
      {"STRAY:1\nINVOICES\nNUMBER:1\n", {"INVOICES\nNUMBER:1\n"}},
      {"A\n" + longName + "\nX:1\nB\nlast", {"A\n", longName + "\nX:1\n", "B\nlast"}},
      {"NUMBER:1\nINVOICES", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> texts = GetTagListDocumentTexts(c.text);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()), c.documents) << c.text;
    // Each text splits into exactly the document the whole list gives at that place.
    int code = 0;
    std::string message;
    for (std::string_view text : texts) {
      if (text.substr(0, text.find('\n')).size() >= kTagListNameSize) continue;
      EXPECT_EQ(SplitAll(text, code, message).size(), 1u) << text;
    }
  }
}

TEST(TagList, TheNameLineIsAFirstLineWithoutAColon) {
  const struct {
    std::string text;
    std::optional<std::string> line;
  } cases[] = {
      {"INVOICES\nNUMBER:1\n", "INVOICES"},
      {"INVOICES\r\nNUMBER:1\r\n", "INVOICES"},
      {"\nINVOICES\n", ""},
      {"NUMBER:1\nINVOICES\n", std::nullopt},
      {"INVOICES", std::nullopt},
      {std::string(2000, 'N') + "\n", std::string(1023, 'N')},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTagListNameLine(c.text), c.line) << c.text;
  EXPECT_EQ(GetTagListFirstLine("A:1\rB"), std::optional<std::string_view>("A:1"));
  EXPECT_EQ(GetTagListFirstLine("A:1"), std::nullopt);
}

TEST(TagList, CarriageReturnsGo) {
  std::string text = "INVOICES\r\nNUMBER:1\r\r\n";
  StripCarriageReturns(text);
  EXPECT_EQ(text, "INVOICES\nNUMBER:1\n");
}

}  // namespace
