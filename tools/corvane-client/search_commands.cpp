// Commands for searches and rows: a search of a document by conditions written as text,
// its rows printed as a table or as CSV, paging through a kept search, and deleting and
// updating rows through it.
//
// A condition is FIELD OP VALUE: OP one of = != < <= > >= (blanks around it optional) or
// BEGINS, NOT BEGINS, CONTAINS, NOT CONTAINS (between blanks); the value is read as the
// field's type reads text (numbers, dates as dd/mm/yyyy, amounts with two decimals).
// Texts on the command line are UTF-8; String and ASCII fields hold Latin-1, so they are
// converted both ways.
#include "commands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/definition_check.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "foundation/strings.h"
#include "foundation/utf8.h"
#include "search_requests.h"

namespace {

// Message ids of the requests these commands send.
enum : uint32_t {
    kCreateSearchForUpdate = 3064,
    kCreateSearchWithCount = 3065,
};

// Rows fetched per request while reading a search: as many as fit in 4 MiB, at least
// 1000, so a large search takes few requests.
int32_t PageRows(int32_t rowSize)
{
    return std::max<int32_t>(1000, (int32_t{4} << 20) / std::max<int32_t>(rowSize, 1));
}

constexpr const char* kNoSuchSearch = "no such search of this logon";

bool ParseInt(const std::string& text, int32_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseHandle(const std::string& text, int32_t& handle) { return ParseInt(text, handle) && handle > 0; }

bool ParseRange(const std::string& text, int32_t& first, int32_t& last)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && ParseInt(text.substr(0, colon), first) &&
           ParseInt(text.substr(colon + 1), last);
}

bool IsEightBitText(int32_t type) { return type == FieldTypeString || type == FieldTypeASCII; }

// The numbers a field holds.
enum class NumberKind { None, Whole, Unsigned, Real };

NumberKind NumberKindOf(int32_t type)
{
    switch (type) {
    case FieldTypeInteger:
    case FieldTypeInt32:
    case FieldTypeInt16:
    case FieldTypeInt8: return NumberKind::Whole;
    case FieldTypeByte:
    case FieldTypeWord:
    case FieldTypeDWord:
    case FieldTypeBLOB: return NumberKind::Unsigned;
    case FieldTypeFloatingPoint:
    case FieldTypeCurrency: return NumberKind::Real;
    default: return NumberKind::None;
    }
}

const char* NumberWords(NumberKind kind)
{
    return kind == NumberKind::Whole ? "a whole number" : kind == NumberKind::Unsigned ? "a whole number from 0" : "a number";
}

// Whether the text is a number of the kind, read as the server reads it for validation
// and storing (blanks around it aside; whole numbers within 32 bits, unsigned ones such
// as BLOB handles from 0 to 4294967295). The field's own reader takes some texts that are
// not as 0, which would search for or store 0.
bool ReadsAsNumber(NumberKind kind, const std::string& text)
{
    if (IsBlankString(text.c_str())) return false;
    if (kind == NumberKind::Whole) return IsIntegerString(text.c_str()) == 1;
    if (kind == NumberKind::Unsigned) return ParseUnsigned32(text.c_str()).has_value();
    const std::string trimmed(TrimBlanks(std::string_view(text)));
    return IsNumberString(trimmed.c_str()) == 1 && std::isfinite(std::strtod(trimmed.c_str(), nullptr));
}

// Sets a field of a row from command-line text; false (said why) when it does not read.
bool SetFieldText(const DocumentDefinition& document, int field, uint8_t* row, const std::string& text)
{
    const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
    std::string value = text;
    if (IsEightBitText(definition.type) && !UTF8ToLatin1(text, &value)) value = text;
    if (definition.type == FieldTypeTime) {
        // Times have no text form: seconds since 1970.
        uint32_t seconds = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size()) {
            std::fprintf(stderr, "corvane-client: %s takes a time as seconds since 1970, not '%s'\n", definition.name,
                         text.c_str());
            return false;
        }
        PutU32LE(row + definition.offset, seconds);
        return true;
    }
    if (const NumberKind kind = NumberKindOf(definition.type); kind != NumberKind::None && !ReadsAsNumber(kind, value)) {
        std::fprintf(stderr, "corvane-client: %s takes %s, not '%s'\n", definition.name, NumberWords(kind),
                     text.c_str());
        return false;
    }
    if (SetFieldFromString(&document, definition.name, row, value.c_str()) != 0) {
        std::fprintf(stderr, "corvane-client: '%s' is no value for %s\n", text.c_str(), definition.name);
        return false;
    }
    return true;
}

}  // namespace

