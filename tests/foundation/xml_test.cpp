/*
 * Tests the XML tree module: parsing text or a file into XMLNode trees, the status codes and
 * logged messages on failure, editing a node's child list, and writing a tree back out as text
 * with its size estimate and escaping. Children hang from firstChild and chain through
 * nextSibling, each keeping a parent link, and the small helpers below build trees and spell out a
 * child list so each test can compare it with a single string.
 */
#include "foundation/xml.h"

#include "foundation/log.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Fails the current test when the status is not XML_OK but still returns the result, so callers
// check for null themselves.
std::unique_ptr<XMLNode> Parse(const std::string& text)
{
    int status = -1;
    auto root = ParseXMLString(text.c_str(), status);
    EXPECT_EQ(status, XML_OK) << text;
    return root;
}

// AddXMLChildNode appends after the existing children, as the later ChildNames checks show, and
// this then sets the name and text.
XMLNode* Named(XMLNode& parent, const std::string& name, const std::string& text = "")
{
    XMLNode* node = AddXMLChildNode(parent);
    node->name = name;
    node->text = text;
    return node;
}

// A child whose parent link is not node gets '?', so every expected list also checks the back
// links.
std::string ChildNames(const XMLNode& node)
{
    std::string names;
    for (const XMLNode* c = node.firstChild.get(); c != nullptr; c = c->nextSibling.get())
        names += c->name + (c->parent == &node ? "," : "?,");
    return names;
}

// An element's text gathers the pieces around its children, and trailing line feeds are cut from
// the joined text. In the second case, 'x\n' and '\nz\n\n' join to 'x\n\nz\n\n', which is cut to
// 'x\n\nz'.
TEST(ParseXMLString, TextAttributesAndStructure)
{
    struct Case {
        std::string xml, rootText, childText;
    };
    const Case cases[] = {
        {"<a>x<b>y</b>z</a>", "xz", "y"},
        {"<a>x\n<b>y\n\n</b>\nz\n\n</a>", "x\n\nz", "y"},
        {"<a>\r\n<b/>\r\n</a>", "", ""},           // CR LF arrive as LF and are cut
        {"<a>&lt;&#233;</a>", "<\xC3\xA9", ""},   // entities decoded, UTF-8 kept
    };
    for (const auto& c : cases) {
        auto root = Parse(c.xml);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->name, "a");
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(root->text, c.rootText) << c.xml;
        // The child's text is checked only where the root has a child.
        if (root->firstChild) {
            EXPECT_EQ(root->firstChild->text, c.childText) << c.xml;
        }
    }

    auto root = Parse("<users><user id=\"7\" name='ann'/><user id=\"8\"><x/></user><group/></users>");
    EXPECT_EQ(ChildNames(*root), "user,user,group,");
    const XMLNode* first = root->firstChild.get();
    // Attributes keep document order and accept either quote style; an index out of range or a
    // null node gives an empty string.
    EXPECT_EQ(first->attributeCount(), 2);
    EXPECT_EQ(GetXMLAttributeValue(first, 0), "7");
    EXPECT_EQ(GetXMLAttributeValue(first, 1), "ann");
    EXPECT_EQ(first->attributes[1].first, "name");
    for (int index : {-1, 2})
        EXPECT_EQ(GetXMLAttributeValue(first, index), "");
    EXPECT_EQ(GetXMLAttributeValue(nullptr, 0), "");
    // The second user's own child must link back to it.
    EXPECT_EQ(ChildNames(*first->nextSibling), "x,");
}

TEST(ParseXMLString, ErrorsGiveNoTree)
{
    struct Case {
        std::string xml, logged;
    };
    const Case cases[] = {
        {"<a><b></a>", "XML error mismatched tag at line 1"},
        {"<a>\n<b>\n</a>", "XML error mismatched tag at line 3"},
        {"<a>", "XML error no element found at line 1"},
        {"", "XML error no element found at line 1"},
        {"<a/><b/>", "XML error junk after document element at line 1"},
    };
    for (const auto& c : cases) {
        // Clears the message so the check reads only this case's log.
        ClearLastMessage();
        int status = -1;
        EXPECT_EQ(ParseXMLString(c.xml.c_str(), status), nullptr);
        EXPECT_EQ(status, XML_PARSE_ERROR);
        EXPECT_EQ(GetLastMessage(), c.logged);
    }
    int status = -1;
    // A null text is told apart from bad XML by XML_BAD_ARGUMENT.
    EXPECT_EQ(ParseXMLString(nullptr, status), nullptr);
    EXPECT_EQ(status, XML_BAD_ARGUMENT);
}

