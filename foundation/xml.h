// A small in-memory XML tree: text from the login server is parsed into nodes with
// names, attributes and text (through expat); audit files and records are built as trees
// and written back as text.
//
// A tree is owned by the std::unique_ptr that holds its root. A node owns its first
// child and its next sibling, so destroying a node frees it, its descendants and its
// following siblings (what FreeXMLSubtree does); freeing is iterative, so a long or deep
// tree cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XMLNode {
    XMLNode() = default;
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;
    ~XMLNode();

    std::string name;    // element name; empty for a node not yet named
    // All character data directly inside the element, in document order (also the white
    // space between child elements), trailing LF characters cut; empty when none.
    std::string text;
    XMLNode* parent = nullptr;                 // null for the root
    std::unique_ptr<XMLNode> firstChild;
    std::unique_ptr<XMLNode> nextSibling;
    std::vector<std::pair<std::string, std::string>> attributes;   // name, value, in order

    int attributeCount() const { return static_cast<int>(attributes.size()); }
};

// Status codes of the parsers.
inline constexpr int XML_OK = 0;
inline constexpr int XML_BAD_ARGUMENT = 2;
inline constexpr int XML_CANNOT_OPEN = 14;
inline constexpr int XML_PARSE_ERROR = 20;

// Parses a whole NUL-terminated text. The root with status XML_OK; null with
// XML_BAD_ARGUMENT for a null text; null with XML_PARSE_ERROR on a parse error, which is
// logged as "XML error %s at line %d".
std::unique_ptr<XMLNode> ParseXMLString(const char* text, int& status);
// The same for a file read in pieces: XML_CANNOT_OPEN when it cannot be opened,
// XML_BAD_ARGUMENT for a null or empty path.
std::unique_ptr<XMLNode> ParseXMLFile(const char* path, int& status);

// A new node appended as the last child of parent, which owns it. A root is made with
// std::make_unique<XMLNode>().
XMLNode* AddXMLChildNode(XMLNode& parent);
// The value of the attribute at index, or an empty text for a null node or an index
// out of range.
const std::string& GetXMLAttributeValue(const XMLNode* node, int index);
// Deletes the first child whose name matches without regard to case, with its subtree;
// 2 for null arguments, else 0 (also when nothing matched).
int RemoveXMLChildByName(XMLNode* node, const char* name);
// Unlinks a child from its parent's child list and frees it with its descendants. A root
// is deleted by releasing the std::unique_ptr that owns it.
void DeleteXMLNode(XMLNode* node);

// Serialises the node and its descendants (not its siblings); empty for a null or
// unnamed node, or when a descendant has no name.
std::string GetNodeTreeAsXMLString(const XMLNode* node);
// Bytes needed to serialise node (and its following siblings when asked): an upper bound
// that GetNodeTreeAsXMLString reserves. 0 for null or an unnamed node.
size_t GetNodeTreeXMLSize(const XMLNode* node, bool withSiblings);
// Appends the node's XML to buffer: "<name k=\"v\">" (each value escaped: &amp; &lt; &gt;
// &quot;, tab, LF and CR as character references, other bytes as XMLEscapedPrintf has
// them), the text unescaped, CR LF and the children when it has any, then "</name>" CR LF;
// then its following siblings when asked.
// 0 on success, 2 when the node or a descendant has no name (buffer then unchanged).
int AppendNodeTreeXML(const XMLNode* node, bool withSiblings, std::string& buffer);
// A copy of text with its trailing LF characters cut.
std::string CopyXMLText(std::string_view text);

// Formats like printf (at most 16383 characters) and escapes the result character by
// character: '&', '<' and '>' as "&#%03u;", a well-formed UTF-8 character unchanged, and
// every other byte of 128 or more (a Latin-1 character) as "&#%03u;" with its value. A
// result longer than 16383 characters is cut before the character that would not fit.
// Quotes and apostrophes are left as they are.
std::string XMLEscapedPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