bool ParseConditionText(const DocumentDefinition& document, const std::string& text, SearchCondition& condition)
{
    size_t at = 0;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
    const std::string name = text.substr(0, at);
    // The row identifier is no field, but a condition may name it.
    const bool rowId = strcasecmp(name.c_str(), kRowIdColumnName) == 0;
    const int field = rowId ? RowIdConditionField(document) : GetFieldIndex(&document, name.c_str());
    if (field < 0) {
        std::fprintf(stderr, "corvane-client: %s has no field '%s' (in '%s')\n", document.name, name.c_str(),
                     text.c_str());
        return false;
    }
    while (at < text.size() && text[at] == ' ') ++at;
    static constexpr struct {
        const char* text;
        int32_t op;
        bool word;
    } kOperators[] = {{"!=", SearchNotEqual, false},
                      {"<=", SearchLessEqual, false},
                      {">=", SearchGreaterEqual, false},
                      {"=", SearchEqual, false},
                      {"<", SearchLess, false},
                      {">", SearchGreater, false},
                      {"NOT BEGINS", SearchNotBegins, true},
                      {"NOT CONTAINS", SearchNotContains, true},
                      {"BEGINS", SearchBegins, true},
                      {"CONTAINS", SearchContains, true}};
    const std::string_view rest = std::string_view(text).substr(at);
    for (const auto& candidate : kOperators) {
        const size_t length = std::strlen(candidate.text);
        if (rest.size() < length || strncasecmp(rest.data(), candidate.text, length) != 0) continue;
        // A word stands between blanks.
        if (candidate.word && (at == name.size() || (rest.size() > length && rest[length] != ' '))) continue;
        std::string value(rest.substr(length));
        value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
        if (rowId) {
            uint32_t number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (candidate.word || error != std::errc() || end != value.data() + value.size()) {
                std::fprintf(stderr, "corvane-client: %s takes = != < <= > >= and a number from 0 to 4294967295 "
                             "(in '%s')\n", kRowIdColumnName, text.c_str());
                return false;
            }
            condition.field = field;
            condition.op = candidate.op;
            condition.value.resize(4);
            PutU32LE(condition.value.data(), number);
            return true;
        }
        std::vector<uint8_t> row(static_cast<size_t>(document.rowSize), 0);
        if (!SetFieldText(document, field, row.data(), value)) return false;
        const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
        condition.field = field;
        condition.op = candidate.op;
        condition.value.assign(row.begin() + definition.offset, row.begin() + definition.offset + definition.size);
        return true;
    }
    std::fprintf(stderr,
                 "corvane-client: no operator in '%s' (= != < <= > >= BEGINS, NOT BEGINS, CONTAINS, NOT CONTAINS)\n",
                 text.c_str());
    return false;
}

namespace {

// Fields of the built-in documents that hold a moment as seconds since 1970 in a number.
bool IsMomentField(const DocumentDefinition& document, const FieldDefinition& field)
{
    static constexpr struct {
        const char* document;
        const char* field;
    } kMoments[] = {{kAuditDocument, "DateTime"}, {kFailedEntriesDocument, "TIME"}};
    for (const auto& moment : kMoments)
        if (strcasecmp(document.name, moment.document) == 0 && strcasecmp(field.name, moment.field) == 0) return true;
    return false;
}

// Every date prints in one form, in UTC as the archive keeps it: dd/mm/yyyy, and a time
// of day after it for a moment (a Time field, a stamp of a built-in document, or a Date
// that holds more than a day). 0 is no date at all (a row deposited without one) and
// prints empty, as it is given: an empty value sets a date to 0. Written digit by digit:
// a search may print millions.
void AppendDateText(std::string& out, uint32_t seconds, bool moment)
{
    if (seconds == 0) return;
    // The civil date of a day count from 1970-01-01 (days are never negative here).
    const uint32_t days = seconds / 86400;
    const uint32_t z = days + 719468;
    const uint32_t era = z / 146097;
    const uint32_t dayOfEra = z - era * 146097;
    const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const uint32_t shifted = (5 * dayOfYear + 2) / 153;
    const uint32_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const uint32_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const uint32_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    auto two = [&](uint32_t value) {
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    two(day);
    out += '/';
    two(month);
    out += '/';
    char digits[8];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, year).ptr - digits));
    const uint32_t time = seconds % 86400;
    if (!moment && time == 0) return;
    out += ' ';
    two(time / 3600);
    out += ':';
    two(time / 60 % 60);
    out += ':';
    two(time % 60);
}

}  // namespace

std::string DateText(uint32_t seconds, bool moment)
{
    std::string text;
    AppendDateText(text, seconds, moment);
    return text;
}

