/*
 * Turns the small definition text into a DefinitionFile. ParseDefinitionText strips each line's
 * '#' comment, splits it into words and dispatches on the first word: fields go through
 * MakeFieldDefinition, flag names through ReadFlagWords, and the child and parent lines are only
 * recorded. After the last line it marks the named child field, copies its prefix into that
 * field's extension, and calls LayOutDefinition for offsets and row size. DocumentFlagsText and
 * DocumentFlagNames turn flag bits back into the names from DocumentFlagKeys for display and
 * messages.
 */
#include "definition_file.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "docstore/tables_ini.h"

namespace {

std::vector<std::string> Words(const std::string& line)
{
    // With no '#', find returns npos and substr keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool CopyName(const std::string& name, char* target, size_t size)
{
    // The name needs room for its NUL as well, so a buffer of size bytes holds at most size - 1
    // characters.
    if (name.empty() || name.size() >= size) return false;
    std::memcpy(target, name.data(), name.size());
    target[name.size()] = '\0';
    return true;
}

}  // namespace

bool MakeFieldDefinition(const std::string& name, const std::string& type, const std::string& size,
                         FieldDefinition& field, std::string& error)
{
    // Resetting first means every member not set below is left at its default.
    field = FieldDefinition{};
    if (!CopyName(name, field.name, sizeof field.name)) {
        error = "field name '" + name + "' is empty or too long";
        return false;
    }
    field.type = FieldTypeFromWord(type.c_str());
    if (field.type == FieldTypeUnknown) {
        error = "unknown field type '" + type + "'";
        return false;
    }
    const bool text = IsTextFieldType(field.type);
    // The default size is 4, or 8 for Floating_Point; a SIZE word replaces it.
    field.size = field.type == FieldTypeFloatingPoint ? 8 : 4;
    if (!size.empty()) {
        auto [end, failed] = std::from_chars(size.data(), size.data() + size.size(), field.size);
        // The whole word must be digits: for "42x", end stops at 'x' and the word is refused.
        if (failed != std::errc() || end != size.data() + size.size()) {
            error = "size '" + size + "' is not a number";
            return false;
        }
    } else if (text) {
        error = "text field " + name + " needs a size";
        return false;
    }
    // For SIZE 42, a String holds 41 characters and a UTF8 field holds 42 / 4 - 1 = 9.
    if (text) field.maxLen = field.type == FieldTypeUTF8 ? field.size / 4 - 1 : field.size - 1;
    field.indexKeyLen = field.size;
    return true;
}

void LayOutDefinition(DocumentDefinition& definition)
{
    int32_t offset = 0;
    for (FieldDefinition& f : definition.fields) {
        f.offset = offset;
        offset += f.size;
    }
    definition.numFields = static_cast<int32_t>(definition.fields.size());
    // Offsets are running sums with 4 more bytes at the end: Int32, String 42 and Currency give
    // offsets 0, 4 and 46 and a rowSize of 54.
    definition.rowSize = offset + 4;
}

uint32_t DocumentFlagOfName(const std::string& name)
{
    // The first key that matches wins; the caller treats 0 as an unknown name.
    for (const DocumentFlagKey& flag : DocumentFlagKeys())
        if (strcasecmp(name.c_str(), flag.key) == 0) return flag.bit;
    return 0;
}

std::string DocumentFlagsText(uint32_t flags)
{
    std::string text;
    // Bits under the parent-id mask start out counted as named, so a Child's parent position never
    // shows up as other bits.
    uint32_t named = DocFlagParentIDMask;
    for (const DocumentFlagKey& flag : DocumentFlagKeys()) {
        named |= flag.bit;
        if ((flags & flag.bit) == 0) continue;
        text += (text.empty() ? "" : " ") + std::string(flag.key);
        // A Child flag is followed by the parent's position taken from the same flags word.
        if (flag.bit == DocFlagChild) text += " ParentID=" + std::to_string(GetParentTableIndex(flags));
    }
    if ((flags & ~named) != 0) {
        char other[40];
        std::snprintf(other, sizeof other, "%sother bits 0x%X", text.empty() ? "" : " ", flags & ~named);
        text += other;
    }
    return text.empty() ? "none" : text;
}

std::string DocumentFlagNames()
{
    std::string names;
    for (const DocumentFlagKey& flag : DocumentFlagKeys())
        if (flag.bit != DocFlagParent && flag.bit != DocFlagChild) names += (names.empty() ? "" : ", ") + std::string(flag.key);
    return names;
}

namespace {

// A flags line's words into the flags word; false with the reason.
bool ReadFlagWords(const std::vector<std::string>& words, uint32_t& flags, std::string& error)
{
    // Word 0 is "flags", so names start at 1; bits are ORed in, so several flags lines add up.
    for (size_t i = 1; i < words.size(); ++i) {
        const uint32_t bit = DocumentFlagOfName(words[i]);
        // Parent and Child come only from child and parent lines, which also record the field,
        // prefix or parent name.
        if (bit == DocFlagParent || bit == DocFlagChild) {
            error = words[i] + " is set by a \"" + (bit == DocFlagParent ? "child FIELD PREFIX" : "parent DOCUMENT") +
                    "\" line";
            return false;
        }
        if (bit == 0) {
            error = "unknown flag '" + words[i] + "' (flags are " + DocumentFlagNames() + ")";
            return false;
        }
        flags |= bit;
    }
    return true;
}

}  // namespace

bool ParseDefinitionText(const std::string& text, DefinitionFile& file, std::string& error)
{
    file = DefinitionFile{};
    DocumentDefinition& definition = file.definition;
    std::istringstream in(text);
    std::string line;
    bool named = false;
    std::string childField, childPrefix;
    for (int number = 1; std::getline(in, line); ++number) {
        // Dropping a trailing CR lets files with CRLF line ends parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> words = Words(line);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (words.empty()) continue;
        // Only the first document line is taken; a second one fails in the final else branch.
        if (words[0] == "document" && words.size() == 2 && !named) {
            if (!CopyName(words[1], definition.name, sizeof definition.name)) {
                error = where + "document name is too long";
                return false;
            }
            named = true;
        } else if (words[0] == "field" && (words.size() == 3 || words.size() == 4) && named) {
            FieldDefinition field;
            if (!MakeFieldDefinition(words[1], words[2], words.size() == 4 ? words[3] : "", field, error)) {
                error = where + error;
                return false;
            }
            definition.fields.push_back(field);
        } else if (words[0] == "flags" && named) {
            if (!ReadFlagWords(words, definition.flags, error)) {
                error = where + error;
                return false;
            }
        } else if (words[0] == "child" && words.size() == 3 && named && childField.empty()) {
            if (words[2].size() > kChildPrefixMax) {
                error = where + "the prefix '" + words[2] + "' is longer than " + std::to_string(kChildPrefixMax) +
                        " characters";
                return false;
            }
            childField = words[1];
            childPrefix = words[2];
            definition.flags |= DocFlagParent;
        } else if (words[0] == "parent" && words.size() == 2 && named && file.parent.empty()) {
            file.parent = words[1];
            definition.flags |= DocFlagChild;
        } else {
            error = where + "expected " +
                    (named ? "\"field NAME TYPE [SIZE]\", \"flags NAME...\", one \"child FIELD PREFIX\" or one "
                             "\"parent DOCUMENT\""
                           : "\"document NAME\"");
            return false;
        }
    }
    if (!named || definition.fields.empty()) {
        error = "a definition needs a \"document NAME\" line and at least one field";
        return false;
    }
    // Extensions are value-initialized, one per field in field order; only the child field's
    // extension gets a prefix.
    file.extensions.resize(definition.fields.size());
    if (!childField.empty()) {
        // The name is matched in any letter case, and the first field that matches is marked.
        const auto field = std::find_if(definition.fields.begin(), definition.fields.end(), [&](const FieldDefinition& f) {
            return strcasecmp(f.name, childField.c_str()) == 0;
        });
        if (field == definition.fields.end()) {
            error = "the child line names " + childField + ", which is no field of " + definition.name;
            return false;
        }
        field->flags |= FieldFlagChild;
        FieldExtension& extension = file.extensions[static_cast<size_t>(field - definition.fields.begin())];
        // The prefix length was checked against kChildPrefixMax when its line was read.
        std::memcpy(extension.prefix, childPrefix.data(), childPrefix.size());
    }
    // Layout comes last, once every field line has been read.
    LayOutDefinition(definition);
    return true;
}
