#include "foundation/xml.h"

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <new>
#include <strings.h>

namespace {

constexpr size_t ParsePiece = 1 << 20;     // text handed to expat per call
constexpr size_t FilePiece = 512;
constexpr size_t EscapedLimit = 16383;     // characters of a formatted or escaped text

// What one parse builds from expat's events.
struct TreeBuilder {
    XML_Parser parser = nullptr;
    std::unique_ptr<XMLNode> root;
    XMLNode* current = nullptr;
    std::string currentText;                // character data of the open element
    std::vector<std::string> valueStack;    // saved texts of the enclosing elements
    std::vector<XMLNode*> lastChild;        // last child of each open element, innermost last
};

// Links a new node after lastChild (or as the first child) of parent.
XMLNode* LinkChild(XMLNode& parent, XMLNode* lastChild)
{
    auto& link = lastChild != nullptr ? lastChild->nextSibling : parent.firstChild;
    link = std::make_unique<XMLNode>();
    link->parent = &parent;
    return link.get();
}

// expat is C: nothing may be thrown through it. Memory running short stops the parse,
// which then fails as a whole rather than leaving a tree with holes.
template <typename Step>
void Guarded(TreeBuilder& builder, Step step)
{
    try {
        step();
    } catch (const std::bad_alloc&) {
        LogMessage(0, "Unable to allocate memory for the XML tree");
        XML_StopParser(builder.parser, XML_FALSE);
    }
}

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& builder = *static_cast<TreeBuilder*>(data);
    Guarded(builder, [&] {
        builder.valueStack.push_back(std::move(builder.currentText));
        builder.currentText.clear();
        XMLNode* node;
        if (builder.current == nullptr) {
            builder.root = std::make_unique<XMLNode>();
            node = builder.root.get();
        } else {
            node = LinkChild(*builder.current, builder.lastChild.back());
            builder.lastChild.back() = node;
        }
        builder.lastChild.push_back(nullptr);
        builder.current = node;
        node->name = name;
        for (size_t i = 0; attributes[i] != nullptr; i += 2)
            node->attributes.emplace_back(attributes[i], attributes[i + 1]);
    });
}

void XMLCALL EndElement(void* data, const XML_Char*)
{
    auto& builder = *static_cast<TreeBuilder*>(data);
    Guarded(builder, [&] {
        builder.current->text = CopyXMLText(builder.currentText);
        builder.current = builder.current->parent;
        builder.lastChild.pop_back();
        builder.currentText = std::move(builder.valueStack.back());
        builder.valueStack.pop_back();
    });
}

void XMLCALL CharacterData(void* data, const XML_Char* text, int length)
{
    auto& builder = *static_cast<TreeBuilder*>(data);
    Guarded(builder, [&] { builder.currentText.append(text, static_cast<size_t>(length)); });
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Parses the pieces that read() hands over (an empty piece ends the text). The tree, or
// null with status XML_PARSE_ERROR after logging expat's error and line.
template <typename Reader>
std::unique_ptr<XMLNode> BuildTree(Reader read, int& status)
{
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        LogMessage(0, "Unable to create an XML parser");
        status = XML_PARSE_ERROR;
        return nullptr;
    }
    TreeBuilder builder;
    builder.parser = parser.get();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    XML_SetCharacterDataHandler(parser.get(), CharacterData);

    bool done = false;
    while (!done) {
        const std::string_view piece = read();
        done = piece.empty();
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), done) ==
            XML_STATUS_ERROR) {
            LogMessage(0, "XML error %s at line %d", XML_ErrorString(XML_GetErrorCode(parser.get())),
                       static_cast<int>(XML_GetCurrentLineNumber(parser.get())));
            status = XML_PARSE_ERROR;
            return nullptr;
        }
    }
    status = XML_OK;
    return std::move(builder.root);
}

// "&#%03u;" for a byte.
std::string CharacterReference(unsigned char c)
{
    char entity[8];
    std::snprintf(entity, sizeof entity, "&#%03u;", static_cast<unsigned>(c));
    return entity;
}

// Text made safe for XML one character at a time: a well-formed UTF-8 character passes as
// it is; any other byte of 128 or more is a Latin-1 character and becomes its character
// reference; an ASCII character becomes what ascii gives for it. Stops before the first
// character that would take the result past limit.
template <typename Ascii>
std::string EscapeCharacters(std::string_view text, size_t limit, Ascii ascii)
{
    std::string out;
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        size_t length = UTF8CharacterLength(text);
        std::string piece;
        if (length == 0) {
            piece = CharacterReference(c);
            length = 1;
        } else if (length == 1) {
            piece = ascii(static_cast<char>(c));
        } else {
            piece.assign(text.substr(0, length));
        }
        if (out.size() + piece.size() > limit)
            break;
        out += piece;
        text.remove_prefix(length);
    }
    return out;
}

// An attribute value between double quotes: markup and the quote as entities, and the
// white space a parser would fold as character references, so the value reads back as
// it was and can never close the quote to add attributes or elements.
std::string EscapeAttributeValue(std::string_view value)
{
    return EscapeCharacters(value, std::string::npos, [](char c) -> std::string {
        switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        case '\r': return "&#13;";
        default: return std::string(1, c);
        }
    });
}

} // namespace