namespace {

// A field of a row as text for a person (UTF-8).
std::string FieldText(const DocumentDefinition& document, int field, const uint8_t* row, bool csv)
{
    const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
    const uint32_t word = GetU32LE(row + definition.offset);
    if (definition.type == FieldTypeDate || definition.type == FieldTypeTime || IsMomentField(document, definition))
        return DateText(word, definition.type != FieldTypeDate);
    if (strcasecmp(document.name, kAuditDocument) == 0 && strcasecmp(definition.name, "ACTION") == 0)
        return GetAuditActionName(static_cast<int32_t>(word));
    char buffer[1024] = {};
    const int got = csv ? GetFieldAsStringForCSV(&document, field, row, buffer, sizeof buffer)
                        : GetFieldAsString(&document, field, row, buffer, sizeof buffer);
    if (got < 0) return "?";
    return IsEightBitText(definition.type) ? Latin1ToUTF8(buffer) : std::string(buffer);
}

// Appends a text between double quotes, each one inside doubled; 8-bit text as UTF-8.
void AppendCSVText(std::string& out, std::string_view text, bool eightBit)
{
    out += '"';
    const bool plain = std::none_of(text.begin(), text.end(), [eightBit](char c) {
        return c == '"' || (eightBit && static_cast<unsigned char>(c) >= 0x80);
    });
    if (plain) {
        out += text;
        out += '"';
        return;
    }
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') out += '"';
        if (eightBit && byte >= 0x80) {
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string CSVText(const std::string& text)
{
    std::string quoted;
    AppendCSVText(quoted, text, false);
    return quoted;
}

// How each field of a document prints, in CSV and in the table: as FieldText writes it, the
// common forms written here directly.
enum class FieldForm { Date, Moment, Text, EightBitText, Signed, Unsigned, Currency, Other };

std::vector<FieldForm> FieldForms(const DocumentDefinition& document)
{
    std::vector<FieldForm> forms;
    for (const FieldDefinition& field : document.fields) {
        const bool action = strcasecmp(document.name, kAuditDocument) == 0 && strcasecmp(field.name, "ACTION") == 0;
        if (field.type == FieldTypeDate && !IsMomentField(document, field)) forms.push_back(FieldForm::Date);
        else if (field.type == FieldTypeTime || IsMomentField(document, field)) forms.push_back(FieldForm::Moment);
        else if (IsTextFieldType(field.type)) forms.push_back(IsEightBitText(field.type) ? FieldForm::EightBitText : FieldForm::Text);
        else if (action || field.size < 4) forms.push_back(FieldForm::Other);
        else if (field.type >= FieldTypeInteger && field.type <= FieldTypeInt8) forms.push_back(FieldForm::Signed);
        else if ((field.type >= FieldTypeByte && field.type <= FieldTypeDWord) || field.type == FieldTypeBLOB)
            forms.push_back(FieldForm::Unsigned);
        else if (field.type == FieldTypeCurrency) forms.push_back(FieldForm::Currency);
        else forms.push_back(FieldForm::Other);
    }
    return forms;
}

template <typename T>
void AppendNumber(std::string& out, T value)
{
    char digits[24];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// Hundredths as an amount with two decimals.
void AppendAmount(std::string& out, int32_t hundredths)
{
    const int64_t value = hundredths;
    const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
    if (value < 0) out += '-';
    AppendNumber(out, magnitude / 100);
    out += '.';
    out += static_cast<char>('0' + magnitude % 100 / 10);
    out += static_cast<char>('0' + magnitude % 10);
}

// Appends a text on one line of a table: each run of line breaks becomes " / " (those at
// either end go), a tab a space; 8-bit text as UTF-8.
void AppendOneLine(std::string& out, std::string_view text, bool eightBit)
{
    const size_t start = out.size();
    bool broken = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            broken = true;
            continue;
        }
        if (broken && out.size() > start) out += " / ";
        broken = false;
        const auto byte = static_cast<unsigned char>(c);
        if (eightBit && byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += c == '\t' ? ' ' : c;
        }
    }
}

// Appends field f of the row in its form: for CSV (a text quoted) or for a table cell (a
// text on one line).
void AppendField(std::string& out, const DocumentDefinition& document, FieldForm form, size_t f, const uint8_t* row,
                 bool csv)
{
    const FieldDefinition& field = document.fields[f];
    const uint32_t word = field.size >= 4 ? GetU32LE(row + field.offset) : 0;
    switch (form) {
    case FieldForm::Signed:
        AppendNumber(out, static_cast<int32_t>(word));
        break;
    case FieldForm::Unsigned:
        AppendNumber(out, word);
        break;
    case FieldForm::Currency:
        AppendAmount(out, static_cast<int32_t>(word));
        break;
    case FieldForm::Date:
    case FieldForm::Moment:
        AppendDateText(out, word, form == FieldForm::Moment);
        break;
    case FieldForm::Text:
    case FieldForm::EightBitText: {
        // Bounded by the field, its last byte kept for the terminator.
        const char* text = reinterpret_cast<const char*>(row + field.offset);
        const std::string_view value(text, strnlen(text, static_cast<size_t>(std::max(field.size, 1)) - 1));
        const bool eightBit = form == FieldForm::EightBitText;
        if (csv) AppendCSVText(out, value, eightBit);
        else AppendOneLine(out, value, eightBit);
        break;
    }
    case FieldForm::Other:
        if (csv) out += FieldText(document, static_cast<int>(f), row, true);
        else AppendOneLine(out, FieldText(document, static_cast<int>(f), row, false), false);
        break;
    }
}

// The CSV header line: the label's heading when given, ROWID, then the field names.
void AppendCSVHeader(std::string& out, const DocumentDefinition& document, const RowLabel* label)
{
    if (label != nullptr) out += CSVText(label->heading) + ",";
    out += CSVText("ROWID");
    for (const FieldDefinition& field : document.fields) {
        out += ',';
        AppendCSVText(out, field.name, false);
    }
    out += '\n';
}

// The rows as CSV lines: the label when given, the row identifier, then the fields, each
// in its form.
void AppendCSVRows(std::string& out, const DocumentDefinition& document, const std::vector<FieldForm>& forms,
                   std::span<const uint8_t> rows, const RowLabel* label)
{
    const size_t rowSize = static_cast<size_t>(document.rowSize);
    for (size_t at = 0; at + rowSize <= rows.size(); at += rowSize) {
        const uint8_t* row = rows.data() + at;
        if (label != nullptr) out += label->text(row) + ",";
        AppendNumber(out, GetU32LE(row + rowSize - 4));
        for (size_t f = 0; f < forms.size(); ++f) {
            out += ',';
            AppendField(out, document, forms[f], f, row, true);
        }
        out += '\n';
    }
}

// Writes the text to standard output and empties it, keeping its room for the next.
void WriteOut(std::string& out)
{
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}

// The rows as CSV lines (the header of their names first when asked), written at once.
void PrintCSVRows(const DocumentDefinition& document, const std::vector<uint8_t>& rows, bool header,
                  const RowLabel* label)
{
    std::string out;
    out.reserve(rows.size() * 2 + 256);
    if (header) AppendCSVHeader(out, document, label);
    AppendCSVRows(out, document, FieldForms(document), rows, label);
    WriteOut(out);
}

// Characters of a UTF-8 text, for the table's columns.
size_t Width(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The table's cells, line after line: their texts one after another in one string, each
// cell's end and width in characters beside it, so that a page of rows costs no string
// per cell.
struct TableCells {
    std::string text;
    std::vector<size_t> ends;
    std::vector<size_t> widths;

    // Ends the cell whose text was appended since the last cell ended.
    void EndCell()
    {
        const size_t start = ends.empty() ? 0 : ends.back();
        widths.push_back(Width(std::string_view(text).substr(start)));
        ends.push_back(text.size());
    }
    void Add(std::string_view cell)
    {
        text += cell;
        EndCell();
    }
};

// A row's fields as the table's cells, each in its form.
void AppendTableRow(TableCells& cells, const DocumentDefinition& document, const std::vector<FieldForm>& forms,
                    const uint8_t* row)
{
    for (size_t f = 0; f < forms.size(); ++f) {
        AppendField(cells.text, document, forms[f], f, row, false);
        cells.EndCell();
    }
}

// Prints rows first..last of a search, a page at a time. False (printed) when a page
// was refused.
bool PrintSearchRows(ZorbConnection& server, const DocumentDefinition& document, int32_t handle, int32_t first,
                     int32_t last, bool csv)
{
    const int32_t pageRows = PageRows(document.rowSize);
    // CSV is printed a run of rows at a time as the rows arrive, into one text kept from
    // run to run.
    const std::vector<FieldForm> forms = csv ? FieldForms(document) : std::vector<FieldForm>();
    std::vector<uint8_t> buffer;
    std::string out;
    for (int32_t page = first; page <= last; page += pageRows) {
        SearchReply reply;
        const int32_t pageLast = std::min(last, page + pageRows - 1);
        if (csv) {
            if (page == first) AppendCSVHeader(out, document, nullptr);
            const auto print = [&](std::span<const uint8_t> rows) {
                AppendCSVRows(out, document, forms, rows, nullptr);
                WriteOut(out);
            };
            if (ClientStreamSearchRows(server, handle, page, pageLast, document.rowSize, buffer, print, reply) != 0)
                return false;
        } else if (ClientGetSearchRows(server, handle, page, pageLast, reply) != 0) {
            return false;
        }
        if (!reply.Succeeded()) {
            PrintReply("rows " + std::to_string(page) + " to " + std::to_string(pageLast), 0, reply);
            return false;
        }
        if (!csv) PrintRows(document, reply.rows, page, false, page == first);
    }
    WriteOut(out);
    return true;
}

// A request on the search that the first argument names; what the server answered.
int HandleRequest(ZorbConnection& server, const std::vector<std::string>& arguments, uint32_t id, const char* what)
{
    int32_t handle = 0;
    ParseHandle(arguments[0], handle);
    SearchReply reply;
    return PrintReply(what, ClientSearchRequest(server, id, handle, reply), reply, kNoSuchSearch);
}

// Makes a search of the document by the conditions (one made for update when asked) and
// learns its row count. The exit code: ClientExitOk with the handle, else what the server
// answered printed.
int MakeSearch(ZorbConnection& server, const DocumentDefinition& document,
               const std::vector<SearchCondition>& conditions, bool forUpdate, int32_t& handle, int32_t& count)
{
    SearchReply made;
    const uint32_t id = forUpdate ? kCreateSearchForUpdate : kCreateSearchWithCount;
    if (ClientCreateSearch(server, id, document.name, EncodeSearchCriteria(document, conditions), document.rowSize,
                           made) != 0)
        return ClientExitFailed;
    if (!made.Succeeded() || made.Value() == 0) {
        if (made.Succeeded()) {
            std::printf("search: no search made: this session keeps as many searches as it may (50), or their rows "
                        "fill the memory searches may take (endsearch or logoff frees them), or the row store "
                        "failed (the server's log says why)\n");
            return ClientExitFailed;
        }
        return PrintReply("search", 0, made);
    }
    handle = made.Value();
    count = made.count;
    if (forUpdate) {
        SearchReply counted;
        if (ClientSearchRequest(server, kSearchRowCount, handle, counted) != 0 || !counted.Succeeded())
            return PrintReply("count", 0, counted);
        count = counted.Value();
    }
    return ClientExitOk;
}

// What the search command was asked.
struct SearchOptions {
    SearchPrintOptions print;
    bool forUpdate = false;
    std::vector<std::string> words;  // the document, then the conditions
};

// The options of the search command; "" when they will do, else what is wrong.
std::string ReadSearchOptions(const std::vector<std::string>& arguments, SearchOptions& options)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string why;
        const int taken = TakeSearchPrintOption(arguments, i, options.print, why);
        if (taken < 0) return why;
        if (taken > 0) continue;
        const std::string& argument = arguments[i];
        if (argument == "--update") {
            options.forUpdate = options.print.keep = true;
        } else if (argument.starts_with("--")) {
            return "unknown search option '" + argument + "'";
        } else {
            options.words.push_back(argument);
        }
    }
    return options.words.empty() ? "search needs a document" : "";
}

}  // namespace

