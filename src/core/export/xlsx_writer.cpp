/*
 * Turns selected rows and columns of a table into an XLSX package, streamed into a byte sink as
 * ZIP entries. A first pass checks and decodes the rows; a second walks them in the same order and
 * writes the worksheet. There each non-empty text goes to xlsxNumber first; what that refuses is
 * escaped, entered in a table of distinct strings and written as its index. That table is complete
 * only after the last row, so the shared strings part follows the worksheet. A stop request ends
 * the work early, with the result still marked as not written.
 */
#include "core/export/xlsx_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "core/export/control_action.h"
#include "core/export/zip_stream.h"
#include "core/table/table.h"

namespace gridlark {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kDocumentRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kAuthor = "Gridlark";
constexpr std::size_t kMaxCellUnits = 32767;  // UTF-16 units a cell holds
// A threshold, not a cap: the buffer is tested after a whole row or string, so it can pass this
// size by the length of one of them.
constexpr std::size_t kFlushBytes = 1 << 16;

// It carries its own XML declaration, so it is written without part(). Its single cell format has
// index 0, which is what cells without a style attribute use; the worksheet relies on that.
constexpr std::string_view kStylesheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac x16r2 xr\" "
    "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
    "xmlns:x16r2=\"http://schemas.microsoft.com/office/spreadsheetml/2015/02/main\" "
    "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\">"
    "<fonts count=\"1\" x14ac:knownFonts=\"1\"><font><sz val=\"12\"/><color theme=\"1\"/>"
    "<name val=\"Times New Roman\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/>"
    "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "<extLst><ext uri=\"{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}\" "
    "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
    "<x14:slicerStyles defaultSlicerStyle=\"SlicerStyleLight1\"/></ext>"
    "<ext uri=\"{9260A510-F301-46a8-8635-F512D64BE5F5}\" "
    "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\">"
    "<x15:timelineStyles defaultTimelineStyle=\"TimeSlicerStyleLight1\"/></ext></extLst></styleSheet>";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A well-formed decimal number: sign, digits with an optional fraction (a digit at least),
// optional exponent.
bool wellFormed(std::string_view s) {
    // One index walks the text through the optional pieces in order. "5." and ".5" pass; "." and
    // "1e" fail.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so either side may be missing but not
    // both.
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // Whatever no piece consumed makes the text malformed: "1-2" stops at the second sign, "1.2.3"
    // at the second point.
    return i == s.size();
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `text` holds the format's own escape of a character (_xHHHH_) at `i`, which readers
// would turn into that character.
bool escapeAt(std::string_view text, std::size_t i) {
    // The length test must come first, because the indexes after it reach up to i + 6.
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return false;
    return isHexDigit(text[i + 2]) && isHexDigit(text[i + 3]) && isHexDigit(text[i + 4]) && isHexDigit(text[i + 5]);
}

// The cell text as a shared string that reads back as written: controls other than tab, line
// feed and carriage return dropped (and U+FFFE/U+FFFF; XML can hold none of them), & " < >
// escaped, a carriage return as a character reference (XML readers turn a raw one into a line
// feed), the underscore of a text that looks like an _xHHHH_ escape as _x005F_; cut at the
// 32,767 UTF-16 units a cell holds. Returns whether a character that would have been kept was
// cut off.
bool escapeInto(std::string_view text, std::string& out) {
    out.clear();
    // Counts units of the text as the reader will see it, not of the escaped output: "&" is one
    // unit although five bytes are written.
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The text is taken to be UTF-8, and the lead byte alone gives the character's length.
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence broken off at the end of the text is shortened to the bytes present, so
        // nothing past the end is read.
        const std::size_t n = std::min(length, text.size() - i);
        // Dropped characters are skipped before the limit is tested, so they use no units and do
        // not count as cut text.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            i += 1;
            continue;
        }
        // U+FFFE and U+FFFF are the bytes EF BF BE and EF BF BF. Testing n == 3 first guarantees
        // that both following bytes exist.
        if (n == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
            i += 3;
            continue;
        }
        // A four-byte character lies above U+FFFF and takes a surrogate pair in UTF-16.
        const std::size_t add = n == 4 ? 2 : 1;
        // Tested before anything is appended, so a pair is never split: with 32,766 units used, a
        // four-byte character would make 32,768 and is left out whole.
        if (units + add > kMaxCellUnits) return true;
        units += add;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            case '_':
                // Only the underscore that opens the pattern is replaced: "_x0041_" becomes
                // "_x005F_x0041_", which reads back as the original seven characters. Other
                // underscores fall through and are copied.
                if (escapeAt(text, i)) {
                    out += "_x005F_";
                    break;
                }
                [[fallthrough]];
            default: out.append(text.data() + i, n);
        }
        i += n;
    }
    return false;
}

