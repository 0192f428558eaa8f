/*
 * Checks the export download delegate with a fake web view, a scripted save panel and real files
 * in a temporary folder. A download passes through decide_destination, which shows the panel,
 * chooses the path to write and records it under the download's key; finishing or failing then
 * settles the files and drops the record. The page learns of each step through a script that
 * dispatches an event, so the tests compare the fake web view's list of scripts. The last test
 * checks the text of those scripts directly.
 */
#include "shell/export_download_delegate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/fake_desktop.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::file_contents;
using testing::FakeDownload;
using testing::FakeWebView;
using testing::SavePanelScript;
using testing::TemporaryDirectory;

// Builds the expected script with the same function the delegate's events are compared against, so
// these tests check which event is sent and with what path. The exact text is pinned by the tests
// that spell it out.
std::string script_for(const char* event, std::optional<std::filesystem::path> path = std::nullopt) {
  ExportEventDetail detail;
  if (path) detail.path = path->string();
  return export_event_script(event, detail);
}

// Replaces any earlier content, and closes the file before returning, so the delegate finds it
// complete.
void write_file(const std::filesystem::path& path, const std::string& content) { std::ofstream(path) << content; }

// One bridge on a fake web view, with real files in a temporary folder.
struct Bridge {
  FakeWebView webview;
  SavePanelScript panels;
  // Built from the two members above, so it has to be declared after them.
  std::unique_ptr<ExportDownloadDelegate> delegate = create_export_download_delegate(webview, testing::fake_save_panels(panels));
  TemporaryDirectory folder;

  // Asks for a destination; returns what the web view was told to write to.
  std::optional<std::filesystem::path> decide(FakeDownload& download, std::optional<std::filesystem::path> answer,
                                              std::optional<std::string> suggested = "transcript.csv") {
    // The answer is queued before the call because the panel is shown during it. An empty answer
    // stands for a dismissed panel.
    panels.answers.push_back(std::move(answer));
    int calls = 0;
    std::optional<std::filesystem::path> destination;
    delegate->decide_destination(download, suggested, [&](const std::optional<std::filesystem::path>& given) {
      ++calls;
      destination = given;
    });
    // The web view needs one reply per question, whatever the answer, and it must come before
    // decide_destination returns, since the callback writes to locals of this function.
    EXPECT_EQ(calls, 1);
    return destination;
  }
};

TEST(ExportDownloadDelegateTest, OnlyCsvResponsesBecomeDownloads) {
  struct Case {
    // No value is a response without a MIME type, as distinct from an empty one; neither becomes a
    // download. The comparison ignores case, so Text/CSV does.
    std::optional<std::string_view> mime;
    NavigationResponsePolicy want;
  };
  const Case cases[] = {
      {"text/csv", NavigationResponsePolicy::download},
      {"Text/CSV", NavigationResponsePolicy::download},
      {"APPLICATION/csv", NavigationResponsePolicy::download},
      {"text/plain", NavigationResponsePolicy::allow},
      {"application/json", NavigationResponsePolicy::allow},
      {"text/html", NavigationResponsePolicy::allow},
      {"", NavigationResponsePolicy::allow},
      {std::nullopt, NavigationResponsePolicy::allow},
  };
  Bridge bridge;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mime.value_or("<none>")));
    EXPECT_EQ(bridge.delegate->decide_policy_for_navigation_response(c.mime), c.want);
  }
  // Choosing a policy must not tell the page anything; events start with the destination.
  EXPECT_TRUE(bridge.webview.scripts.empty());
}

TEST(ExportDownloadDelegateTest, BecomesTheDelegateOfEveryNewDownload) {
  Bridge bridge;
  FakeDownload from_response(1), from_action(2);
  // A download can come from a response or from a navigation action, and both ways have to attach
  // the delegate.
  bridge.delegate->navigation_response_did_become_download(from_response);
  bridge.delegate->navigation_action_did_become_download(from_action);
  EXPECT_EQ(from_response.delegate, bridge.delegate.get());
  EXPECT_EQ(from_action.delegate, bridge.delegate.get());
}

TEST(ExportDownloadDelegateTest, ThePanelProposesTheLastPathComponentEndingInCsv) {
  // Only the part after the last slash is kept, and .csv is added unless the name already ends so
  // in any case: exports/report gives report.csv, transcript.txt gives transcript.txt.csv, and
  // Transcript.CSV stays. A missing or empty name gives the fixed default.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "imessage-analysis.csv"},
      {"", "imessage-analysis.csv"},
      {"exports/report", "report.csv"},
      {"transcript.txt", "transcript.txt.csv"},
      {"Transcript.CSV", "Transcript.CSV"},
      {"a/b/Ann & Bo.csv", "Ann & Bo.csv"},
      {"caf\u00e9.Csv", "caf\u00e9.Csv"},
  };
  Bridge bridge;
  for (const auto& [suggested, proposed] : cases) {
    FakeDownload download(7);
    bridge.decide(download, std::nullopt, suggested);
    ASSERT_FALSE(bridge.panels.shown.empty());
    const auto& shown = bridge.panels.shown.back();
    EXPECT_EQ(shown.proposed_name, proposed) << suggested.value_or("<null>");
    EXPECT_TRUE(shown.can_create_directories);
    EXPECT_EQ(shown.file_types, std::vector<std::string>{"csv"});
    // The dismissed panel left key 7 marked as cancelled. The failure call clears that mark, so
    // the next round can use the same key.
    bridge.delegate->download_did_fail(download);
  }
}