void PrintRows(const DocumentDefinition& document, const std::vector<uint8_t>& rows, int32_t first, bool csv,
               bool header, const RowLabel* label)
{
    if (csv) {
        // CSV leaves out the result row numbers.
        PrintCSVRows(document, rows, header, label);
        return;
    }
    const size_t rowSize = static_cast<size_t>(document.rowSize);
    const size_t columns = document.fields.size() + (label != nullptr ? 3 : 2);
    TableCells cells;
    cells.text.reserve(rows.size() * 2 + 256);
    if (header) {
        cells.Add("#");
        if (label != nullptr) cells.Add(label->heading);
        cells.Add("ROWID");
        for (const FieldDefinition& field : document.fields) cells.Add(field.name);
    }
    const std::vector<FieldForm> forms = FieldForms(document);
    for (size_t at = 0; at + rowSize <= rows.size(); at += rowSize, ++first) {
        const uint8_t* row = rows.data() + at;
        AppendNumber(cells.text, first);
        cells.EndCell();
        if (label != nullptr) cells.Add(label->text(row));
        AppendNumber(cells.text, GetU32LE(row + rowSize - 4));
        cells.EndCell();
        AppendTableRow(cells, document, forms, row);
    }
    std::vector<size_t> widths(columns, 0);
    for (size_t cell = 0; cell < cells.widths.size(); ++cell)
        widths[cell % columns] = std::max(widths[cell % columns], cells.widths[cell]);
    std::string out;
    out.reserve(cells.text.size() + cells.ends.size() * 4);
    for (size_t cell = 0, start = 0; cell < cells.ends.size(); start = cells.ends[cell++]) {
        const size_t column = cell % columns;
        if (column != 0) out += " | ";
        out.append(cells.text, start, cells.ends[cell] - start);
        if (column + 1 < columns) out.append(widths[column] - cells.widths[cell], ' ');
        else out += '\n';
    }
    WriteOut(out);
}

