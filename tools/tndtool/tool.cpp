// The command table of tndtool, its help and its one error path.

#include <algorithm>
#include <iostream>

#include "engine/version.h"
#include "tools/tndtool/commands.h"

namespace tandrel::tool {
namespace {

struct Command {
    const char* group;
    const char* name;  // nullptr: the command is its group's word alone
    int (*run)(const Arguments&);
    const char* usage;
    const char* help;  // what it does, then its exit codes
};

constexpr Command kCommands[] = {
    {"table", "cat", RunTableCat, "tndtool table cat [--raw] FILE|-",
     "Prints a table file (compressed, or plain with --raw) as TSV: one line per row, cells\n"
     "separated by TAB, with \\\\ \\t \\n \\r and \\xHH escapes inside cells.\n"
     "Exit: 0 printed, 2 unreadable or not a table file.\n"},
    {"table", "make", RunTableMake, "tndtool table make [--raw] --columns N FILE|-",
     "Reads TSV (as table cat prints it) from standard input and writes it to FILE (- for\n"
     "standard output) as a table file of N columns, compressed unless --raw.\n"
     "Exit: 0 written, 2 bad input or the file cannot be written.\n"},
    {"b222", "encode", RunB222Encode, "tndtool b222 encode DECIMAL",
     "Prints a decimal number in the integrity database's base-222 digits, escaped as TSV.\n"
     "Exit: 0 printed, 2 not a decimal number.\n"},
    {"b222", "decode", RunB222Decode, "tndtool b222 decode TEXT",
     "Prints the decimal number of base-222 digits (TEXT escaped as TSV).\n"
     "Exit: 0 printed, 2 bad escape or digit.\n"},
    {"reg", "walk", RunRegWalk, "tndtool reg walk --machine DIR ROOT PATH",
     "Prints the values under a registry key of a machine folder (ROOT: HKLM or HKCU) as the\n"
     "program's walk sees them, as TSV.\n"
     "Exit: 0 printed, 2 no such machine, registry file or key.\n"},
    {"keygen", nullptr, RunKeygen, "tndtool keygen --public FILE --secret FILE",
     "Makes a minisign key pair; the secret key is written unencrypted, readable by its owner.\n"
     "Exit: 0 written, 2 a file exists or cannot be written.\n"},
    {"sign", nullptr, RunSign,
     "tndtool sign --secret FILE (--at URLPATH | --root DIR) [--database --serial N "
     "[--date YYYY-MM-DD]] FILE...",
     "Writes FILE.minisig beside each FILE, a minisign signature with the secret key whose\n"
     "trusted comment names the path of the address the file is published at (the program\n"
     "takes a signature only there): --at URLPATH for one file, or --root DIR for each FILE's\n"
     "place below DIR (\"/\" first), as a server serving DIR offers it. --database adds the\n"
     "driver database's release: --serial N (higher for each release; the program refuses a\n"
     "serial below the highest it took), --date (default today, UTC; older than 30 days the\n"
     "program warns) and the packed and unpacked sizes, read from FILE.\n"
     "Exit: 0 all signed, 2 bad arguments, a key or file cannot be read (or, with --database,\n"
     "does not unpack) or a signature written.\n"},
    {"verify", nullptr, RunVerify,
     "tndtool verify [--public FILE | --trusted FILE] [--at URLPATH] FILE",
     "Checks FILE against FILE.minisig with a public key, a file of trusted keys, or\n"
     "trusted.pub beside tndtool, and with --at that the signature names that path. Prints\n"
     "the trusted comment and then each of its fields on a line of its own.\n"
     "Exit: 0 valid, 1 the signature does not hold or names another path, 2 a key or file\n"
     "cannot be read.\n"},
    {"db", "build", RunDbBuild, "tndtool db build --manifest FILE --packages DIR --out FILE",
     "Builds the driver database: the 7-column TSV manifest with column 4 naming a package\n"
     "file under DIR, replaced by its SHA-256; compressed, closed by the empty row that\n"
     "matching never examines. Sign the result with tndtool sign --database.\n"
     "Exit: 0 written, 2 a bad manifest line (named), a missing package or a failed write.\n"},
    {"inventory", nullptr, RunInventory,
     "tndtool inventory --machine DIR [--user NAME] [--json] [--quiet]",
     "Prints the devices and drivers of a machine folder, as the analysis' first step finds\n"
     "them (14 columns), as TSV, or with --json as one JSON document (see\n"
     "tndtool-output.schema.json). DIR is a Wine prefix or the root of a Windows installation\n"
     "(Windows/System32/config/SYSTEM); there --user names the profile when there are several\n"
     "(or TANDREL_USER). While standard error is a terminal it shows the devices found so\n"
     "far on one line, cleared at the end; --quiet turns that off.\n"
     "Exit: 0 printed, 2 no machine folder, an unreadable registry, or no profile to take\n"
     "(the profiles there are are named).\n"},
    {"analyse", nullptr, RunAnalyse,
     "tndtool analyse --machine DIR [--user NAME] [--resume] [--trusted FILE] [--json] [--quiet]",
     "Runs the program's whole analysis of a machine folder without a window, against the\n"
     "servers of TANDREL_WEB_URL, TANDREL_MIRROR_URL and TANDREL_DOWNLOAD_URL, saves the\n"
     "results list as the program does and prints it as the 16-column saved table in TSV, or\n"
     "with --json as one JSON document: each device row with its identifier, installed driver,\n"
     "status code and text, offered update and files to repair. A saved list is analysed\n"
     "afresh unless --resume asks to show it. Downloads are checked against trusted.pub beside\n"
     "tndtool, or --trusted FILE. Every question is answered Cancel, and no program update is\n"
     "looked for; an integrity database that cannot be had, or arrives but does not unpack, is\n"
     "done without. Every message the window would show goes to standard error with the answer\n"
     "it got.\n"
     "While standard error is a terminal, one line there follows the work: the step, each\n"
     "download's file with the bytes received of the total, the rate and the time left, and\n"
     "the driver files scanned of all; updated in place at most ten times a second, cleared\n"
     "before each message and at the end. --quiet turns it off; standard output is the same\n"
     "either way.\n"
     "Exit: 0 printed, 2 bad arguments or machine folder, 3 the analysis could not finish\n"
     "(no usable driver database: missing, too small, not signed by a trusted key for its\n"
     "address, an older serial than one taken before, or not unpacking into its table at the\n"
     "declared size; or an unsupported system) or what it found could not be kept\n"
     "(the data folder, the saved results, the integrity database's copy), with the reason on\n"
     "standard error; 4 another run (the window or tndtool) is working on the machine; 5\n"
     "printed and kept, but the driver database is more than 30 days old (its signed date),\n"
     "said on standard error.\n"},
    {"apply", nullptr, RunApply,
     "tndtool apply --machine DIR [--user NAME] [--rows N,...] [--trusted FILE] "
     "[--install-timeout SECONDS] [--json] [--quiet]",
     "Applies the saved results of a machine folder without a window, through the program's\n"
     "own code: \"Apply Updates\" (backups, downloads, installations, file version updates as\n"
     "the options stand), or \"Apply Selected\" of the given result rows (numbers from 1, in the\n"
     "order tndtool analyse prints them). Every question gets the answer that abandons its\n"
     "step (Cancel, Ignore, No), and the password prompt and the save dialog are declined.\n"
     "Each installer started is waited for, up to --install-timeout SECONDS (default 1800),\n"
     "and its exit code goes to the activity log: 0 is \"Installation Completed\", 3010 and 1641\n"
     "\"Restart PC To Take Effect\", any other code or no end in time \"Installation Failed\" (an\n"
     "installer still running then is left running). On a Windows installation nothing is\n"
     "started: its installers are left in RunOnce for the next Windows start. Servers and\n"
     "--trusted as for tndtool analyse. Prints each row it touched with its final status as\n"
     "TSV: row, name, status; or with --json one JSON document, each row with its status code,\n"
     "outcome (ok or failed) and the cause of a failure. Every message the window would show\n"
     "goes to standard error with the answer it got; a failed backup is answered No: no driver\n"
     "is installed over it. On a terminal the progress line of tndtool analyse follows the\n"
     "work, naming the row being worked on and its step (--quiet: none).\n"
     "Exit: 0 every touched row ended well, 1 some did not, 2 bad arguments or machine folder,\n"
     "3 no saved results to apply, or the results could not be saved; 4 another run (the\n"
     "window or tndtool) is working on the machine.\n"},
    {"fingerprint", nullptr, RunFingerprint, "tndtool fingerprint FILE...",
     "Prints the integrity fingerprint of each driver file as the program computes it from\n"
     "the file's first 25 MB: a file= line, then checkable (0 or 1), class_counters (28\n"
     "decimals), class_sum, search_sum, block_count, end_position, class_digits, and the\n"
     "identity_key and content_code of the integrity database (escaped as TSV; empty when\n"
     "the file is not checkable), one key=value per line, a blank line between files.\n"
     "Exit: 0 printed, 2 a file missing, empty or unreadable (printed as not checkable).\n"},
    {"integrity", "build", RunIntegrityBuild,
     "tndtool integrity build --references DIR --out DIR [--variants DIR] [--secret FILE] "
     "[--first N]",
     "Builds the integrity database and its repair files from reference driver files. Every\n"
     "file under --references (in byte order of its path) gets a row of status 2 and the next\n"
     "repair file number from N (default 1); --variants DIR/<reference path>, a file or a\n"
     "folder of files, holds accepted versions of that reference, each a row of status 0.\n"
     "Column 4 names the file. Written under --out as the servers offer them: the database\n"
     "at send/file/676968-6509/vexor.update.bit (download host), each reference packed with\n"
     "bzip2 at ovn_vexor/<next multiple of 1000 above N>/<N>.bin (file mirror); with\n"
     "--secret each file also gets its FILE.minisig, signed for its path below --out.\n"
     "Exit: 0 written, 2 bad arguments, a file that is unreadable, not checkable, larger than\n"
     "25 MB or alike to another reference, a variant of no reference, or a failed write.\n"},
    {"driverfile", "make", RunDriverFileMake,
     "tndtool driverfile make --out FILE --name NAME --version A.B.C.D [--company TEXT] "
     "[--description TEXT] [--seed N] [--size BYTES]",
     "Writes a small 32-bit PE driver file: headers, code and data bytes drawn from the seed\n"
     "(default 1), and a version resource with the fixed file info and the strings\n"
     "CompanyName (default Unknown), FileDescription (default NAME), FileVersion,\n"
     "OriginalFilename (NAME) and ProductVersion. BYTES (default 16384) is rounded up to a\n"
     "multiple of 512. The same arguments give the same bytes; files that differ only in the\n"
     "seed share the integrity identity key and differ in the content code.\n"
     "Exit: 0 written, 2 bad arguments or a failed write.\n"},
    {"offline", "make", RunOfflineMake,
     "tndtool offline make --machine DIR --out DIR [--user NAME]",
     "Makes the Windows-installation form of a machine folder in OUT (new or empty): drive_c\n"
     "copied as it is (links as links, not followed) as the installation's root, and the\n"
     "registry as binary hives in the Windows folder's System32\\config: SYSTEM from HKLM\n"
     "System without the link CurrentControlSet, with a Select key naming the control set it\n"
     "led to unless system.reg has one; SOFTWARE from HKLM Software; NTUSER.DAT from user.reg\n"
     "in the profile folder that user.reg's Volatile Environment USERPROFILE or the\n"
     "ProfileList entry of its SID names, else Documents and Settings\\NAME (NT 5) or\n"
     "Users\\NAME (NT 6 on). SOFTWARE lists that profile in ProfileList when no entry does.\n"
     "Folders already in drive_c keep their letter case (WINDOWS\\system32). Prints the\n"
     "three hive files.\n"
     "Exit: 0 written, 1 OUT is not empty, a link lies on a hive's way, or a copy or write\n"
     "failed (what was written is removed), 2 bad arguments, no machine folder or drive_c, a\n"
     "registry file missing or not parsing, not Windows NT 5 or later, or no profile folder.\n"},
};

bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

void PrintUsage() {
    std::cout << "usage:\n";
    for (const auto& command : kCommands) std::cout << "  " << command.usage << '\n';
    std::cout << "tndtool COMMAND --help describes a command and its exit codes.\n"
                 "tndtool --version prints the version.\n";
}

}  // namespace

int Fail(const std::string& message) {
    std::cerr << "tndtool: " << message << '\n';
    return kExitBadInput;
}

int FlushOutput(int status) {
    std::cout.flush();
    return std::cout ? status : Fail("cannot write the output");
}

int FailUsage(int (*run)(const Arguments&)) {
    for (const auto& command : kCommands) {
        if (command.run == run) return Fail(std::string("usage: ") + command.usage);
    }
    return Fail("bad arguments (tndtool --help lists the commands)");
}

bool TakeValue(const Arguments& args, std::size_t& i, std::string& value) {
    if (i + 1 >= args.size() || !value.empty()) return false;
    value = args[++i];
    return !value.empty();
}

int RunTool(const Arguments& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos)
            return Fail("argument " + std::to_string(i + 1) + " holds a NUL byte");
    }
    if (args.size() == 1 && IsHelp(args[0])) {
        PrintUsage();
        return kExitOk;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "tndtool " << kVersionDotted << '\n';
        return FlushOutput(kExitOk);
    }
    for (const auto& command : kCommands) {
        const std::size_t words = command.name ? 2 : 1;
        if (args.size() >= words && args[0] == command.group &&
            (!command.name || args[1] == command.name)) {
            if (args.size() == words + 1 && IsHelp(args[words])) {
                std::cout << "usage: " << command.usage << "\n\n" << command.help;
                return kExitOk;
            }
            return command.run(
                Arguments(args.begin() + static_cast<std::ptrdiff_t>(words), args.end()));
        }
    }
    std::string given;
    for (std::size_t i = 0; i < args.size() && i < 2; ++i) given += (i ? " " : "") + args[i];
    return Fail(given.empty() ? "no command given (tndtool --help lists them)"
                              : "unknown command '" + given + "' (tndtool --help lists them)");
}

}  // namespace tandrel::tool