// 100000 nested elements and 100000 siblings; freeing either chain by recursion would go 100000
// calls deep, so the reset itself is the check.
TEST(ParseXMLString, HugeTreesFreeWithoutRecursion)
{
    const int count = 100000;
    std::string deep, wide = "<r>";
    for (int i = 0; i < count; ++i)
        deep += "<d>";
    for (int i = 0; i < count; ++i)
        deep += "</d>";
    for (int i = 0; i < count; ++i)
        wide += "<w/>";
    wide += "</r>";
    for (const auto& xml : {deep, wide}) {
        auto root = Parse(xml);
        ASSERT_NE(root, nullptr);
        root.reset();
    }
}

TEST(ParseXMLFile, ReadsInPiecesAndReportsFailures)
{
    // mkstemp replaces the XXXXXX in place, so the path needs a writable buffer. The descriptor is
    // closed at once and the file is reopened through ofstream.
    std::string path = (std::filesystem::temp_directory_path() / "xmlfile.XXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path);
        out << "<list>";
        for (int i = 0; i < 200; ++i)
            out << "<item n=\"" << i << "\">text</item>\n";
        out << "</list>\n";
    }
    int status = -1;
    auto root = ParseXMLFile(path.c_str(), status);
    EXPECT_EQ(status, XML_OK);
    ASSERT_NE(root, nullptr);
    int items = 0;
    for (const XMLNode* c = root->firstChild.get(); c != nullptr; c = c->nextSibling.get())
        EXPECT_EQ(GetXMLAttributeValue(c, 0), std::to_string(items++));
    EXPECT_EQ(items, 200);
    std::filesystem::remove(path);

    // The file was removed just above, so opening it fails. The message starts with the path and
    // goes on with a reason, hence the prefix check with rfind at 0.
    EXPECT_EQ(ParseXMLFile(path.c_str(), status), nullptr);
    EXPECT_EQ(status, XML_CANNOT_OPEN);
    EXPECT_EQ(GetLastMessage().rfind("Unable to open xml file >" + path + "< : ", 0), 0u);
    // Null and empty paths are both refused with XML_BAD_ARGUMENT.
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(ParseXMLFile(bad, status), nullptr);
        EXPECT_EQ(status, XML_BAD_ARGUMENT);
    }
}

// RemoveXMLChildByName matches without regard to case and removes one child. It returns 0 whether
// or not anything matched, and 2 for a null node or name.
TEST(XMLTree, AddRemoveAndDeleteKeepTheListLinked)
{
    auto root = std::make_unique<XMLNode>();
    root->name = "root";
    XMLNode* a = Named(*root, "a");
    Named(*a, "under-a");
    Named(*root, "B");
    Named(*root, "c");
    Named(*root, "b");
    EXPECT_EQ(ChildNames(*root), "a,B,c,b,");

    EXPECT_EQ(RemoveXMLChildByName(root.get(), "b"), 0);      // the first, whatever its case
    EXPECT_EQ(ChildNames(*root), "a,c,b,");
    EXPECT_EQ(RemoveXMLChildByName(root.get(), "none"), 0);
    EXPECT_EQ(RemoveXMLChildByName(root.get(), nullptr), 2);
    EXPECT_EQ(RemoveXMLChildByName(nullptr, "a"), 2);

    // DeleteXMLNode unlinks the node from its siblings and frees it together with its children.
    // Adding d afterwards checks that the end of the list is still correct.
    DeleteXMLNode(root->firstChild->nextSibling.get());        // c, in the middle
    EXPECT_EQ(ChildNames(*root), "a,b,");
    DeleteXMLNode(root->firstChild.get());                     // a, with its child
    EXPECT_EQ(ChildNames(*root), "b,");
    Named(*root, "d");
    EXPECT_EQ(ChildNames(*root), "b,d,");
}