std::string CheckSearchArguments(const std::vector<std::string>& arguments)
{
    SearchOptions options;
    return ReadSearchOptions(arguments, options);
}

std::string CheckRowsArguments(const std::vector<std::string>& arguments)
{
    int32_t handle = 0, first = 0, last = 0;
    if (!ParseHandle(arguments[1], handle)) return "the search handle must be a number above 0";
    if (!ParseInt(arguments[2], first) || !ParseInt(arguments[3], last)) return "FIRST and LAST must be numbers";
    if (arguments.size() == 5 && arguments[4] != "--csv") return "the one option of rows is --csv";
    return "";
}

std::string CheckHandleArguments(const std::vector<std::string>& arguments)
{
    int32_t handle = 0, number = 0;
    if (!ParseHandle(arguments[0], handle)) return "the search handle must be a number above 0";
    if (arguments.size() > 1 && !ParseInt(arguments[1], number)) return "the row number must be a number";
    return "";
}

std::string CheckUpdateRowArguments(const std::vector<std::string>& arguments)
{
    int32_t handle = 0, index = 0;
    if (!ParseHandle(arguments[1], handle)) return "the search handle must be a number above 0";
    if (!ParseInt(arguments[2], index)) return "the row number must be a number";
    for (size_t i = 3; i < arguments.size(); ++i)
        if (arguments[i].find('=') == std::string::npos) return "'" + arguments[i] + "' is not FIELD=VALUE";
    return "";
}

