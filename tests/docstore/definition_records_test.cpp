/*
 * Pins the byte layouts of the document definition, field definition and extension records against
 * golden bytes, built with the Word and Text helpers at fixed offsets and zero elsewhere. Each
 * decode must restore what was appended, so encoding again gives the same bytes. The parent
 * document's index sits in bits 16 to 23 of the document flags.
 */
#include "docstore/definition_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "golden_bytes.h"

namespace {

TEST(DefinitionRecords, DocumentDefinitionLayout) {
  DocumentDefinition d;
  std::strcpy(d.name, "ORDERS");
  d.numFields = 3;
  d.rowSize = 0x01020304;
  d.fields.resize(3);  // in memory only: the reference word is written as zeros
  std::strcpy(d.dataFile, "/home/ORDERS.dat");
  d.headerSize = 16;
  d.alDocNo = 199;
  d.locked = 1;
  d.reserved = -1;
  d.flags = DocFlagChild | DocFlagHidden | (7u << 16);
  std::strcpy(d.displayName, "Orders");

  std::vector<uint8_t> golden(kDocumentDefinitionSize, 0);
  Text(golden, 0, "ORDERS");
  Word(golden, 128, 3);
  Word(golden, 132, 0x01020304);
  Text(golden, 144, "/home/ORDERS.dat");
  Word(golden, 1168, 16);
  Word(golden, 1172, 199);
  Word(golden, 1176, 1);
  Word(golden, 1180, 0xFFFFFFFF);
  // DocFlagChild and DocFlagHidden fill 0x0102, and parent index 7 lands at bit 16, giving
  // 0x00070102.
  Word(golden, 1184, 0x00070102);
  Text(golden, 1188, "Orders");

  std::vector<uint8_t> bytes;
  AppendDocumentDefinition(bytes, d);
  EXPECT_EQ(bytes, golden);

  DocumentDefinition back;
  back.fields.resize(9);
  DecodeDocumentDefinition(std::span<const uint8_t, kDocumentDefinitionSize>(bytes.data(),
                                                                             bytes.size()),
                           back);
  // Decoding empties a fields list that held 9 entries; it is resized to 3 before encoding again.
  EXPECT_TRUE(back.fields.empty());
  EXPECT_STREQ(back.name, "ORDERS");
  EXPECT_EQ(back.flags, d.flags);
  EXPECT_EQ(GetParentTableIndex(back.flags), 7);
  std::vector<uint8_t> again;
  back.fields.resize(3);
  AppendDocumentDefinition(again, back);
  EXPECT_EQ(again, golden);
}

TEST(DefinitionRecords, FieldDefinitionLayout) {
  FieldDefinition f;
  std::strcpy(f.name, "AMOUNT");
  std::strcpy(f.displayName, "Amount");
  std::strcpy(f.comment, "in hundredths");
  f.maxLen = 3;
  f.size = 4;
  f.type = FieldTypeCurrency;
  f.offset = 0x100;
  f.indexed = 1;
  f.indexKeyLen = 4;
  f.flags = FieldFlagRequired | (15u << 4);

  std::vector<uint8_t> golden(kFieldDefinitionSize, 0);
  Text(golden, 0, "AMOUNT");
  Text(golden, 128, "Amount");
  Text(golden, 256, "in hundredths");
  Word(golden, 512, 3);
  Word(golden, 516, 4);
  // Currency is stored as 13, and flags 0xF4 are FieldFlagRequired, 4, with 15 in bits 4 to 7.
  Word(golden, 520, 13);
  Word(golden, 524, 0x100);
  Word(golden, 528, 1);
  Word(golden, 532, 4);
  Word(golden, 536, 0xF4);

  std::vector<uint8_t> bytes;
  AppendFieldDefinition(bytes, f);
  EXPECT_EQ(bytes, golden);
  FieldDefinition back;
  DecodeFieldDefinition(std::span<const uint8_t, kFieldDefinitionSize>(bytes.data(), bytes.size()),
                        back);
  EXPECT_EQ(std::memcmp(&back, &f, sizeof(f)), 0);
}

TEST(DefinitionRecords, ExtensionLayouts) {
  DocumentExtension e;
  e.fields.resize(2);
  for (size_t i = 0; i < sizeof(e.reserved); ++i) e.reserved[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> golden(kDocumentExtensionSize, 0);
  // The 64 reserved bytes start at offset 8.
  for (size_t i = 0; i < 64; ++i) golden[8 + i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> bytes;
  AppendDocumentExtension(bytes, e);
  EXPECT_EQ(bytes, golden);

  FieldExtension x;
  x.minInt = -2;
  x.maxInt = 0x7FFFFFFF;
  x.minDouble = 1.5;    // 3FF8000000000000
  x.maxDouble = -2.0;   // C000000000000000
  std::strcpy(x.prefix, "LINE_");
  std::vector<uint8_t> fieldGolden(kFieldExtensionSize, 0);
  Word(fieldGolden, 0, 0xFFFFFFFE);
  Word(fieldGolden, 4, 0x7FFFFFFF);
  // The doubles sit at 8 and 16, and only their high words are set, since the low halves of 1.5
  // and -2.0 are zero.
  Word(fieldGolden, 12, 0x3FF80000);
  Word(fieldGolden, 20, 0xC0000000);
  Text(fieldGolden, 24, "LINE_");
  bytes.clear();
  AppendFieldExtension(bytes, x);
  EXPECT_EQ(bytes, fieldGolden);
  FieldExtension back;
  DecodeFieldExtension(std::span<const uint8_t, kFieldExtensionSize>(bytes.data(), bytes.size()),
                       back);
  EXPECT_EQ(std::memcmp(&back, &x, sizeof(x)), 0);
}

TEST(DefinitionRecords, ParentPositionInFlags) {
  EXPECT_EQ(GetParentTableIndex(0x00030000), 3);
  // Only bits 16 to 23 form the index, so 0xFF00FFFF gives 0.
  EXPECT_EQ(GetParentTableIndex(0xFF00FFFF), 0);
  uint32_t flags = WithParentTableIndex(0xFFFFFFFF, 5);
  EXPECT_EQ(flags, 0xFF05FFFFu);
  // 300 does not fit 8 bits; its low byte, 44, is what is kept.
  EXPECT_EQ(WithParentTableIndex(DocFlagChild, 300), DocFlagChild | (44u << 16));
}

}  // namespace
