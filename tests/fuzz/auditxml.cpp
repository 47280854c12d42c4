// Outside text into audit XML, and XML from outside into the node tree: any text escaped
// each way (both markups, UTF-8 and 8-bit) has the length announced for it and always
// parses back as one element; any text is also parsed as XML itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "deposit/auditxml.h"
#include "foundation/xml.h"

namespace {

void Check(bool holds, const char* what)
{
    if (holds) return;
    std::fprintf(stderr, "audit XML: %s\n", what);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (AuditMarkup markup : {AuditMarkup::Named, AuditMarkup::Numeric}) {
        const std::string utf8 = AuditXMLText(text, markup);
        Check(utf8.size() == AuditXMLTextLength(text, markup), "the escaped text's length is not the one announced");
        std::string element;
        AppendAuditXMLElement(element, "Notes", text, markup);
        Check(element.size() == AuditXMLElementLength("Notes", text, markup), "the element's length is not the one announced");
        int status = -1;
        Check(ParseXMLString(element.c_str(), status) != nullptr && status == XML_OK, "an escaped text does not parse");
        const std::string eightBit = "<Notes>" + AuditXMLText(text, markup, AuditTextBytes::EightBit) + "</Notes>";
        Check(ParseXMLString(eightBit.c_str(), status) != nullptr && status == XML_OK,
              "an escaped 8-bit text does not parse");
    }
    for (size_t limit : {size_t{0}, size_t{1}, size / 2, size}) {
        const std::string_view cut = CutAtCharacter(text, limit);
        Check(cut.size() <= limit && text.substr(0, cut.size()) == cut, "a cut text is not a start of the text");
    }
    const std::string whole(text);
    int status = -1;
    ParseXMLString(whole.c_str(), status);
    return 0;
}