std::string CheckRemoveRowArguments(const std::vector<std::string>& arguments)
{
    int32_t position = 0;
    return ParseInt(arguments[1], position) ? "" : "the position must be a number";
}

int TakeSearchPrintOption(const std::vector<std::string>& arguments, size_t& i, SearchPrintOptions& options,
                          std::string& why)
{
    const std::string& argument = arguments[i];
    if (argument == "--csv") {
        options.csv = true;
    } else if (argument == "--keep") {
        options.keep = true;
    } else if (argument == "--range") {
        if (++i == arguments.size() || !ParseRange(arguments[i], options.first, options.last)) {
            why = "--range takes FIRST:LAST, result row numbers from 0";
            return -1;
        }
        options.ranged = true;
    } else {
        return 0;
    }
    return 1;
}

int PrintSearchResult(ZorbConnection& server, const DocumentDefinition& document, int32_t handle, int32_t count,
                      const SearchPrintOptions& options)
{
    if (options.keep)
        std::printf("search handle %d, %d rows\n", handle, count);
    else if (!options.csv)
        std::printf("%d rows\n", count);
    const int32_t last = options.ranged ? std::min(options.last, count - 1) : count - 1;
    const bool printed = PrintSearchRows(server, document, handle, std::max(options.first, 0), last, options.csv);
    if (!options.keep) {
        SearchReply ended;
        ClientSearchRequest(server, kDeleteSearch, handle, ended);
    }
    return printed ? ClientExitOk : ClientExitFailed;
}

int32_t SearchRowCount(ZorbConnection& server, int32_t handle)
{
    SearchReply reply;
    if (ClientSearchRequest(server, kSearchRowCount, handle, reply) != 0) return -1;
    if (!reply.Succeeded()) {
        PrintReply("search " + std::to_string(handle), 0, reply);
        return -1;
    }
    return reply.Value();
}

bool ParseConditions(const DocumentDefinition& document, const std::vector<std::string>& texts,
                     std::vector<uint8_t>& criteria)
{
    std::vector<SearchCondition> conditions;
    for (const std::string& text : texts) {
        SearchCondition condition;
        if (!ParseConditionText(document, text, condition)) return false;
        conditions.push_back(std::move(condition));
    }
    criteria = EncodeSearchCriteria(document, conditions);
    return true;
}

int RunSearch(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    SearchOptions options;
    if (std::string wrong = ReadSearchOptions(arguments, options); !wrong.empty()) return ReportUsageError(wrong);
    ClientDocument found;
    if (!FetchDocument(server, options.words[0], found)) return ClientExitFailed;
    const DocumentDefinition& document = found.definition;
    std::vector<SearchCondition> conditions;
    for (size_t i = 1; i < options.words.size(); ++i) {
        SearchCondition condition;
        if (!ParseConditionText(document, options.words[i], condition)) return ClientExitUsage;
        conditions.push_back(std::move(condition));
    }
    int32_t handle = 0, count = 0;
    if (const int made = MakeSearch(server, document, conditions, options.forUpdate, handle, count);
        made != ClientExitOk)
        return made;
    return PrintSearchResult(server, document, handle, count, options.print);
}

