// LETTERS, a document of rows of about 4 KB (a number and a long body), so that a fetch of
// a few thousand rows is larger than what the sockets between a server and its client
// hold: its tables.ini section, numbered as the home's table number says.
#pragma once

#include <string>

inline std::string LettersTableIni(int table)
{
    return "\n[TABLE" + std::to_string(table) + R"(]
Name="LETTERS"
alDocNo=3
NumFields=2
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field2Name="BODY"
Field2Type="String"
Field2Size=4002
Field2MaxLen=4000
)";
}