// Distinct texts in the order first seen, each with its index; never a linear search.
class SharedStrings {
public:
    // The size of order_ before the insertion is the next free index, and try_emplace leaves a
    // known text's index alone: adding "a", "b", "a" returns 0, 1, 0.
    std::uint32_t add(const std::string& escaped) {
        const auto [it, added] = index_.try_emplace(escaped, static_cast<std::uint32_t>(order_.size()));
        if (added) order_.push_back(&it->first);
        return it->second;
    }
    std::size_t size() const { return order_.size(); }
    const std::string& at(std::size_t i) const { return *order_[i]; }

private:
    // Owns the texts; order_ only points at its keys. Rehashing an unordered_map does not move its
    // elements, so the pointers hold as long as nothing is erased. A copied object would still
    // point into the original's map.
    std::unordered_map<std::string, std::uint32_t> index_;
    std::vector<const std::string*> order_;
};

void appendNumber(std::string& out, std::uint64_t v) {
    // Digits come out lowest first and are then read backwards: 305 is stored as 5, 0, 3. The
    // largest 64-bit value has 20 digits, so the array suffices, and the do-while makes 0 print as
    // "0".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.push_back(digits[--n]);
}

std::string part(std::string_view body) {
    std::string s(kDeclaration);
    s += body;
    return s;
}

}  // namespace

std::string_view xlsxStylesheet() { return kStylesheet; }

