// The built-in documents as small as an archive start accepts them, as the first three
// sections of a tables.ini ([TABLE1] to [TABLE3], alDocNo 0 to 2). A home's tables.ini is
// "[TABLES]\nNumTables=N\n", this text, then its own documents from [TABLE4] on.
#pragma once

inline constexpr const char* kBuiltInDocumentsIni = R"(
[TABLE1]
Name="_LINKS"
alDocNo=0
NumFields=5
Field1Name="SRC_TABLE"
Field1Type="String"
Field1Size=128
Field2Name="SRC_FIELD"
Field2Type="Integer"
Field2Size=4
Field3Name="DEST_TABLE"
Field3Type="String"
Field3Size=128
Field4Name="DEST_FIELD"
Field4Type="Integer"
Field4Size=4
Field5Name="LINK_DESC"
Field5Type="String"
Field5Size=128

[TABLE2]
Name="_ANNOTATIONS"
alDocNo=1
NumFields=2
Field1Name="ARCH_USER"
Field1Type="String"
Field1Size=36
Field2Name="BLOB"
Field2Type="BLOB"
Field2Size=4

[TABLE3]
Name="_FAILED_ENTRIES"
alDocNo=2
NumFields=2
Field1Name="ARCH_USER"
Field1Type="String"
Field1Size=36
Field2Name="BLOB"
Field2Type="BLOB"
Field2Size=4
)";