int RunSearchRows(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int32_t handle = 0, first = 0, last = 0;
    ParseHandle(arguments[1], handle);
    ParseInt(arguments[2], first);
    ParseInt(arguments[3], last);
    ClientDocument found;
    if (!FetchDocument(server, arguments[0], found)) return ClientExitFailed;
    // The rows the server gives for the range, numbered as it clamps the range; a range
    // with no row of the search in it prints none (the server would give its last row).
    const int32_t count = SearchRowCount(server, handle);
    if (count < 0) return ClientExitFailed;
    if (last < first || first >= count || last < 0) {
        if (count == 0)
            std::printf("rows %d to %d: search %d has no rows\n", first, last, handle);
        else
            std::printf("rows %d to %d: search %d has rows 0 to %d\n", first, last, handle, count - 1);
        return ClientExitFailed;
    }
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    SearchReply reply;
    if (ClientGetSearchRows(server, handle, first, last, reply) != 0) return ClientExitFailed;
    if (!reply.Succeeded()) return PrintReply("rows", 0, reply);
    PrintRows(found.definition, reply.rows, first, arguments.size() == 5, true);
    return ClientExitOk;
}

int RunSearchCount(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return HandleRequest(server, arguments, kSearchRowCount, "count");
}

int RunEndSearch(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    return HandleRequest(server, arguments, kDeleteSearch, "endsearch");
}

namespace {

// With a tag server configured, a row goes only when the tag server takes its deletion;
// a positive answer is the tag server's own refusal.
int PrintTagServerRefusal(const char* what, int32_t answer)
{
    std::printf("%s: refused by the tag server (its answer %d): the row stays\n", what, answer);
    return ClientExitFailed;
}

int PrintTagServerUntold(const char* what)
{
    std::printf("%s: result %d: the row stays: the archive's tag server could not be told of the deletion (it hung up "
                "or cannot be reached; try again once it runs)\n",
                what, kDeleteRowTagServerUntold);
    return ClientExitFailed;
}

}  // namespace

int RunDeleteSearchRow(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int32_t handle = 0, index = 0;
    ParseHandle(arguments[0], handle);
    ParseInt(arguments[1], index);
    SearchReply reply;
    const int sent = ClientDeleteSearchRow(server, handle, index, reply);
    if (sent == 0 && reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == ZorbReplyFailure) {
        if (reply.Value() == kNoSuchRow) {
            std::printf("deleterow: refused: the row behind result row %d of search %d is no longer in the archive "
                        "(deleted already): nothing was deleted\n",
                        index, handle);
            return ClientExitFailed;
        }
        if (reply.Value() == kDeleteRowTagServerUntold) return PrintTagServerUntold("deleterow");
        // The server's other failures carry no reason: the search tells which it was.
        const int32_t count = SearchRowCount(server, handle);
        if (count < 0) return ClientExitFailed;
        if (index < 0 || index >= count)
            std::printf("deleterow: row %d: search %d has rows 0 to %d\n", index, handle, count - 1);
        else
            std::printf("deleterow: refused: search %d was not made for update (search --update makes one), the "
                        "archive is read-only, or the row store failed (the server's log says why)\n",
                        handle);
        return ClientExitFailed;
    }
    if (sent == 0 && reply.Succeeded() && reply.Value() > 0) return PrintTagServerRefusal("deleterow", reply.Value());
    return PrintReply("deleterow", sent, reply, nullptr,
                      "deleting rows takes the delete right on the search's document (see rights)");
}

int RunRemoveRow(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int32_t position = 0;
    ParseInt(arguments[1], position);
    SearchReply reply;
    const int sent = ClientDeleteRow(server, arguments[0], position, reply);
    if (sent == 0 && reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == ZorbReplyFailure) {
        std::printf("removerow: refused: no document named %s\n", arguments[0].c_str());
        return ClientExitFailed;
    }
    if (sent == 0 && reply.Succeeded() && reply.Value() == kNoSuchRow) {
        std::printf("removerow: refused: %s has no row %d (deleted already, or another document's row): nothing "
                    "was deleted\n",
                    arguments[0].c_str(), position);
        return ClientExitFailed;
    }
    if (sent == 0 && reply.Succeeded() && reply.Value() == kDeleteRowTagServerUntold)
        return PrintTagServerUntold("removerow");
    if (sent == 0 && reply.Succeeded() && reply.Value() > 0) return PrintTagServerRefusal("removerow", reply.Value());
    return PrintReply("removerow", sent, reply,
                      "the row could not be deleted: the archive is read-only, or the row store failed (the server's "
                      "log says why)",
                      "deleting rows takes the delete right on the document (see rights), on an archive that is not "
                      "read-only");
}

