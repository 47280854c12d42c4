// Texts written into the XML of audit records and audit information files. Every text a
// client, a row or a definition supplies is escaped character by character, so that it
// parses back as the text it was and can never close an element or open one:
//   - '&', '<' and '>' as entities: the named ones (&amp; &lt; &gt;) in the records for
//     the audit server, the numeric ones (&#038; &#060; &#062;) in the details that the
//     _AUDIT rows carry;
//   - CR as a character reference, so that a parser does not fold it into LF;
//   - in UTF-8 text (the default: UTF8 fields and the texts of the server's own), a
//     well-formed UTF-8 character as it is, and any other byte of 128 or more as the
//     Latin-1 character it stands for ("&#233;"); in 8-bit text (String and ASCII
//     fields, whose bytes are Latin-1 characters) every byte of 128 or more as that
//     character, whatever bytes follow it; so the result is always UTF-8 and reads back
//     as the characters the text held;
//   - a character that XML cannot carry at all (the control characters other than tab,
//     LF and CR, and U+FFFE and U+FFFF) as U+FFFD, the replacement character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class AuditMarkup {
  Named,    // &amp; &lt; &gt; &#13;
  Numeric,  // &#038; &#060; &#062; &#013;
};

// How the bytes of a text stand for characters.
enum class AuditTextBytes {
  UTF8,      // UTF-8, with any stray byte taken as Latin-1
  EightBit,  // one Latin-1 character a byte
};

// The exact length of the escaped text, for texts built to their size.
size_t AuditXMLTextLength(std::string_view text, AuditMarkup markup);
// Appends the escaped text.
void AppendAuditXMLText(std::string& out, std::string_view text, AuditMarkup markup,
                        AuditTextBytes bytes = AuditTextBytes::UTF8);
std::string AuditXMLText(std::string_view text, AuditMarkup markup, AuditTextBytes bytes = AuditTextBytes::UTF8);

// "<name>text</name>" with the text escaped, and its exact length.
void AppendAuditXMLElement(std::string& out, std::string_view name, std::string_view text, AuditMarkup markup);
size_t AuditXMLElementLength(std::string_view name, std::string_view text, AuditMarkup markup);

// The longest start of text that holds at most maxBytes bytes without cutting a UTF-8
// character in two (a byte that starts no well-formed character counts as one).
std::string_view CutAtCharacter(std::string_view text, size_t maxBytes);
