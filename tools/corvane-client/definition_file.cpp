#include "definition_file.h"

#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

#include "docstore/tables_ini.h"

namespace {

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool CopyName(const std::string& name, char* target, size_t size)
{
    if (name.empty() || name.size() >= size) return false;
    std::memcpy(target, name.data(), name.size());
    target[name.size()] = '\0';
    return true;
}

}  // namespace

bool MakeFieldDefinition(const std::string& name, const std::string& type, const std::string& size,
                         FieldDefinition& field, std::string& error)
{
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
    field.size = field.type == FieldTypeFloatingPoint ? 8 : 4;
    if (!size.empty()) {
        auto [end, failed] = std::from_chars(size.data(), size.data() + size.size(), field.size);
        if (failed != std::errc() || end != size.data() + size.size()) {
            error = "size '" + size + "' is not a number";
            return false;
        }
    } else if (text) {
        error = "text field " + name + " needs a size";
        return false;
    }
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
    definition.rowSize = offset + 4;
}

bool ParseDefinitionText(const std::string& text, DocumentDefinition& definition, std::string& error)
{
    definition = DocumentDefinition{};
    std::istringstream in(text);
    std::string line;
    bool named = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> words = Words(line);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (words.empty()) continue;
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
        } else {
            error = where + "expected " + (named ? "\"field NAME TYPE [SIZE]\"" : "\"document NAME\"");
            return false;
        }
    }
    if (!named || definition.fields.empty()) {
        error = "a definition needs a \"document NAME\" line and at least one field";
        return false;
    }
    LayOutDefinition(definition);
    return true;
}