XMLNode::~XMLNode()
{
    // Children and siblings are taken apart one node at a time, so freeing never recurses.
    std::vector<std::unique_ptr<XMLNode>> pending;
    if (firstChild)
        pending.push_back(std::move(firstChild));
    if (nextSibling)
        pending.push_back(std::move(nextSibling));
    while (!pending.empty()) {
        std::unique_ptr<XMLNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->firstChild)
            pending.push_back(std::move(node->firstChild));
        if (node->nextSibling)
            pending.push_back(std::move(node->nextSibling));
    }
}

std::unique_ptr<XMLNode> ParseXMLString(const char* text, int& status)
{
    if (text == nullptr) {
        status = XML_BAD_ARGUMENT;
        return nullptr;
    }
    std::string_view rest(text);
    return BuildTree(
        [&rest] {
            const std::string_view piece = rest.substr(0, ParsePiece);
            rest.remove_prefix(piece.size());
            return piece;
        },
        status);
}

std::unique_ptr<XMLNode> ParseXMLFile(const char* path, int& status)
{
    if (path == nullptr || *path == '\0') {
        status = XML_BAD_ARGUMENT;
        return nullptr;
    }
    const UniqueFd file = OpenRegularFile(path, O_RDONLY);
    if (!file.Valid()) {
        LogMessage(1, "Unable to open xml file >%s<", path);
        status = XML_CANNOT_OPEN;
        return nullptr;
    }
    char buffer[FilePiece];
    return BuildTree(
        [&] {
            ssize_t n;
            do {
                n = read(file.Get(), buffer, sizeof buffer);
            } while (n < 0 && errno == EINTR);
            // A read error ends the text early, which the parser then reports.
            return std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        },
        status);
}

XMLNode* AddXMLChildNode(XMLNode& parent)
{
    XMLNode* last = parent.firstChild.get();
    while (last != nullptr && last->nextSibling)
        last = last->nextSibling.get();
    return LinkChild(parent, last);
}

const std::string& GetXMLAttributeValue(const XMLNode* node, int index)
{
    static const std::string empty;
    if (node == nullptr || index < 0 || index >= node->attributeCount())
        return empty;
    return node->attributes[static_cast<size_t>(index)].second;
}

int RemoveXMLChildByName(XMLNode* node, const char* name)
{
    if (node == nullptr || name == nullptr)
        return 2;
    for (XMLNode* child = node->firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
        if (strcasecmp(child->name.c_str(), name) == 0) {
            DeleteXMLNode(child);
            break;
        }
    }
    return 0;
}

void DeleteXMLNode(XMLNode* node)
{
    if (node == nullptr || node->parent == nullptr)
        return;
    std::unique_ptr<XMLNode>* link = &node->parent->firstChild;
    while (link->get() != node)
        link = &(*link)->nextSibling;
    std::unique_ptr<XMLNode> doomed = std::move(*link);
    *link = std::move(doomed->nextSibling);
}

size_t GetNodeTreeXMLSize(const XMLNode* node, bool withSiblings)
{
    size_t size = 0;
    for (; node != nullptr && !node->name.empty(); node = node->nextSibling.get()) {
        // "<name>" + "</name>\r\n" + "\r\n" before the children.
        size += 2 * node->name.size() + 9 + node->text.size();
        for (const auto& [key, value] : node->attributes)
            size += key.size() + EscapeAttributeValue(value).size() + 4;    // ' ' key '=' '"' value '"'
        size += GetNodeTreeXMLSize(node->firstChild.get(), true);
        if (!withSiblings)
            break;
    }
    return size;
}

namespace {

int AppendNodes(const XMLNode* node, bool withSiblings, std::string& buffer)
{
    for (; node != nullptr; node = withSiblings ? node->nextSibling.get() : nullptr) {
        if (node->name.empty())
            return 2;
        buffer += '<';
        buffer += node->name;
        for (const auto& [key, value] : node->attributes) {
            buffer += ' ';
            buffer += key;
            buffer += "=\"";
            buffer += EscapeAttributeValue(value);
            buffer += '"';
        }
        buffer += '>';
        buffer += node->text;
        if (node->firstChild) {
            buffer += "\r\n";
            if (const int result = AppendNodes(node->firstChild.get(), true, buffer); result != 0)
                return result;
        }
        buffer += "</";
        buffer += node->name;
        buffer += ">\r\n";
    }
    return 0;
}

} // namespace

int AppendNodeTreeXML(const XMLNode* node, bool withSiblings, std::string& buffer)
{
    if (node == nullptr)
        return 2;
    // A nameless descendant fails the whole call: no element is left half written.
    const size_t mark = buffer.size();
    const int result = AppendNodes(node, withSiblings, buffer);
    if (result != 0)
        buffer.resize(mark);
    return result;
}

std::string GetNodeTreeAsXMLString(const XMLNode* node)
{
    std::string xml;
    xml.reserve(GetNodeTreeXMLSize(node, false));
    if (AppendNodeTreeXML(node, false, xml) != 0)
        return {};
    return xml;
}

std::string CopyXMLText(std::string_view text)
{
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return std::string(text);
}

std::string XMLEscapedPrintf(const char* format, ...)
{
    char formatted[EscapedLimit + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(formatted, sizeof formatted, format, arguments);
    va_end(arguments);
    return EscapeCharacters(formatted, EscapedLimit, [](char c) {
        return c == '&' || c == '<' || c == '>' ? CharacterReference(static_cast<unsigned char>(c))
                                                : std::string(1, c);
    });
}