// Every element is followed by CR LF. An element with children also puts CR LF after its start tag
// and text, while a childless element keeps its text and end tag on one line.
TEST(XMLTree, Serialises)
{
    auto root = std::make_unique<XMLNode>();
    root->name = "audit";
    root->text = "x";
    XMLNode* leaf = Named(*root, "entry", "a<b");     // texts are written unescaped
    leaf->attributes = {{"k", "1"}, {"m", "2"}};
    XMLNode* empty = Named(*root, "note");
    empty->attributes = {{"v", ""}};                   // an empty value is written as ""
    Named(*empty, "inner", "t");

    const std::string leafXml = "<entry k=\"1\" m=\"2\">a<b</entry>\r\n";
    EXPECT_EQ(GetNodeTreeAsXMLString(leaf), leafXml);
    const std::string noteXml = "<note v=\"\">\r\n<inner>t</inner>\r\n</note>\r\n";
    EXPECT_EQ(GetNodeTreeAsXMLString(empty), noteXml);
    const std::string whole = "<audit>x\r\n" + leafXml + noteXml + "</audit>\r\n";
    EXPECT_EQ(GetNodeTreeAsXMLString(root.get()), whole);

    // The size is an upper bound: 2 spare bytes for each node without children.
    EXPECT_EQ(GetNodeTreeXMLSize(leaf, false), leafXml.size() + 2);
    EXPECT_EQ(GetNodeTreeXMLSize(empty, false), noteXml.size() + 2);
    // With siblings included, the size covers leaf and note, plus 2 spare bytes each for the
    // childless leaf and inner, so 4 in all.
    EXPECT_EQ(GetNodeTreeXMLSize(leaf, true), leafXml.size() + noteXml.size() + 4);
    EXPECT_EQ(GetNodeTreeXMLSize(root.get(), false), whole.size() + 4);

    // The tree is appended after the existing content, and true also writes the following
    // siblings, here the note.
    std::string buffer = "head:";
    EXPECT_EQ(AppendNodeTreeXML(leaf, true, buffer), 0);
    EXPECT_EQ(buffer, "head:" + leafXml + noteXml);
}

// A nameless node even two levels down makes the whole write fail with 2 and leave the buffer as
// it was. GetNodeTreeAsXMLString then gives empty text, and the size of a nameless node is 0.
TEST(XMLTree, NamelessNodesWriteNothing)
{
    auto root = std::make_unique<XMLNode>();
    root->name = "r";
    XMLNode* child = Named(*root, "c");
    AddXMLChildNode(*child);                            // no name
    std::string buffer = "kept";
    EXPECT_EQ(AppendNodeTreeXML(root.get(), false, buffer), 2);
    EXPECT_EQ(buffer, "kept");
    EXPECT_EQ(GetNodeTreeAsXMLString(root.get()), "");
    EXPECT_EQ(AppendNodeTreeXML(nullptr, false, buffer), 2);
    EXPECT_EQ(GetNodeTreeXMLSize(child->firstChild.get(), false), 0u);
    EXPECT_EQ(GetNodeTreeXMLSize(nullptr, true), 0u);
    EXPECT_EQ(GetNodeTreeAsXMLString(nullptr), "");
}

// Only line feeds at the end are cut, so a CR before one stays, and inner line feeds stay too.
TEST(CopyXMLText, CutsTrailingLineFeedsOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc\n\n", "abc"}, {"a\nb", "a\nb"}, {"\n", ""}, {"x\r\n", "x\r"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CopyXMLText(in), out);
}