std::string xlsxColumnName(int index) {
    std::string name;
    // Letters act as digits 1 to 26 with no zero, hence the n - 1 in both places. Index 27 starts
    // with n = 28: 27 % 26 gives B, then n = 1 gives A in front of it, "AB". An index of -1 yields
    // an empty name.
    for (int n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

std::optional<std::string> xlsxNumber(std::string_view text, char decimal, char thousands) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // A cheap filter that turns away ordinary words before any string is built.
        if (!(isDigit(c) || c == '+' || c == '-' || c == 'E' || c == 'e' || c == decimal || c == thousands)) {
            return std::nullopt;
        }
    }
    // The same character for both (a source read with a decimal comma): it is the decimal mark.
    const bool grouping = thousands != decimal;
    std::string s;
    s.reserve(text.size());
    bool pointSeen = false;
    for (char c : text) {
        // Separators are dropped wherever they stand, without checking group sizes: "1,234.50"
        // becomes "1234.50", and "1,23" becomes "123".
        if (grouping && c == thousands) continue;
        // Only the first decimal mark becomes a point. A second one is copied as it is, and
        // wellFormed then rejects the text.
        if (c == decimal && !pointSeen) {
            s.push_back('.');
            pointSeen = true;
            continue;
        }
        s.push_back(c);
    }
    // Past this test s holds at least one digit, which makes reading s[0] valid; a text of nothing
    // but thousands separators has become empty and ends here.
    if (!wellFormed(s)) return std::nullopt;
    // Codes and identifiers stay text: a leading zero before another digit, more than 15
    // significant digits.
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // The sign is skipped first, so "-007" stays text as well, while "0" and "0.5" go on.
    if (i + 1 < s.size() && s[i] == '0' && isDigit(s[i + 1])) return std::nullopt;
    std::size_t significant = 0;
    bool started = false;
    // Zeros count only after the first nonzero digit: "0.0012" has 2 significant digits, "1500"
    // has 4. The loop leaves i at the exponent, or at the end when there is none, and the shortcut
    // below depends on that.
    for (; i < s.size() && s[i] != 'E' && s[i] != 'e'; ++i) {
        if (!isDigit(s[i])) continue;
        started = started || s[i] != '0';
        if (started) ++significant;
    }
    if (significant > 15) return std::nullopt;
    // A value beyond a double (readers would show infinity or 0) stays the text it is. Without an
    // exponent, 15 significant digits reach neither end unless 300 zeros lead them.
    if (i == s.size() && s.size() < 300) return s;
    double value = 0;
    const char* const from = s.data() + (s[0] == '+' ? 1 : 0);  // from_chars takes no plus sign
    const auto [end, error] = std::from_chars(from, s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    // Refuses values below the smallest normal double, such as "1e-310". Real zeros like "0E5"
    // have no significant digits and are let through.
    if (significant > 0 && std::fabs(value) < std::numeric_limits<double>::min()) return std::nullopt;
    // The cleaned text is returned rather than the parsed double, so the digits and exponent reach
    // the sheet as they were written.
    return s;
}

XlsxResult exportToXLSX(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                        const XlsxOptions& options, const XlsxProgress& progress, ControlAction* control,
                        ByteSink& sink) {
    XlsxResult result;
    if (columns.empty() || rows.empty()) return result;
    // Without a control the export cannot be stopped.
    const auto going = [control] { return !control || control->checkContinue(); };
    const auto stored = table.storedRows();
    const std::int64_t sheetRows = std::min<std::int64_t>(static_cast<std::int64_t>(rows.size()), options.maxRows);
    const std::size_t used = std::min<std::size_t>(columns.size(), static_cast<std::size_t>(options.maxColumns));
    // Set before any work, so these two counts are reported even when the export is stopped.
    result.rowsBeyondLimit = static_cast<std::int64_t>(rows.size()) - sheetRows;
    result.columnsBeyondLimit = static_cast<int>(columns.size() - used);

    // 1: the rows, split into cells once, in the order they are written.
    for (std::int64_t p = 0; p < sheetRows && going(); ++p) {
        if (progress) progress(1, p + 1, sheetRows);
        const std::int64_t r = rows[static_cast<std::size_t>(p)];
        // The message gives the 1-based position in the export, not the store row. The second pass
        // reads the same rows without testing them again, so this check covers both.
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(p + 1));
        table.decodeRow(r);
        if (control && !control->continueJob(1, 0)) break;
    }
    // The loop ends alike when done and when stopped, so control is asked again before the archive
    // is begun.
    if (!going()) return result;

    // Created only after the reading pass: a bad row or a stop during reading leaves the sink
    // untouched by this function.
    ZipStream zip(sink);
    const std::string mainNs(kMain), docRel(kDocumentRelationships), pkgRel(kPackageRelationships);
    // The part names declared here must match the entry names used below, or readers will not find
    // the parts' types.
    zip.beginEntry("[Content_Types].xml");
    zip.write(
        part("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"emf\" ContentType=\"image/x-emf\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/sharedStrings.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
             "<Override PartName=\"/docProps/core.xml\" "
             "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"));
    zip.beginEntry("_rels/.rels");
    zip.write(part("<Relationships xmlns=\"" + pkgRel + "\"><Relationship Id=\"rId4000_\" Type=\"" + docRel +
                   "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId5000_\" "
                   "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                   "Target=\"docProps/core.xml\"/></Relationships>"));
    zip.beginEntry("docProps/core.xml");
    zip.write(
        part("<cp:coreProperties "
             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>" +
             std::string(kAuthor) + "</dc:creator></cp:coreProperties>"));
    zip.beginEntry("xl/workbook.xml");
    // The sheet's r:id must equal the worksheet's relationship Id in the next entry, rId1 in both.
    zip.write(part("<workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + docRel +
                   "\"><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
                   "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"0\" yWindow=\"0\" "
                   "windowWidth=\"15480\" windowHeight=\"8190\" tabRatio=\"400\" firstSheet=\"0\" activeTab=\"0\"/>"
                   "</bookViews><sheets><sheet name=\"Sheet 1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                   "<calcPr calcId=\"124519\"/></workbook>"));
    zip.beginEntry("xl/_rels/workbook.xml.rels");
    zip.write(part("<Relationships xmlns=\"" + pkgRel + "\"><Relationship Id=\"rId1000_\" Type=\"" + docRel +
                   "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3000_\" Type=\"" + docRel +
                   "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId1\" Type=\"" + docRel +
                   "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"));
    zip.beginEntry("xl/styles.xml");
    zip.write(kStylesheet);

    // 2: the worksheet, row by row.
    std::vector<std::string> letters(used);
    for (std::size_t c = 0; c < used; ++c) letters[c] = xlsxColumnName(static_cast<int>(c));
    // The entry's size is unknown when it begins, so it is estimated at 48 bytes a cell, with the
    // threshold kept below 4 GiB. With 1,048,576 rows, 69 columns stay under it and 70 pass it.
    // Doubles keep the product from overflowing.
    const bool large = static_cast<double>(sheetRows) * static_cast<double>(used) * 48.0 > 3.5e9;
    zip.beginEntry("xl/worksheets/sheet1.xml", large);
    std::string out = part("<worksheet xmlns=\"" + mainNs + "\" xmlns:r=\"" + docRel + "\"><dimension ref=\"A1:");
    // The range comes before the cells and therefore covers the planned area, empty cells
    // included: 3 columns and 20 rows give A1:C20. It needs at least one column, so maxColumns
    // must be 1 or more.
    out += letters[used - 1];
    appendNumber(out, static_cast<std::uint64_t>(sheetRows));
    out += "\"/><sheetViews><sheetView showGridLines=\"1\" workbookViewId=\"0\"/></sheetViews><sheetData>";
    SharedStrings strings;
    // Counts cells that refer to a string, repeats included; strings.size() counts distinct texts.
    // Cells "a", "b", "a" give count 3 and uniqueCount 2.
    std::uint64_t stringCells = 0;
    // These buffers live outside the loop so that their capacity is reused from row to row.
    std::vector<std::string_view> cells;
    std::vector<std::string> scratch;
    std::string escaped;
    std::int64_t p = 0;
    for (; p < sheetRows && going(); ++p) {
        // Counts from 0 to sheetRows - 1, unlike the first phase, so the last row reports done
        // equal to total.
        if (progress) progress(2, p, sheetRows - 1);
        table.rowCells(rows[static_cast<std::size_t>(p)], cells, scratch);
        out += "<row r=\"";
        appendNumber(out, static_cast<std::uint64_t>(p + 1));
        out += "\" ht=\"15\" customHeight=\"1\">";
        for (std::size_t c = 0; c < used; ++c) {
            const auto d = static_cast<std::size_t>(columns[c]);
            // A negative column, or one beyond the cells of this row, reads as empty and is
            // skipped like an empty cell.
            const std::string_view text = columns[c] >= 0 && d < cells.size() ? cells[d] : std::string_view();
            if (text.empty()) continue;
            out += "<c r=\"";
            // The letter follows the position in the export, the text the data column: columns {5,
            // 2} put data column 5 in A and 2 in B. Since each cell names its own place, skipped
            // cells shift nothing.
            out += letters[c];
            appendNumber(out, static_cast<std::uint64_t>(p + 1));
            // A cell without a type attribute is numeric, so the number branch writes none; t="s"
            // below marks the value as a shared string index.
            if (const auto number = xlsxNumber(text, options.decimal, options.thousands)) {
                out += "\"><v>";
                out += *number;
            } else {
                // Escaping and cutting come before the lookup, so texts that differ only past the
                // cut share one string.
                if (escapeInto(text, escaped)) ++result.textsCut;
                out += "\" t=\"s\"><v>";
                appendNumber(out, strings.add(escaped));
                ++stringCells;
            }
            out += "</v></c>";
        }
        out += "</row>";
        if (out.size() > kFlushBytes) {
            zip.write(out);
            out.clear();
        }
        if (control && !control->continueJob(1, 0)) break;
    }
    // A stop here leaves the worksheet without its closing tags and the archive without its
    // directory.
    if (!going()) return result;
    out += "</sheetData></worksheet>";
    zip.write(out);
    out.clear();

    // 3: the shared strings.
    zip.beginEntry("xl/sharedStrings.xml", large);
    out = part("<sst xmlns=\"" + mainNs + "\" count=\"");
    appendNumber(out, stringCells);
    out += "\" uniqueCount=\"";
    appendNumber(out, strings.size());
    out += "\">";
    // The order must be that of the indexes, because a cell finds its string by the position of
    // the si element.
    for (std::size_t i = 0; i < strings.size() && going(); ++i) {
        if (progress) progress(3, static_cast<std::int64_t>(i), static_cast<std::int64_t>(strings.size()) - 1);
        // Without xml:space, readers may drop leading and trailing spaces.
        out += "<si><t xml:space=\"preserve\">";
        // Already escaped when it was added, so it goes in unchanged; escaping it again would show
        // the entities as text.
        out += strings.at(i);
        out += "</t></si>";
        if (out.size() > kFlushBytes) {
            zip.write(out);
            out.clear();
        }
        if (control && !control->continueJob(1, 0)) break;
    }
    if (!going()) return result;
    out += "</sst>";
    zip.write(out);

    // 4: the archive's directory.
    if (progress) progress(4, 0, 0);
    zip.finish();
    if (progress) progress(4, 1, 1);
    // Set only once the directory is out. Earlier returns keep written false and sheetRows 0,
    // though textsCut may already have counted.
    result.written = true;
    result.sheetRows = sheetRows;
    return result;
}

}  // namespace gridlark