TEST(ExportDownloadDelegateTest, NewFileIsWrittenInPlaceWithoutRename) {
  Bridge bridge;
  const auto chosen = bridge.folder.path() / "out.csv";
  FakeDownload download(11);
  EXPECT_EQ(bridge.decide(download, chosen), chosen);
  // With nothing to replace, both paths in the record are the same and finishing has no rename to
  // do.
  EXPECT_EQ(bridge.delegate->destinations().at(11), (DestinationRecord{chosen, chosen}));
  write_file(chosen, "a,b\r\n");
  bridge.delegate->download_did_finish(download);
  EXPECT_EQ(file_contents(chosen), "a,b\r\n");
  EXPECT_EQ(bridge.webview.scripts,
            (std::vector<std::string>{script_for(EXPORT_STARTED_EVENT, chosen), script_for(EXPORT_FINISHED_EVENT, chosen)}));
  EXPECT_TRUE(bridge.delegate->destinations().empty());
}

TEST(ExportDownloadDelegateTest, ExistingFileIsReplacedOnlyWhenTheDownloadFinishes) {
  Bridge bridge;
  const auto chosen = bridge.folder.path() / "out.csv";
  write_file(chosen, "old");
  FakeDownload download(12);
  const auto destination = bridge.decide(download, chosen);
  ASSERT_TRUE(destination);
  // A sibling named after a random version 4 UUID.
  const std::regex temporary(std::regex_replace(chosen.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             R"(\.[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\.download)");
  // The path's own special characters are escaped first. The digits then add up as 12 + 1 + 3 + 1
  // + 15 = 32, a UUID without hyphens, with the 4 for its version and 8, 9, a or b for its
  // variant. A name beside the chosen file keeps both in one folder, so finishing takes only a
  // rename.
  EXPECT_TRUE(std::regex_match(destination->string(), temporary)) << *destination;
  write_file(*destination, "new");
  EXPECT_EQ(file_contents(chosen), "old");
  bridge.delegate->download_did_finish(download);
  EXPECT_EQ(file_contents(chosen), "new");
  EXPECT_FALSE(std::filesystem::exists(*destination));
  // Both events name the chosen file; the page never sees the temporary path.
  EXPECT_EQ(bridge.webview.scripts,
            (std::vector<std::string>{script_for(EXPORT_STARTED_EVENT, chosen), script_for(EXPORT_FINISHED_EVENT, chosen)}));
}

TEST(ExportDownloadDelegateTest, FailureRemovesTheTemporaryFileAndKeepsTheOldOne) {
  Bridge bridge;
  const auto chosen = bridge.folder.path() / "out.csv";
  write_file(chosen, "old");
  FakeDownload download(13);
  const auto destination = bridge.decide(download, chosen);
  ASSERT_TRUE(destination);
  write_file(*destination, "partial");
  bridge.delegate->download_did_fail(download);
  EXPECT_EQ(file_contents(chosen), "old");
  EXPECT_FALSE(std::filesystem::exists(*destination));
  // The failed event carries no path, unlike the started one.
  EXPECT_EQ(bridge.webview.scripts,
            (std::vector<std::string>{script_for(EXPORT_STARTED_EVENT, chosen), script_for(EXPORT_FAILED_EVENT)}));
  EXPECT_TRUE(bridge.delegate->destinations().empty());
}

TEST(ExportDownloadDelegateTest, FailureWritingInPlaceLeavesWhatWasWritten) {
  Bridge bridge;
  const auto chosen = bridge.folder.path() / "out.csv";
  FakeDownload download(14);
  bridge.decide(download, chosen);
  write_file(chosen, "partial");
  bridge.delegate->download_did_fail(download);
  // There is no temporary file in this case, and the delegate does not delete at the path the user
  // chose, even when the content is incomplete.
  EXPECT_EQ(file_contents(chosen), "partial");
  EXPECT_EQ(bridge.webview.scripts.back(), script_for(EXPORT_FAILED_EVENT));
}

TEST(ExportDownloadDelegateTest, RenameFailureRemovesTheTemporaryFileAndReportsFailure) {
  Bridge bridge;
  // A folder with something in it cannot be replaced by a file.
  const auto chosen = bridge.folder.path() / "taken.csv";
  std::filesystem::create_directories(chosen / "inside");
  FakeDownload download(15);
  const auto destination = bridge.decide(download, chosen);
  ASSERT_TRUE(destination);
  // A folder at the chosen path counts as something to replace, so a temporary name is given.
  // Without that the rename below would never be tried.
  ASSERT_NE(*destination, chosen);
  write_file(*destination, "new");
  bridge.delegate->download_did_finish(download);
  EXPECT_FALSE(std::filesystem::exists(*destination));
  EXPECT_TRUE(std::filesystem::is_directory(chosen / "inside"));
  // The download itself finished, but the page is told of a failure because the file never reached
  // its place.
  EXPECT_EQ(bridge.webview.scripts.back(), script_for(EXPORT_FAILED_EVENT));
  EXPECT_TRUE(bridge.delegate->destinations().empty());
}

TEST(ExportDownloadDelegateTest, DismissedPanelGivesExactlyOneEvent) {
  Bridge bridge;
  FakeDownload download(16);
  EXPECT_EQ(bridge.decide(download, std::nullopt), std::nullopt);
  // The key is remembered so that the failure call that follows a dismissal can be recognized and
  // kept from the page as a second event.
  EXPECT_EQ(bridge.delegate->cancelled_downloads(), std::set<DownloadKey>{16});
  bridge.delegate->download_did_fail(download);
  EXPECT_EQ(bridge.webview.scripts, std::vector<std::string>{script_for(EXPORT_CANCELLED_EVENT)});
  EXPECT_TRUE(bridge.delegate->cancelled_downloads().empty());
  EXPECT_TRUE(bridge.delegate->destinations().empty());
}

TEST(ExportDownloadDelegateTest, FinishWithoutARecordReportsFinishedWithEmptyDetail) {
  Bridge bridge;
  // This download never asked for a destination, so there is no record from which a path could be
  // reported.
  FakeDownload stranger(17);
  bridge.delegate->download_did_finish(stranger);
  EXPECT_EQ(bridge.webview.scripts,
            std::vector<std::string>{
                "window.dispatchEvent(new CustomEvent(\"imessage-export-finished\", { detail: {} }));"});
}

TEST(ExportDownloadDelegateTest, DownloadsInProgressAreTrackedByTheirOwnKeys) {
  Bridge bridge;
  const auto first = bridge.folder.path() / "first.csv";
  const auto second = bridge.folder.path() / "second.csv";
  FakeDownload one(21), two(22);
  bridge.decide(one, first);
  bridge.decide(two, second);
  EXPECT_EQ(bridge.delegate->destinations().size(), 2u);
  // The downloads end in the opposite order to their start, so taking the oldest record instead of
  // the one under key 22 would mix up the two files.
  bridge.delegate->download_did_fail(two);
  bridge.delegate->download_did_finish(one);
  EXPECT_EQ(bridge.webview.scripts,
            (std::vector<std::string>{script_for(EXPORT_STARTED_EVENT, first), script_for(EXPORT_STARTED_EVENT, second),
                                      script_for(EXPORT_FAILED_EVENT), script_for(EXPORT_FINISHED_EVENT, first)}));
  EXPECT_TRUE(bridge.delegate->destinations().empty());
}

TEST(ExportDownloadDelegateTest, PathsReachThePageIntactThroughTheEscapes) {
  Bridge bridge;
  std::filesystem::create_directories(bridge.folder.path() / "Fran\u00e7ois");
  // Combines what the escaping must handle: quotes, a backslash, accented and Chinese letters, and
  // a character beyond U+FFFF.
  const auto chosen = bridge.folder.path() / "Fran\u00e7ois" / "Ann \"Q\" \\ \u00c5sa \u4f60\u597d \U0001F600.csv";
  FakeDownload download(23);
  bridge.decide(download, chosen);
  const std::string& script = bridge.webview.scripts.at(0);
  const std::string prefix = "window.dispatchEvent(new CustomEvent(\"imessage-export-started\", { detail: ";
  const std::string suffix = " }));";
  ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script;
  // The loop variable is unsigned because a plain char may be signed; bytes from 0x80 up would
  // then be negative and pass the check.
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
  // U+1F600 does not fit in four hex digits and becomes a surrogate pair: less 0x10000 it is
  // 0xF600, whose upper ten bits give d83d and lower ten de00.
  EXPECT_NE(script.find("\\u00c5sa \\u4f60\\u597d \\ud83d\\ude00.csv"), std::string::npos) << script;
  // Cutting off the prefix and suffix leaves just the JSON object; parsing it shows that the
  // escapes turn back into the same path.
  const auto detail = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
  EXPECT_EQ(detail.at("path").get<std::string>(), chosen.string());
}

TEST(ExportEventScriptTest, AsciiJsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /path", "\"plain /path\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"\u00e9\u2028", "\"\\u00e9\\u2028\""},
      {"\U0001F469\u200D\U0001F4BB", "\"\\ud83d\\udc69\\u200d\\ud83d\\udcbb\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"", "\"\""},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(ascii_json_string(input), want) << input;
  // Without a path the detail is an empty object, not one holding a null.
  EXPECT_EQ(export_event_script(EXPORT_CANCELLED_EVENT),
            "window.dispatchEvent(new CustomEvent(\"imessage-export-cancelled\", { detail: {} }));");
  EXPECT_EQ(export_event_script(EXPORT_STARTED_EVENT, {"/a.csv"}),
            "window.dispatchEvent(new CustomEvent(\"imessage-export-started\", { detail: {\"path\": \"/a.csv\"} }));");
}

}  // namespace
}  // namespace threadmere
