/*
 * Checks the fixed-size wire descriptor of a document definition against golden bytes built with
 * the Text and Word helpers. DocumentToWire writes each scalar and text at a fixed offset and
 * zero-fills the rest. DocumentFromWire reads them back without any field records.
 * SetDescriptorListWords and GetDescriptorListWords write and read the fieldsOffset and rights
 * words on their own. The last test shows that unterminated received texts end inside their fields
 * and that a long display name is cut on the way out.
 */
#include "docstore/document_descriptor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "golden_bytes.h"

namespace {

// Every member gets a distinct value, and the row size has four different bytes, so a misplaced or
// reordered byte shows in the comparison.
DocumentDefinition Orders() {
  DocumentDefinition d;
  std::strcpy(d.name, "ORDERS");
  d.numFields = 3;
  d.rowSize = 0x01020304;
  // numFields says 3 and three field records exist, yet only the count goes on the wire.
  d.fields.resize(3);  // the descriptor never carries the fields, nor where they are
  std::strcpy(d.dataFile, "/home/ORDERS.dat");
  d.headerSize = 16;
  d.alDocNo = 199;
  d.locked = 1;
  d.reserved = -1;
  d.flags = DocFlagChild | DocFlagHidden | (7u << 16);
  std::strcpy(d.displayName, "Orders");
  return d;
}

TEST(DocumentDescriptor, GoldenBytes) {
  std::vector<uint8_t> golden(kDocumentDescriptorSize, 0);
  Text(golden, 0, "ORDERS");
  Word(golden, 128, 3);
  Word(golden, 132, 0x01020304);
  // 136: fieldsOffset stays 0 even though the definition has its fields.
  Text(golden, 140, "/home/ORDERS.dat");
  Word(golden, 1164, 16);
  Word(golden, 1168, 199);
  Word(golden, 1172, 1);
  // A reserved value of -1 appears as all ones; the list-words test puts the rights into this same
  // word.
  Word(golden, 1176, 0xFFFFFFFF);
  // The two flag bits together come out as 0x0102, with the 7 in the third byte.
  Word(golden, 1180, 0x00070102);
  Text(golden, 1184, "Orders");

  std::vector<uint8_t> bytes(kDocumentDescriptorSize, 0xAA);  // zero-filled by the codec
  DocumentToWire(Orders(), DocumentDescriptorBytes(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, golden);

  DocumentDefinition back;
  DocumentFromWire(ConstDocumentDescriptorBytes(bytes.data(), bytes.size()), back);
  const DocumentDefinition orders = Orders();
  EXPECT_STREQ(back.name, orders.name);
  EXPECT_EQ(back.numFields, 3);
  EXPECT_EQ(back.rowSize, 0x01020304);
  // The field count survives, but the decoded definition has no field records.
  EXPECT_TRUE(back.fields.empty());
  EXPECT_STREQ(back.dataFile, orders.dataFile);
  EXPECT_EQ(back.headerSize, 16);
  EXPECT_EQ(back.alDocNo, 199);
  EXPECT_EQ(back.locked, 1);
  EXPECT_EQ(back.reserved, -1);
  EXPECT_EQ(back.flags, orders.flags);
  EXPECT_STREQ(back.displayName, "Orders");
}

TEST(DocumentDescriptor, ListWordsFillFieldsOffsetAndRights) {
  std::vector<uint8_t> bytes(kDocumentDescriptorSize);
  DocumentDescriptorBytes descriptor(bytes.data(), bytes.size());
  DocumentToWire(Orders(), descriptor);
  // 540 * 7 goes into the word at 136 and the rights 0x2019 into the word at 1176, over the
  // reserved value.
  SetDescriptorListWords(descriptor, 540 * 7, 0x2019);
  std::vector<uint8_t> expected(4);
  Word(expected, 0, 540 * 7);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 136));
  Word(expected, 0, 0x2019);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 1176));
  int32_t fieldsOffset = 0;
  uint32_t rights = 0;
  GetDescriptorListWords(ConstDocumentDescriptorBytes(bytes.data(), bytes.size()), fieldsOffset, rights);
  EXPECT_EQ(fieldsOffset, 540 * 7);
  EXPECT_EQ(rights, 0x2019u);
}

TEST(DocumentDescriptor, ReceivedTextsEndInsideTheirFieldsAndFieldsOffsetIsIgnored) {
  // A hostile descriptor: every byte set, no terminator anywhere.
  std::vector<uint8_t> bytes(kDocumentDescriptorSize, 'A');
  DocumentDefinition d;
  DocumentFromWire(ConstDocumentDescriptorBytes(bytes.data(), bytes.size()), d);
  // Each text keeps one byte fewer than its wire field, leaving room for the terminator.
  EXPECT_EQ(std::strlen(d.name), kDescriptorNameSize - 1);
  EXPECT_EQ(std::strlen(d.dataFile), kDescriptorDataFileSize - 1);
  EXPECT_EQ(std::strlen(d.displayName), kDescriptorDisplayNameSize - 1);
  EXPECT_TRUE(d.fields.empty());

  // The longest display name a definition holds (1027 characters in a record of 1028)
  // goes out cut so its terminator fits.
  DocumentDefinition wide = Orders();
  std::memset(wide.displayName, 'x', sizeof wide.displayName - 1);
  std::vector<uint8_t> out(kDocumentDescriptorSize);
  // The display name's wire field holds 1024 bytes, so character 1022 is the last one kept and
  // byte 1023 is the terminator.
  DocumentToWire(wide, DocumentDescriptorBytes(out.data(), out.size()));
  EXPECT_EQ(out[1184 + 1022], 'x');
  EXPECT_EQ(out[1184 + 1023], 0);
}

}  // namespace
