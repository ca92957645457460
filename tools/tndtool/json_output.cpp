/*
 * Turns the tool's device table and results list into indented JSON for the inventory, analyse and
 * apply commands. JsonWriter streams to an ostream. It keeps one member count per open object or
 * array in counts_, and an afterKey_ flag, so that each value gets its comma, newline and indent.
 * Callers must pair each Begin with its End and put a Key before each value inside an object.
 * Results rows are mapped to stable status codes through kKnownStatuses, and placeholders and
 * empty cells come out as null.
 */
#include "tools/tndtool/json_output.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>

#include "actions/backup_drivers.h"
#include "actions/download_drivers.h"
#include "actions/install_drivers.h"
#include "engine/path_text.h"
#include "forms/saved_results.h"
#include "inventory/device_table.h"
#include "inventory/results_list.h"
#include "inventory/upgrade_driver_files.h"
#include "platform/codepage.h"

namespace tandrel::tool {
namespace {

// The status texts the results list shows, and whether an apply that leaves a row so ended well.
struct KnownStatus {
    std::string_view text;
    const char* code;
    bool endsWell;
};

// StatusCode takes the first entry whose text matches, and EndsWell the first whose code matches.
// The empty text maps to "none". Only backup-complete, waiting-for-installation, restart-required,
// installation-completed and update-installed count as a good end.
constexpr KnownStatus kKnownStatuses[] = {
    {"", "none", false},
    {kUpdateAvailableStatus, "update-available", false},
    {kUpToDateStatus, "up-to-date", false},
    {kFilesNotCheckedStatus, "files-not-checked", false},
    {kCreatingBackupStatus, "creating-backup", false},
    {kBackupCompleteStatus, "backup-complete", true},
    {kBackupFailedStatus, "backup-failed", false},
    {kDownloadingStatus, "downloading-update", false},
    {kWaitingForInstallationStatus, "waiting-for-installation", true},
    {kRefusedStatus, "download-refused", false},
    {kNotOfferedStatus, "update-not-verified", false},
    {kDownloadCancelledStatus, "update-cancelled", false},
    {kDownloadFailedStatus, "download-failed", false},
    {kInstallingStatus, "installing-driver", false},
    {kInstallationFailedStatus, "installation-failed", false},
    {kManualInstallationStatus, "manual-installation-required", false},
    {kRestartStatus, "restart-required", true},
    {kInstallationCompletedStatus, "installation-completed", true},
    {kUpdateInstalledStatus, "update-installed", true},
    {kUpdateFailedStatus, "update-failed", false},
};

// The code for a status cell made only of underscores, which takes the outcome of the row above
// it.
constexpr const char* kAsAboveCode = "as-above";
// The placeholders the program writes where it knows no provider, version or date.
constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kNoVersion = "Non-WHQL";
// Sort codes from this one on are of rows that offer no update.
constexpr double kFirstNonUpdateSortCode = 77;

// Codes outside the table, such as as-above, upgrading-file, files-to-repair and unknown, count as
// not ending well.
bool EndsWell(std::string_view code) {
    for (const KnownStatus& status : kKnownStatuses) {
        if (code == status.code) return status.endsWell;
    }
    return false;
}

// The placeholders become an empty view, which StringOrNull then writes as null.
std::string_view Known(std::string_view text) {
    return text == kUnknown || text == kNoVersion ? std::string_view() : text;
}

// The update matching writes an offer's date as day-month-year; as ISO, or "".
std::string IsoDateDayFirst(std::string_view dayFirst) {
    // Swaps the first two dash-separated fields and keeps the rest, year included. For
    // "25-12-2020", first is 2 and second is 5, so monthFirst is "12" + "-" + "25" + "-2020",
    // which gives "12-25-2020".
    const std::size_t first = dayFirst.find('-');
    const std::size_t second =
        first == std::string_view::npos ? first : dayFirst.find('-', first + 1);
    // Fewer than two dashes cannot be a date, so the result is "".
    if (second == std::string_view::npos) return "";
    const std::string monthFirst = std::string(dayFirst.substr(first + 1, second - first - 1)) +
                                   "-" + std::string(dayFirst.substr(0, first)) +
                                   std::string(dayFirst.substr(second));
    return IsoDate(monthFirst);
}

// The detected device a results row shows: the first of its name, one whose INF file is the
// row's before others.
std::optional<int> DeviceOfRow(const StringTable& devices, const ListItem& item) {
    // Only the file name part of the INF path is compared, without case, so folder differences do
    // not stop a match.
    const std::string inf = platform::AnsiLower(FileNamePart(item.SubItem(kResultsInfColumn).text));
    std::optional<int> found;
    for (int row = 0; row < devices.RowCount(); ++row) {
        if (devices.Cell(row, kDeviceNameColumn) != item.text) continue;
        if (!inf.empty() &&
            platform::AnsiLower(FileNamePart(devices.Cell(row, kDeviceInfColumn))) == inf)
            return row;
        // The first row with the same name is kept as a fallback. A later row whose INF matches
        // still wins, through the early return.
        if (!found) found = row;
    }
    return found;
}

// Splits a '|'-separated cell and drops empty pieces: "a||b|" gives {"a", "b"}, and "" gives none.
std::vector<std::string> FileList(std::string_view files) {
    std::vector<std::string> paths;
    for (std::size_t start = 0; start < files.size();) {
        const std::size_t bar = files.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? files.size() : bar;
        if (end > start) paths.emplace_back(files.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

void WriteDriver(JsonWriter& json, std::string_view version, std::string_view date,
                 std::string_view inf) {
    json.Key("driver");
    json.BeginObject();
    json.Key("version");
    json.StringOrNull(Known(version));
    json.Key("date");
    json.StringOrNull(IsoDate(date));
    json.Key("inf");
    json.StringOrNull(inf);
    json.EndObject();
}

void WriteStatus(JsonWriter& json, std::string_view code, std::string_view text) {
    json.Key("status");
    json.BeginObject();
    json.Key("code");
    json.String(code);
    json.Key("text");
    json.String(text);
    json.EndObject();
}

// Leaves the top-level object open; every caller must close it with EndObject after its own
// members.
void WriteHead(JsonWriter& json, const char* command) {
    json.BeginObject();
    json.Key("schema");
    json.Number(kJsonSchemaVersion);
    json.Key("command");
    json.String(command);
}

}  // namespace

std::string JsonQuoted(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// A value right after a key stays on the key's line, and a top-level value gets no prefix.
// Otherwise, counts_.back()++ adds a comma before every member but the first, then a newline and
// two spaces per open level.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    out_ << (counts_.back()++ ? ",\n" : "\n") << std::string(counts_.size() * 2, ' ');
}

// An empty container closes straight after its bracket, as "{}" or "[]". A filled one closes on a
// new line at its parent's indent, and the outermost one ends the output with a newline.
void JsonWriter::Close(char bracket) {
    const int count = counts_.back();
    counts_.pop_back();
    if (count) out_ << '\n' << std::string(counts_.size() * 2, ' ');
    out_ << bracket;
    if (counts_.empty()) out_ << '\n';
}

void JsonWriter::BeginObject() {
    BeforeValue();
    out_ << '{';
    counts_.push_back(0);
}

void JsonWriter::EndObject() {
    Close('}');
}

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ << '[';
    counts_.push_back(0);
}

void JsonWriter::EndArray() {
    Close(']');
}

void JsonWriter::Key(std::string_view name) {
    BeforeValue();
    out_ << JsonQuoted(name) << ": ";
    // Marks the next value to follow ": " directly, without the separator BeforeValue would add.
    afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
    BeforeValue();
    // Values go from the ANSI code page to UTF-8 before quoting; key names are quoted as given.
    out_ << JsonQuoted(platform::AnsiToUtf8(text));
}

void JsonWriter::StringOrNull(std::string_view text) {
    // Empty text is written as null instead of "".
    if (text.empty()) {
        Null();
    } else {
        String(text);
    }
}

void JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    out_ << value;
}

void JsonWriter::Null() {
    BeforeValue();
    out_ << "null";
}

// Takes a month-first date that DayOf accepts and writes it as year-month-day, so "12-25-2020"
// gives "2020-12-25". A year outside 1 to 9999 gives "", keeping the year to four digits.
std::string IsoDate(std::string_view monthFirst) {
    const std::optional<std::chrono::year_month_day> day = DayOf(monthFirst);
    if (!day) return "";
    const int year = static_cast<int>(day->year());
    if (year < 1 || year > 9999) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, static_cast<unsigned>(day->month()),
                  static_cast<unsigned>(day->day()));
    return text;
}

std::string StatusCode(const ListItem& item) {
    const std::string& text = item.SubItem(kResultsStatusColumn).text;
    // A non-empty cell of underscores only, such as "___", means "as above".
    if (!text.empty() && text.find_first_not_of('_') == std::string::npos) return kAsAboveCode;
    if (text.starts_with(kUpgradingFilePrefix)) return "upgrading-file";
    // This is checked before the table, which would otherwise call the row update-available. An
    // available update with no download and no package, but with files listed, is a repair of
    // files.
    if (text == kUpdateAvailableStatus && item.SubItem(kResultsDownloadColumn).text.empty() &&
        item.SubItem(kResultsPackageColumn).text.empty() &&
        !item.SubItem(kResultsFilesColumn).text.empty())
        return "files-to-repair";
    for (const KnownStatus& status : kKnownStatuses) {
        if (text == status.text) return status.code;
    }
    return "unknown";
}

std::vector<AppliedRow> AppliedRows(const ListView& list, const std::vector<std::string>& before) {
    std::vector<AppliedRow> rows;
    // The outcome of the last row that reported its own, for the rows reported "as above".
    bool lastOk = false;
    std::string lastCause;
    for (std::size_t row = 0; row < list.items.size(); ++row) {
        const ListItem& item = list.items[row];
        const std::string code = StatusCode(item);
        // Only rows with their own status reset the outcome that later as-above rows inherit; a
        // cause is kept only for a failure.
        if (code != kAsAboveCode) {
            lastOk = EndsWell(code);
            lastCause = lastOk ? std::string() : item.cause;
        }
        const std::string& status = item.SubItem(kResultsStatusColumn).text;
        // A row whose status text is unchanged from `before` is left out, and rows past the end of
        // `before` are always reported. Row numbers count from 1.
        if (row < before.size() && status == before[row]) continue;
        rows.push_back({static_cast<int>(row) + 1, item.text, status, code, lastOk, lastCause});
    }
    return rows;
}

void WriteInventoryJson(const StringTable& devices, std::ostream& out) {
    JsonWriter json(out);
    WriteHead(json, "inventory");
    json.Key("devices");
    json.BeginArray();
    for (int row = 0; row < devices.RowCount(); ++row) {
        // Rows with no device name are skipped.
        if (devices.Cell(row, kDeviceNameColumn).empty()) continue;
        json.BeginObject();
        json.Key("name");
        json.String(devices.Cell(row, kDeviceNameColumn));
        json.Key("hardwareId");
        json.StringOrNull(devices.Cell(row, kDeviceIdColumn));
        json.Key("category");
        json.StringOrNull(devices.Cell(row, kDeviceClassColumn));
        json.Key("provider");
        json.StringOrNull(Known(devices.Cell(row, kDeviceProviderColumn)));
        WriteDriver(json, devices.Cell(row, kDeviceVersionColumn),
                    devices.Cell(row, kDeviceDateColumn), devices.Cell(row, kDeviceInfColumn));
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

void WriteAnalyseJson(const ListView& results, const StringTable& devices, std::ostream& out) {
    JsonWriter json(out);
    WriteHead(json, "analyse");
    json.Key("devices");
    json.BeginArray();
    for (std::size_t row = 0; row < results.items.size(); ++row) {
        const ListItem& item = results.items[row];
        if (item.text.empty()) continue;
        // With no matching device, `detected` yields an empty view for every column, which is
        // written as null.
        const std::optional<int> device = DeviceOfRow(devices, item);
        const auto detected = [&](int column) {
            return device ? devices.Cell(*device, column) : std::string_view();
        };
        json.BeginObject();
        json.Key("row");
        json.Number(static_cast<std::int64_t>(row) + 1);
        json.Key("name");
        json.String(item.text);
        json.Key("hardwareId");
        json.StringOrNull(detected(kDeviceIdColumn));
        json.Key("category");
        json.StringOrNull(detected(kDeviceClassColumn));
        // What the registry says now, else what the row kept of it.
        json.Key("provider");
        json.StringOrNull(Known(device ? detected(kDeviceProviderColumn)
                                       : item.SubItem(kResultsManufacturerColumn).text));
        const std::string& inf = item.SubItem(kResultsInfColumn).text;
        WriteDriver(
            json,
            device ? detected(kDeviceVersionColumn) : item.SubItem(kResultsVersionColumn).text,
            detected(kDeviceDateColumn), inf.empty() ? detected(kDeviceInfColumn) : inf);
        WriteStatus(json, StatusCode(item), item.SubItem(kResultsStatusColumn).text);

        json.Key("update");
        const std::string& date = item.SubItem(kResultsDateColumn).text;
        const std::string& sortCode = item.SubItem(kResultsSortCodeColumn).text;
        // Only rows whose sort code starts with a number below 77 get an update object. Sort code
        // "12" gives one, while "77", or an empty code, gives null.
        if (!sortCode.empty() && LeadingNumber(sortCode) < kFirstNonUpdateSortCode) {
            json.BeginObject();
            // The matching wrote the offer's date over the row's, unless the offer had none.
            json.Key("date");
            json.StringOrNull(date == detected(kDeviceDateColumn) ? "" : IsoDateDayFirst(date));
            json.Key("location");
            json.StringOrNull(item.SubItem(kResultsDownloadColumn).text);
            json.Key("sha256");
            // The hash is lowercased, so the same digest always prints the same way.
            json.StringOrNull(platform::AnsiLower(item.SubItem(kResultsHashColumn).text));
            json.EndObject();
        } else {
            json.Null();
        }
        json.Key("filesToRepair");
        json.BeginArray();
        for (const std::string& path : FileList(item.SubItem(kResultsFilesColumn).text))
            json.String(path);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

void WriteApplyJson(const std::vector<AppliedRow>& rows, std::ostream& out) {
    JsonWriter json(out);
    WriteHead(json, "apply");
    json.Key("rows");
    json.BeginArray();
    for (const AppliedRow& row : rows) {
        json.BeginObject();
        json.Key("row");
        json.Number(row.row);
        json.Key("name");
        json.String(row.name);
        WriteStatus(json, row.statusCode, row.statusText);
        json.Key("outcome");
        json.String(row.ok ? "ok" : "failed");
        json.Key("cause");
        // A good outcome always has a null cause, whatever the row held.
        json.StringOrNull(row.ok ? std::string() : row.cause);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

}  // namespace tandrel::tool
