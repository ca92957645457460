// tndtool inventory and analyse as processes, on a copy of a sample machine against a real HTTP
// server on loopback; and every command's help.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/run_lock.h"
#include "engine/string_table.h"
#include "engine/system_info.h"
#include "forms/run_state.h"
#include "forms/saved_results.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "tests/app/signed_content.h"
#include "tests/app/static_http_server.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_in_use.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

using test::Tool;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::size_t Cells(const std::string& line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

// A value of the JSON document in `file` as Python's json writes it; `expression` reads the
// document as `d`.
std::string JsonValue(const fs::path& file, const std::string& expression) {
    const auto result = test::RunCommand({TANDREL_PYTHON, "-c",
                                          "import json, sys\n"
                                          "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                          "print(json.dumps(eval(sys.argv[2])))",
                                          file.string(), expression});
    EXPECT_EQ(result.exitCode, 0) << expression << ": " << result.err;
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
}

TEST(TndtoolInventory, PrintsTheDetectedDevicesOfTheMachine) {
    test::TempDir temp;
    const fs::path machine = test::CopySampleMachine("xp-sp2-x86", temp / "machine");
    const auto result = Tool({"inventory", "--machine", machine.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_GT(lines.size(), 20u);
    for (const auto& line : lines) EXPECT_EQ(Cells(line), 14u) << line;
    EXPECT_NE(result.out.find("Nordvik NV-6600 GT\t"), std::string::npos);
    EXPECT_NE(result.out.find("\tpci\\\\ven_8086&dev_24d2\t"), std::string::npos);

    const auto missing = Tool({"inventory", "--machine", (temp / "none").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("no machine folder"), std::string::npos) << missing.err;
}

class TndtoolAnalyse : public testing::Test {
protected:
    void SetUp() override { Publish(server.Url()); }

    // The content of the servers, the update's package offered at `url`.
    void Publish(const std::string& url) {
        machine = test::CopySampleMachine("xp-sp2-x86", temp / "machine");
        signer.WriteTrustedKeys(temp / "trusted.pub");
        const auto inventory = Tool({"inventory", "--machine", machine.string()});
        ASSERT_EQ(inventory.exitCode, 0);
        // A newer driver for the graphics adapter, among rows enough to pass the size limit.
        OfferPackageAt(url, "nv.zip", "package");
        StringTable integrity(5);
        integrity.SetCell(0, 0, "row");
        signer.Publish(temp / "www", "/send/file/676968-6509/vexor.update.bit",
                       test::PackedTable(integrity));
    }

    // `command` on the machine with the trusted keys, and the options `more`.
    test::CommandResult OnMachine(const std::string& command, std::vector<std::string> more) {
        std::vector<std::string> args = {command, "--machine", machine.string(), "--trusted",
                                         (temp / "trusted.pub").string()};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(args);
    }
    test::CommandResult Analyse(std::vector<std::string> more = {}) {
        return OnMachine("analyse", std::move(more));
    }
    std::size_t Requests() const { return test::RequestLines(temp / "requests").size(); }
    test::CommandResult Apply(std::vector<std::string> more = {}) {
        return OnMachine("apply", std::move(more));
    }
    // What a command printed, kept as a file.
    fs::path Kept(const test::CommandResult& result, const std::string& name) {
        test::WriteWholeFile(temp / name, result.out);
        return temp / name;
    }
    // The driver database offers the graphics adapter `package` at `name` on the server, dated
    // `date` (month first).
    void OfferPackage(const std::string& name, const std::string& package,
                      const std::string& date = "1-1-2030") {
        OfferPackageAt(server.Url(), name, package, date);
    }
    // The same on the server at `base`.
    void OfferPackageAt(const std::string& base, const std::string& name,
                        const std::string& package, const std::string& date = "1-1-2030") {
        signer.PublishDatabase(
            temp / "www", "/send/file/307353-1YG8/tandrel.db.bit",
            test::PackedDriverDatabase(
                {{"pci\\ven_10de&dev_0141", base + "/" + name, date, test::Sha256Of(package)}}),
            release);
        test::WriteWholeFile(temp / "www" / name, package);
    }
    std::string ActivityLog() {
        RunState probe;
        probe.machine = &test::UseMachine(machine);
        InitEnvironment(probe);
        const fs::path data =
            *platform::HostPath(test::MachineInUse(), probe.KnownFolders[kDataFolder]);
        return test::ReadWholeFile(data / "tndotnet.log");
    }

    test::TempDir temp;
    fs::path machine;
    test::Signer signer;
    // What the driver database's signature declares of its release.
    test::Release release;
    test::StaticHttpServer server{temp / "www", temp / "requests"};
    test::ScopedServerUrls urls{server.Url()};
};

TEST_F(TndtoolAnalyse, PrintsTheSavedResultsAndResumesThemWithoutARequest) {
    const auto result = Analyse();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(Cells(line), 16u) << line;
    EXPECT_EQ(lines[0].find("2\tNordvik NV-6600 GT\t"), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\tDriver Update Available\t"), std::string::npos);
    EXPECT_NE(lines[0].find("\t" + server.Url() + "/nv.zip\t"), std::string::npos);

    const std::size_t requests = Requests();
    const auto resumed = Analyse({"--resume"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, result.out);
    EXPECT_EQ(Requests(), requests);

    const auto json = Analyse({"--resume", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The same rows, one object each.
    EXPECT_EQ(JsonValue(Kept(json, "resumed.json"),
                        "[d['command'], len(d['devices']), d['devices'][0]['row'], "
                        "d['devices'][0]['name']]"),
              "[\"analyse\", " + std::to_string(lines.size()) + ", 1, \"Nordvik NV-6600 GT\"]");

    // Without --resume the saved list is analysed afresh.
    EXPECT_EQ(Analyse().out, result.out);
    EXPECT_GT(Requests(), requests);
}

// A Windows installation made from the machine analyses as the machine does, and what the run
// writes into its registry goes into the binary hive through hivex, the original kept beside it.
TEST_F(TndtoolAnalyse, AnInstallationAnalysesAsItsWinePrefixAndKeepsItsHive) {
    const fs::path installation = temp / "installation";
    ASSERT_EQ(
        Tool({"offline", "make", "--machine", machine.string(), "--out", installation.string()})
            .exitCode,
        0);
    const auto wine = Analyse();
    ASSERT_EQ(wine.exitCode, 0) << wine.err;
    const auto offline = Tool({"analyse", "--machine", installation.string(), "--trusted",
                               (temp / "trusted.pub").string()});
    ASSERT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_EQ(offline.out, wine.out);

    const fs::path software = installation / "WINDOWS/system32/config/SOFTWARE";
    EXPECT_TRUE(fs::exists(software.string() + ".tandrel.bak"));
    const auto key = Tool({"reg", "walk", "--machine", installation.string(), "HKLM",
                           "Software\\OrvaneEngine\\Tandrel"});
    EXPECT_NE(key.out.find("VersionNumber"), std::string::npos) << key.out << key.err;

    // The same for a 64-bit Vista machine, against the same servers.
    const fs::path vista = test::CopySampleMachine("vista-x64", temp / "vista");
    ASSERT_EQ(Tool({"offline", "make", "--machine", vista.string(), "--out",
                    (temp / "vista-installation").string()})
                  .exitCode,
              0);
    const auto vistaWine = Tool(
        {"analyse", "--machine", vista.string(), "--trusted", (temp / "trusted.pub").string()});
    const auto vistaOffline = Tool({"analyse", "--machine", (temp / "vista-installation").string(),
                                    "--trusted", (temp / "trusted.pub").string()});
    ASSERT_EQ(vistaWine.exitCode, 0) << vistaWine.err;
    ASSERT_EQ(vistaOffline.exitCode, 0) << vistaOffline.err;
    EXPECT_FALSE(vistaWine.out.empty());
    EXPECT_EQ(vistaOffline.out, vistaWine.out);
}

TEST_F(TndtoolAnalyse, WithoutAUsableDriverDatabaseItExitsThreeWithTheReason) {
    test::Signer stranger;
    stranger.WriteTrustedKeys(temp / "stranger.pub");
    const auto untrusted = Tool(
        {"analyse", "--machine", machine.string(), "--trusted", (temp / "stranger.pub").string()});
    EXPECT_EQ(untrusted.exitCode, 3);
    EXPECT_NE(untrusted.err.find("not signed by a trusted key"), std::string::npos)
        << untrusted.err;
    EXPECT_TRUE(untrusted.out.empty());

    test::RefusedPort down;
    test::ScopedEnv primary("TANDREL_DOWNLOAD_URL", down.Url());
    test::ScopedEnv second("TANDREL_MIRROR_URL", down.Url());
    const auto unreachable = Analyse();
    EXPECT_EQ(unreachable.exitCode, 3);
    EXPECT_NE(unreachable.err.find("could not be fetched from " + down.Url()), std::string::npos)
        << unreachable.err;
    // With the transfer's own cause, not only the address.
    EXPECT_NE(unreachable.err.find("connection refused by 127.0.0.1:"), std::string::npos)
        << unreachable.err;
}

// A database signed more than 30 days ago is used; the run says so and exits 5.
TEST_F(TndtoolAnalyse, AnOldDriverDatabaseIsUsedAndExitsFive) {
    release.date = "2000-01-01";
    OfferPackage("nv.zip", "package");
    const auto result = Analyse();
    EXPECT_EQ(result.exitCode, 5) << result.err;
    EXPECT_NE(result.out.find("\tDriver Update Available\t"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("tndtool: The driver database is "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(dated 2000-01-01)"), std::string::npos) << result.err;
}

// A driver database signed as any other file, without its release, is refused and says how to
// sign it.
TEST_F(TndtoolAnalyse, ADatabaseSignedWithoutItsReleaseIsRefused) {
    const fs::path file = temp / "www" / "send/file/307353-1YG8/tandrel.db.bit";
    test::WriteWholeFile(
        file.string() + ".minisig",
        signer.SignatureOf(test::ReadWholeFile(file), "/send/file/307353-1YG8/tandrel.db.bit"));
    const auto result = Analyse();
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("the driver database's signature carries no serial: sign it with "
                              "tndtool sign --database"),
              std::string::npos)
        << result.err;
}

TEST_F(TndtoolAnalyse, ApplyWorksOnTheSavedResultsOfTheGivenRows) {
    const auto nothing = Tool({"apply", "--machine", machine.string()});
    EXPECT_EQ(nothing.exitCode, 3);
    EXPECT_NE(nothing.err.find("no saved results"), std::string::npos) << nothing.err;

    ASSERT_EQ(Analyse().exitCode, 0);
    const auto bad = Tool({"apply", "--machine", machine.string(), "--rows", "0,x"});
    EXPECT_EQ(bad.exitCode, 2);
    const auto applied = Tool({"apply", "--machine", machine.string(), "--trusted",
                               (temp / "trusted.pub").string(), "--rows", "1"});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    // The graphics adapter's row: backed up, then downloaded to wait for its installation.
    EXPECT_EQ(applied.out, "1\tNordvik NV-6600 GT\tWaiting For Installation...\n");

    const auto json = Tool({"apply", "--machine", machine.string(), "--rows", "1", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, "{\n  \"schema\": 1,\n  \"command\": \"apply\",\n  \"rows\": []\n}\n");

    for (const char* timeout : {"0", "x", "-5", ""}) {
        test::ExpectRefused(
            Tool({"apply", "--machine", machine.string(), "--install-timeout", timeout}), timeout);
    }
}

// Each --json document is what the schema file says, with typed values a script can use.
TEST_F(TndtoolAnalyse, JsonDocumentsFollowTheSchema) {
    // A date whose day and month differ: the results list shows it day first.
    OfferPackage("nv.zip", "package", "3-5-2030");
    const auto inventory = Tool({"inventory", "--machine", machine.string(), "--json"});
    ASSERT_EQ(inventory.exitCode, 0) << inventory.err;
    const auto analysed = Analyse({"--json"});
    ASSERT_EQ(analysed.exitCode, 0) << analysed.err;
    // The graphics adapter's package downloaded; then "Apply Updates" finds it is no zip.
    const auto downloaded = Apply({"--rows", "1", "--json"});
    EXPECT_EQ(downloaded.exitCode, 0) << downloaded.err;
    const auto applied = Apply({"--json"});
    EXPECT_EQ(applied.exitCode, 1) << applied.err;

    const std::vector<fs::path> documents = {
        Kept(inventory, "inventory.json"), Kept(analysed, "analyse.json"),
        Kept(downloaded, "downloaded.json"), Kept(applied, "applied.json")};
    std::vector<std::string> check = {
        TANDREL_PYTHON, TANDREL_SOURCE_DIR "/tests/tools/check_json_output.py",
        TANDREL_SOURCE_DIR "/tools/tndtool/tndtool-output.schema.json"};
    for (const fs::path& document : documents) check.push_back(document.string());
    const auto valid = test::RunCommand(check);
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, "");

    const fs::path& analyse = documents[1];
    EXPECT_EQ(JsonValue(analyse, "d['devices'][0]['name']"), "\"Nordvik NV-6600 GT\"");
    EXPECT_EQ(JsonValue(analyse, "d['devices'][0]['status']"),
              R"({"code": "update-available", "text": "Driver Update Available"})");
    EXPECT_EQ(JsonValue(analyse, "d['devices'][0]['update']"),
              R"({"date": "2030-03-05", "location": ")" + server.Url() +
                  R"(/nv.zip", "sha256": ")" + test::Sha256Of("package") + "\"}");
    EXPECT_EQ(
        JsonValue(analyse, "d['devices'][0]['hardwareId'].startswith('pci\\\\ven_10de&dev_0141')"),
        "true");
    // The installed driver as the registry has it, not the offer that the list shows.
    const std::string driver = JsonValue(
        documents[0],
        "[[x['driver']['version'], x['driver']['date']] for x in d['devices'] if x['name'] == "
        "'Nordvik NV-6600 GT'][:1]");
    EXPECT_EQ(driver.find("[[\"6."), 0u) << driver;
    EXPECT_EQ(JsonValue(analyse,
                        "[[d['devices'][0]['driver']['version'], "
                        "d['devices'][0]['driver']['date']]]"),
              driver);
    // The database offers nothing else.
    EXPECT_EQ(JsonValue(analyse, "[x['name'] for x in d['devices'][1:] if x['update']]"), "[]");

    EXPECT_EQ(
        JsonValue(documents[2], "d['rows']"),
        R"([{"row": 1, "name": "Nordvik NV-6600 GT", "status": {"code": "waiting-for-installation", "text": "Waiting For Installation..."}, "outcome": "ok", "cause": null}])");
    EXPECT_EQ(
        JsonValue(
            documents[3],
            "[[r['status']['code'], r['cause']] for r in d['rows'] if r['outcome'] == 'failed']"),
        R"x([["manual-installation-required", "the package did not unpack completely )x"
        R"x((84-Unrecognized archive format)"]])x");
}

// Without a window apply waits for each installer it starts, and its exit code (or no end in
// time) decides the row.
TEST_F(TndtoolAnalyse, ApplyWaitsForTheInstallerAndReportsHowItEnded) {
    // One package for every case; what it does it reads from files the case writes.
    const fs::path control = temp / "installer";
    fs::create_directories(control);
    const std::string installer = "#!/bin/sh\nsleep \"$(cat '" + (control / "sleep").string() +
                                  "')\"\nexit \"$(cat '" + (control / "code").string() + "')\"\n";
    OfferPackage("nv.exe", installer);
    struct Case {
        const char* code;
        const char* sleep;
        const char* timeout;
        const char* status;
        const char* cause;  // null: none
        int exitCode;
        const char* logged;
    } cases[] = {
        {"0", "0", "30", "Installation Completed", nullptr, 0, " ended with exit code 0\r\n"},
        {"3010", "0", "30", "Restart PC To Take Effect", nullptr, 0,
         " ended with exit code 194 (3010): a restart completes it\r\n"},
        {"1641", "0", "30", "Restart PC To Take Effect", nullptr, 0,
         " ended with exit code 105 (1641): a restart completes it\r\n"},
        {"5", "0", "30", "Installation Failed", " ended with exit code 5", 1,
         " ended with exit code 5\r\n"},
        {"0", "3", "1", "Installation Failed", " did not end within 1 s; it is left running", 1,
         " did not end within 1 s; it is left running\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " after " + c.sleep + " s");
        test::WriteWholeFile(control / "code", c.code);
        test::WriteWholeFile(control / "sleep", c.sleep);
        ASSERT_EQ(Analyse().exitCode, 0);
        const auto applied = Apply({"--install-timeout", c.timeout, "--json"});
        EXPECT_EQ(applied.exitCode, c.exitCode) << applied.out << applied.err;
        const fs::path document = Kept(applied, "applied.json");
        EXPECT_EQ(JsonValue(document, "[r['status']['text'] for r in d['rows'] if r['row'] == 1]"),
                  std::string("[\"") + c.status + "\"]");
        const std::string cause =
            JsonValue(document, "[r['cause'] for r in d['rows'] if r['row'] == 1][0]");
        if (c.cause) {
            EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
        } else {
            EXPECT_EQ(cause, "null");
        }
        const std::string log = ActivityLog();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// What the run could not keep fails it: the list it prints would not be there for apply.
TEST_F(TndtoolAnalyse, WhatCannotBeKeptExitsThree) {
    RunState probe;
    probe.machine = &test::UseMachine(machine);
    InitEnvironment(probe);
    const fs::path saved = *platform::HostPath(test::MachineInUse(), SavedResultsPath(probe));
    const fs::path data =
        *platform::HostPath(test::MachineInUse(), probe.KnownFolders[kDataFolder]);
    // A folder where the saved results file belongs.
    fs::create_directories(saved / "in the way");
    const auto unsaved = Analyse();
    EXPECT_EQ(unsaved.exitCode, 3) << unsaved.err;
    EXPECT_NE(unsaved.err.find("tndtool: the results could not be saved: "), std::string::npos)
        << unsaved.err;
    EXPECT_FALSE(unsaved.out.empty());
    fs::remove_all(saved);

    // A folder where the integrity database's copy belongs.
    fs::remove(data / "orvanedb.cfg");
    fs::create_directories(data / "orvanedb.cfg" / "in the way");
    const auto uncopied = Analyse();
    EXPECT_EQ(uncopied.exitCode, 3) << uncopied.err;
    EXPECT_NE(uncopied.err.find("tndtool: the integrity database could not be kept: "),
              std::string::npos)
        << uncopied.err;
    fs::remove_all(data / "orvanedb.cfg");

    // A folder where the driver database's copy belongs: a later apply would have none.
    fs::remove(data / "orvanedrv.cfg");
    fs::create_directories(data / "orvanedrv.cfg" / "in the way");
    const auto unkept = Analyse();
    EXPECT_EQ(unkept.exitCode, 3) << unkept.err;
    EXPECT_NE(unkept.err.find("tndtool: the driver database could not be kept: "),
              std::string::npos)
        << unkept.err;

    // A file where the data folder belongs: no lock can be taken there, so nothing runs.
    fs::remove_all(data);
    test::WriteWholeFile(data, "a file in the way");
    const auto noFolder = Analyse();
    EXPECT_EQ(noFolder.exitCode, 4) << noFolder.err;
    EXPECT_NE(noFolder.err.find("the lock cannot be taken: "), std::string::npos) << noFolder.err;
    EXPECT_NE(noFolder.err.find("Not a directory"), std::string::npos) << noFolder.err;
}

// The analysis itself worked, so it succeeds, but it names what it could not read.
TEST_F(TndtoolAnalyse, NamesTheFilesItCouldNotRead) {
    const fs::path inf = machine / "drive_c/WINDOWS/inf/usbport.inf";
    fs::remove(inf);
    ASSERT_EQ(::mkfifo(inf.c_str(), 0644), 0);
    const auto result = Analyse();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("tndtool: could not read C:\\WINDOWS\\inf\\usbport.inf: "
                              "C:\\WINDOWS\\inf\\usbport.inf is a FIFO, not a file\n"),
              std::string::npos)
        << result.err;
}

// One run per machine: while another holds it, analyse and apply change nothing and exit 4.
TEST_F(TndtoolAnalyse, AnotherRunOnTheMachineExitsFour) {
    ASSERT_EQ(Analyse().exitCode, 0);
    RunState probe;
    probe.machine = &test::UseMachine(machine);
    InitEnvironment(probe);
    const fs::path saved = *platform::HostPath(test::MachineInUse(), SavedResultsPath(probe));
    const std::string savedBefore = test::ReadWholeFile(saved);
    const std::size_t requests = Requests();
    RunLock held;
    ASSERT_TRUE(held.Take(test::MachineInUse(),
                          probe.KnownFolders[kDataFolder] + "Tandrel\\" + kRunLockName));

    const auto analysed = Analyse();
    EXPECT_EQ(analysed.exitCode, 4) << analysed.err;
    EXPECT_NE(analysed.err.find("already working on this computer"), std::string::npos)
        << analysed.err;
    const auto applied = Tool({"apply", "--machine", machine.string()});
    EXPECT_EQ(applied.exitCode, 4) << applied.err;
    EXPECT_EQ(Requests(), requests);
    EXPECT_EQ(test::ReadWholeFile(saved), savedBefore);

    held.Release();
    EXPECT_EQ(Analyse().exitCode, 0);
}

// A lock that cannot be taken (a link, a folder or a FIFO planted where it belongs, a folder
// that cannot be written) stops analyse and apply as another run does, with its cause: nothing
// fetched, saved or started, and nothing waits on the FIFO.
TEST_F(TndtoolAnalyse, ALockThatCannotBeTakenExitsFourWithItsCause) {
    RunState probe;
    probe.machine = &test::UseMachine(machine);
    InitEnvironment(probe);
    const fs::path data =
        *platform::HostPath(test::MachineInUse(), probe.KnownFolders[kDataFolder]);
    const fs::path lock = data / "Tandrel" / kRunLockName;
    const fs::path saved = *platform::HostPath(test::MachineInUse(), SavedResultsPath(probe));
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* cause;
    };
    const Case cases[] = {
        {"link", [&] { fs::create_symlink(temp / "elsewhere.lock", lock); },
         "is a link, not a file"},
        {"folder", [&] { fs::create_directories(lock); }, "is a folder, not a file"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "is a FIFO, not a file"},
        {"read-only folder",
         [&] { fs::permissions(data / "Tandrel", fs::perms::owner_read | fs::perms::owner_exec); },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        fs::remove_all(data);
        fs::create_directories(data / "Tandrel");
        c.plant();
        if (std::string(c.name) == "read-only folder" && ::geteuid() == 0) {
            fs::permissions(data / "Tandrel", fs::perms::owner_all);
            continue;  // root writes a read-only folder all the same
        }
        const std::size_t requests = Requests();
        for (const char* command : {"analyse", "apply"}) {
            const auto run =
                test::RunCommand({"timeout", "-k", "5", "120", TANDREL_TOOL, command, "--machine",
                                  machine.string(), "--trusted", (temp / "trusted.pub").string()});
            EXPECT_EQ(run.exitCode, 4) << c.name << " " << command << ": " << run.err;
            EXPECT_NE(run.err.find(c.cause), std::string::npos)
                << c.name << " " << command << ": " << run.err;
            EXPECT_EQ(run.out, "") << c.name;
        }
        EXPECT_EQ(Requests(), requests) << c.name;
        EXPECT_FALSE(fs::exists(saved)) << c.name;
        EXPECT_FALSE(fs::exists(data / "tndotnet.log")) << c.name;
        EXPECT_FALSE(fs::exists(temp / "elsewhere.lock")) << c.name;
        fs::permissions(data / "Tandrel", fs::perms::owner_all);
    }
}

// The data folder a link to a folder outside the machine: the run writes nothing there (no
// database, results, log or package) and starts nothing from there.
TEST_F(TndtoolAnalyse, ADataFolderLinkedOutOfTheMachineReceivesNothing) {
    RunState probe;
    probe.machine = &test::UseMachine(machine);
    InitEnvironment(probe);
    const fs::path data =
        *platform::HostPath(test::MachineInUse(), probe.KnownFolders[kDataFolder]);
    const fs::path outside = temp / "outside";
    fs::create_directories(outside / "Tandrel" / "Data");
    fs::remove_all(data);
    fs::create_directory_symlink(outside, data);
    const auto analysed = Analyse();
    EXPECT_NE(analysed.exitCode, 0) << analysed.err;
    const auto applied = Apply();
    EXPECT_NE(applied.exitCode, 0) << applied.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(outside))
        if (!entry.is_directory()) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << written.front();
}

// The registry's Windows folder on Z: (the host's root on a Wine prefix) is refused with its
// cause, on standard error; nothing there is read, written or walked.
TEST_F(TndtoolAnalyse, AWindowsFolderOnTheHostRootIsRefused) {
    const fs::path somewhere = temp / "somewhere";
    test::WriteWholeFile(somewhere / "inf/oem3.inf", "[Files]\r\nhost.sys\r\n");
    test::WriteWholeFile(somewhere / "system32/drivers/host.sys", "the host's");
    std::string z = "Z:";
    for (const auto& part : somewhere.relative_path()) z += "\\\\" + part.string();
    std::string reg = test::ReadWholeFile(machine / "system.reg");
    const std::string old = "\"SystemRoot\"=\"C:\\\\WINDOWS\"";
    ASSERT_NE(reg.find(old), std::string::npos);
    reg.replace(reg.find(old), old.size(), "\"SystemRoot\"=\"" + z + "\"");
    test::WriteWholeFile(machine / "system.reg", reg);
    const auto before = fs::last_write_time(somewhere / "inf/oem3.inf");
    const auto analysed = Analyse();
    EXPECT_NE(analysed.err.find("that the registry names is refused"), std::string::npos)
        << analysed.err;
    EXPECT_NE(analysed.err.find("is not on drive C: of the machine"), std::string::npos)
        << analysed.err;
    EXPECT_EQ(analysed.out.find("host.sys"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(somewhere / "inf/oem3.inf"), before);
    EXPECT_EQ(test::ReadWholeFile(somewhere / "system32/drivers/host.sys"), "the host's");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(somewhere),
                            fs::recursive_directory_iterator()),
              5);
    // %SystemDrive% follows SystemRoot, so the data folder is on Z: too: no lock, no run.
    EXPECT_EQ(analysed.exitCode, 4) << analysed.err;
    EXPECT_NE(analysed.err.find("the lock "), std::string::npos) << analysed.err;
}

TEST(TndtoolHelp, EveryCommandDescribesItselfAndItsExitCodes) {
    const auto overview = Tool({"--help"});
    ASSERT_EQ(overview.exitCode, 0);
    int commands = 0;
    for (const auto& line : Lines(overview.out)) {
        if (line.rfind("  tndtool ", 0) != 0) continue;
        ++commands;
        std::vector<std::string> words;
        std::size_t start = 10;
        for (int n = 0; n < 2; ++n) {
            const std::size_t end = line.find(' ', start);
            const std::string word = line.substr(start, end - start);
            if (word.empty() || word[0] == '-' || word[0] == '[' ||
                std::isupper(static_cast<unsigned char>(word[0])))
                break;
            words.push_back(word);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        words.push_back("--help");
        const auto help = Tool(words);
        EXPECT_EQ(help.exitCode, 0) << line;
        EXPECT_EQ(help.out.find("usage: " + line.substr(2)), 0u) << help.out;
        EXPECT_NE(help.out.find("\nExit: 0 "), std::string::npos) << help.out;
    }
    // At least the commands known here are listed; each listed one describes itself.
    EXPECT_GE(commands, 11);
}

// The same servers answering every request 300 ms late, as across a slow link: a download lasts
// long enough for the progress line to show it.
class TndtoolAnalyseSlowly : public TndtoolAnalyse {
protected:
    void SetUp() override { Publish(late.Url()); }

    std::vector<std::string> Command(std::vector<std::string> args) const {
        args.insert(args.begin(), TANDREL_TOOL);
        args.insert(args.end(),
                    {"--machine", machine.string(), "--trusted", (temp / "trusted.pub").string()});
        return args;
    }

    test::StaticHttpServer late{temp / "www", {}, 300};
    test::ScopedServerUrls lateUrls{late.Url()};
};

// What a terminal received as the progress lines drawn in turn: the text after each carriage
// return, without the clear to the end of the line.
std::vector<std::string> DrawnLines(const std::string& terminal) {
    std::vector<std::string> lines;
    for (std::size_t at = terminal.find('\r'); at != std::string::npos;) {
        const std::size_t next = terminal.find('\r', at + 1);
        std::string line =
            terminal.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
        lines.push_back(line);
        at = next;
    }
    return lines;
}

TEST_F(TndtoolAnalyseSlowly, ShowsProgressOnATerminalOnlyAndClearsIt) {
    constexpr int kColumns = 60;
    const std::string clear = "\r\x1b[K";
    const auto piped = test::RunCommand(Command({"analyse"}));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");

    const auto terminal = test::RunInTerminal(Command({"analyse"}), kColumns);
    ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
    EXPECT_EQ(terminal.out, piped.out);
    const std::vector<std::string> lines = DrawnLines(terminal.err);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Logging into") && line.find("  tandrel.db.bit") != line.npos;
    })) << terminal.err;
    // Within the width, one column spare; nothing but drawn lines, and the last one erased.
    EXPECT_EQ(terminal.err.find('\n'), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.err.front(), '\r');
    for (const std::string& line : lines) EXPECT_LT(line.size(), kColumns) << line;
    EXPECT_TRUE(terminal.err.ends_with(clear)) << terminal.err;
    EXPECT_EQ(lines.back(), "");

    const auto quiet = test::RunInTerminal(Command({"analyse", "--quiet"}), kColumns);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, piped.out);

    // Apply names the row being worked on and the package on its way.
    const auto applied = test::RunInTerminal(Command({"apply", "--rows", "1"}), kColumns);
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(applied.out, "1\tNordvik NV-6600 GT\tWaiting For Installation...\n");
    const std::vector<std::string> applying = DrawnLines(applied.err);
    EXPECT_TRUE(std::any_of(applying.begin(), applying.end(), [](const std::string& line) {
        return line.starts_with("Row 1, Nordvik NV-6600 GT: Downloa") && line.ends_with("  nv.zip");
    })) << applied.err;
    EXPECT_TRUE(applied.err.ends_with(clear)) << applied.err;
}

}  // namespace
}  // namespace tandrel