int RunUpdateRow(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int32_t handle = 0, index = 0;
    ParseHandle(arguments[1], handle);
    ParseInt(arguments[2], index);
    ClientDocument found;
    if (!FetchDocument(server, arguments[0], found)) return ClientExitFailed;
    const DocumentDefinition& document = found.definition;
    const int32_t count = SearchRowCount(server, handle);
    if (count < 0) return ClientExitFailed;
    if (index < 0 || index >= count) {
        std::printf("row %d: search %d has rows 0 to %d\n", index, handle, count - 1);
        return ClientExitFailed;
    }
    SearchReply fetched;
    if (ClientGetSearchRows(server, handle, index, index, fetched) != 0) return ClientExitFailed;
    if (!fetched.Succeeded()) return PrintReply("row " + std::to_string(index), 0, fetched);
    if (fetched.rows.size() != static_cast<size_t>(document.rowSize)) {
        std::printf("row %d: search %d sent no row of %s\n", index, handle, document.name);
        return ClientExitFailed;
    }
    std::vector<uint8_t> row = fetched.rows;
    for (size_t i = 3; i < arguments.size(); ++i) {
        const size_t equals = arguments[i].find('=');
        const int field = GetFieldIndex(&document, arguments[i].substr(0, equals).c_str());
        if (field < 0) return ReportUsageError(std::string(document.name) + " has no field '" +
                                               arguments[i].substr(0, equals) + "'");
        const FieldDefinition& definition = document.fields[static_cast<size_t>(field)];
        std::fill_n(row.begin() + definition.offset, definition.size, 0);
        if (!SetFieldText(document, field, row.data(), arguments[i].substr(equals + 1))) return ClientExitUsage;
    }
    SearchReply reply;
    const int sent = ClientUpdateRow(server, document.name, row, reply);
    if (sent == 0 && reply.Succeeded() && reply.Value() == kRowChangedSinceSearch) {
        std::printf("updaterow: refused: row %u of %s was changed since search %d read it (by another client, or "
                    "by this logon another way), and its other values would have undone that change: nothing was "
                    "updated. The search now holds the row as stored (rows %s %d %d %d shows it): update it "
                    "again\n",
                    GetU32LE(row.data() + row.size() - 4), document.name, handle, document.name, handle, index,
                    index);
        return ClientExitFailed;
    }
    if (sent == 0 && reply.Succeeded() && reply.Value() == kNoSuchRow) {
        std::printf("updaterow: refused: the row behind result row %d of search %d is no longer in the archive "
                    "(deleted since the search): nothing was updated\n",
                    index, handle);
        return ClientExitFailed;
    }
    return PrintReply("updaterow", sent, reply,
                      "the row could not be updated (see the server's log)",
                      "updating rows takes the update right on the document (see rights)");
}

int FindRows(ZorbConnection& server, const std::string& name, const std::vector<std::string>& conditionTexts,
             const std::function<int32_t(int32_t)>& firstOf, FoundRows& found)
{
    if (!FetchDocument(server, name, found.document)) return ClientExitFailed;
    const DocumentDefinition& document = found.document.definition;
    std::vector<SearchCondition> conditions;
    for (const std::string& text : conditionTexts) {
        SearchCondition condition;
        if (!ParseConditionText(document, text, condition)) return ClientExitUsage;
        conditions.push_back(std::move(condition));
    }
    int32_t handle = 0;
    if (const int made = MakeSearch(server, document, conditions, false, handle, found.count); made != ClientExitOk)
        return made;
    found.first = std::clamp(firstOf ? firstOf(found.count) : 0, 0, found.count);
    found.rows.clear();
    bool read = true;
    const int32_t pageRows = PageRows(document.rowSize);
    for (int32_t page = found.first; read && page < found.count; page += pageRows) {
        SearchReply reply;
        const int32_t pageLast = std::min(found.count - 1, page + pageRows - 1);
        read = ClientGetSearchRows(server, handle, page, pageLast, reply) == 0 && reply.Succeeded();
        if (read) found.rows.insert(found.rows.end(), reply.rows.begin(), reply.rows.end());
        else PrintReply("rows " + std::to_string(page) + " to " + std::to_string(pageLast), 0, reply);
    }
    SearchReply ended;
    ClientSearchRequest(server, kDeleteSearch, handle, ended);
    return read ? ClientExitOk : ClientExitFailed;
}