// Formats like printf and then escapes the result. '&', '<' and '>' become three-digit numeric
// references, quotes and apostrophes pass unchanged, and a byte outside well-formed UTF-8 becomes
// a reference to its value.
TEST(XMLEscapedPrintf, EscapesHighBytesAndMarkup)
{
    EXPECT_EQ(XMLEscapedPrintf("caf%c", '\xE9'), "caf&#233;");
    // Characters, not bytes: well-formed UTF-8 passes unharmed, a stray byte beside it is
    // a Latin-1 character.
    EXPECT_EQ(XMLEscapedPrintf("caf%s", "\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(XMLEscapedPrintf("%s", "\xE2\x82\xAC\xE9\xF0\x9F\x98\x80<"), "\xE2\x82\xAC&#233;\xF0\x9F\x98\x80&#060;");
    // A surrogate sequence, though it has the shape of a three-byte character, is escaped byte by
    // byte, as is a lead byte followed by a plain letter.
    EXPECT_EQ(XMLEscapedPrintf("%s", "\xC3\x41\xED\xA0\x80"), "&#195;A&#237;&#160;&#128;");
    // The text parses back to the characters it was made from.
    int status = -1;
    // Parsing the escaped text turns the numeric reference back into UTF-8, so both spellings of
    // the character read the same.
    auto parsed = ParseXMLString(("<v>" + XMLEscapedPrintf("%s", "\xC3\xA9 & \xE9") + "</v>").c_str(), status);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->text, "\xC3\xA9 & \xC3\xA9");
    EXPECT_EQ(XMLEscapedPrintf("%s&%s", "a", "b"), "a&#038;b");
    EXPECT_EQ(XMLEscapedPrintf("<q \"'>%d", 5), "&#060;q \"'&#062;5");

    // Cut before the first character that does not fit in 16383.
    const std::string nearlyFull(16380, 'a');
    // 16380 'a' leave 3 bytes below 16383. '<' needs six bytes as '&#060;', so it is dropped
    // whole, while 'bcdef' keeps 'bcd' and reaches exactly 16383.
    EXPECT_EQ(XMLEscapedPrintf("%s<", nearlyFull.c_str()), nearlyFull);
    EXPECT_EQ(XMLEscapedPrintf("%sbcdef", nearlyFull.c_str()), nearlyFull + "bcd");
    EXPECT_EQ(XMLEscapedPrintf("%s", std::string(20000, 'z').c_str()).size(), 16383u);
    // A character is never cut in two.
    const std::string nearlyFullOfEuros = std::string(16381, 'a') + "\xE2\x82\xAC";
    // 16381 + 3 = 16384 exceeds the limit by one, so the whole three-byte character is dropped.
    EXPECT_EQ(XMLEscapedPrintf("%s", nearlyFullOfEuros.c_str()), std::string(16381, 'a'));
}

// An attribute value once went out as it stood, so a value could close its quote and add
// attributes or elements of its own.
TEST(XMLTree, AttributeValuesCannotAddAttributesOrElements)
{
    // Each value tries to close its quote, add markup, or carry control and non-ASCII bytes. The
    // written text must fit the size estimate and must parse back to a root with exactly two
    // attributes and no children.
    const std::string hostile[] = {
        "x\" admin=\"1",
        "\"/><user name=\"root\"/><x a=\"",
        "a & b < c > d 'e'",
        "line\r\nbreak\ttab",
        "caf\xC3\xA9 \xE9",
    };
    for (const std::string& value : hostile) {
        auto root = std::make_unique<XMLNode>();
        root->name = "user";
        root->attributes = {{"name", value}, {"level", "1"}};
        const std::string xml = GetNodeTreeAsXMLString(root.get());
        EXPECT_LE(xml.size(), GetNodeTreeXMLSize(root.get(), false)) << value;
        int status = -1;
        auto parsed = ParseXMLString(xml.c_str(), status);
        ASSERT_NE(parsed, nullptr) << xml;
        EXPECT_EQ(parsed->firstChild, nullptr) << xml;
        ASSERT_EQ(parsed->attributeCount(), 2) << xml;
        // Latin-1 bytes come back as the characters they stand for, in UTF-8.
        const std::string expected = value == hostile[4] ? "caf\xC3\xA9 \xC3\xA9" : value;
        EXPECT_EQ(GetXMLAttributeValue(parsed.get(), 0), expected) << xml;
        EXPECT_EQ(GetXMLAttributeValue(parsed.get(), 1), "1") << xml;
    }
    auto node = std::make_unique<XMLNode>();
    node->name = "e";
    node->attributes = {{"v", "<\"&>"}};
    // Attribute values use named entities, unlike the numeric references XMLEscapedPrintf writes.
    EXPECT_EQ(GetNodeTreeAsXMLString(node.get()), "<e v=\"&lt;&quot;&amp;&gt;\"></e>\r\n");
}

} // namespace
