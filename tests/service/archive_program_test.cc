// The real program on archives named on its command line: what it refuses,
// what it serves, and that nothing inside the archive moves.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>

#include "contracts/json_text.h"
#include "service/command_line.h"
#include "store/archive_location.h"
#include "support/demo_archive.h"
#include "support/messages_fixture.h"
#include "support/program_under_test.h"

namespace threadmere {
namespace {

using testing::MessagesFixture;
using testing::ProgramWorld;
using testing::ProgramUnderTest;
using testing::TemporaryDirectory;

// The hint that closes several of the refusals below, kept once so that those lines stay in step.
constexpr std::string_view WHAT_TO_NAME =
    "name a chat.db or sms.db file, a copied Messages folder, or an iPhone or iPad backup folder";

// A HOME and a temporary folder of the program's own, both empty.
struct World {
  // Both folders belong to this object, so it has to outlive any program started with the paths
  // that world() hands out.
  TemporaryDirectory home, temporary;
  ProgramWorld world() const { return {home.path(), temporary.path()}; }
  // The log is written in the HOME the program was given, so its absence shows that a run was
  // refused before it got as far as logging.
  bool log_written() const { return std::filesystem::exists(home.path() / "corvalune_app.log"); }
  // Gives an empty string when there is no log, since a stream that failed to open yields no
  // characters.
  std::string log_text() const {
    std::ifstream file(home.path() / "corvalune_app.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
};

std::string sha256_of(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named bytes.
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    // High half first, so the byte 0xA7 becomes a7.
    hex += DIGITS[digest[index] >> 4];
    hex += DIGITS[digest[index] & 0xF];
  }
  return hex;
}

// Every entry under root, root included: its kind, size, modification time
// to the nanosecond and, for a file, the SHA-256 of its contents.
std::map<std::string, std::string> fingerprint(const std::filesystem::path& root) {
  // Keyed by the path relative to root, so comparing two maps also reveals entries that were
  // added, removed or renamed.
  std::map<std::string, std::string> entries;
  auto add = [&](const std::filesystem::path& path) {
    // Does not follow a symbolic link, so a link is recorded as other and never as the file or
    // folder it points to.
    const auto status = std::filesystem::symlink_status(path);
    const bool file = std::filesystem::is_regular_file(status);
    std::string line = file ? "file " : std::filesystem::is_directory(status) ? "folder " : "other ";
    line += std::to_string(file ? std::filesystem::file_size(path) : 0) + " ";
    line += std::to_string(std::filesystem::last_write_time(path).time_since_epoch().count());
    if (file) line += " " + sha256_of(path);
    entries[std::filesystem::relative(path, root).string()] = line;
  };
  // The root's own time matters: creating a file in it and deleting it again leaves the same
  // entries but a newer folder time.
  add(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) add(entry.path());
  return entries;
}

// Builds one specimen of each kind of unusable archive, then runs the program on every one and
// compares its single line of complaint in full.
TEST(ArchiveProgramTest, RefusesWhatItCannotOpenWithOneLineAndStatusTwo) {
  TemporaryDirectory place;
  const std::filesystem::path root = place.path();
  std::filesystem::create_directory(root / "empty");
  std::ofstream(root / "notes.txt") << "not a database";
  {
    // Scoped so that the connection is gone before the program looks at the file.
    Connection db = testing::open_writer(root / "other.db");
    sqlite3_exec(db.get(), "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr);
  }
  // The backups share their size and seed and differ only in the options given and in what is
  // deleted from them afterwards.
  const auto backup = [&](const char* name, std::vector<std::string> options) {
    std::vector<std::string> arguments = {"--messages", "200", "--seed", "5", "--ios-backup", (root / name).string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    testing::run_demo_tool(arguments);
  };
  std::ofstream(root / "password") << "demo password\n";
  // One letter short of the real password, so it is a readable password file that fails only when
  // it is tried on the backup.
  std::ofstream(root / "wrong-password") << "demo pasword\n";
  const std::vector<std::string> encrypted = {"--ios-password-file", (root / "password").string(), "--ios-rounds",
                                              "1,1"};
  backup("encrypted", encrypted);
  backup("unreadable", encrypted);
  // Without this file nothing says that the backup is encrypted, and its Manifest.db does not read
  // as SQLite, so the expected complaint is damage and not a missing password.
  std::filesystem::remove(root / "unreadable" / "Manifest.plist");
  backup("mbdb", {"--ios-manifest-mbdb"});
  backup("no-messages", {});
  // A backup keeps each file in a folder named by the first two characters of its file id.
  // Removing that folder takes the messages database away and leaves the manifest in place.
  std::filesystem::remove_all(root / "no-messages" / std::string(BACKUP_MESSAGES_FILE_ID.substr(0, 2)));

  const std::string r = root.string();
  // The path is given in three ways across the rows: after --archive, joined to it by an equals
  // sign, and bare. The refusals about the arguments themselves name no archive; they point to
  // --help.
  const struct {
    std::vector<std::string> arguments;
    // The whole of standard error without its final line feed, which the check adds.
    std::string line;
  } cases[] = {
      {{"--archive", r + "/missing"}, "threadmere: nothing at " + r + "/missing; " + std::string(WHAT_TO_NAME)},
      {{"--archive=" + r + "/missing/chat.db"},
       "threadmere: nothing at " + r + "/missing/chat.db; " + std::string(WHAT_TO_NAME)},
      {{r + "/empty"},
       "threadmere: " + r + "/empty is a folder without chat.db, Manifest.db or backup folders in it; " +
           std::string(WHAT_TO_NAME)},
      {{r + "/notes.txt"}, "threadmere: " + r + "/notes.txt is not a SQLite database; " + std::string(WHAT_TO_NAME)},
      {{"--archive", r + "/other.db"},
       "threadmere: " + r + "/other.db is a SQLite database without a message table, not a Messages database; " +
           std::string(WHAT_TO_NAME)},
      // No password file, no terminal, no display: nowhere to ask.
      {{"--archive", r + "/encrypted"},
       "threadmere: " + r +
           "/encrypted is an encrypted backup, and there is no terminal or display to ask its password on; give it "
           "with --password-file FILE (- for standard input)"},
      {{"--archive", r + "/encrypted", "--password-file", r + "/wrong-password"},
       "threadmere: the password does not open this backup (" + r + "/encrypted)"},
      {{"--archive", r + "/encrypted", "--password-file", r + "/no-such-file"},
       "threadmere: cannot read the password file " + r + "/no-such-file (No such file or directory)"},
      // A name with a line feed and an escape sequence prints as one line that changes nothing on the terminal.
      {{r + "/odd\nname\x1b[2J"}, "threadmere: nothing at " + r + "/odd\\nname\\x1b[2J; " + std::string(WHAT_TO_NAME)},
      {{"--help", r + "/notes.txt"}, "threadmere: --help takes no other argument; see threadmere --help"},
      {{"--search-index", "--search-index"}, "threadmere: --search-index is given twice; see threadmere --help"},
      {{"--archive", r + "/unreadable"},
       "threadmere: " + r +
           "/unreadable is a backup whose Manifest.db is not a readable SQLite file, and whose Manifest.plist does "
           "not say it is encrypted: the backup is damaged; make it again (idevicebackup2 backup --full DIR)"},
      {{"--archive", r + "/mbdb"},
       "threadmere: " + r +
           "/mbdb is a backup in the old Manifest.mbdb format (iOS 9 or earlier), which cannot be read; make a new "
           "backup with a current tool (idevicebackup2 backup --full DIR)"},
      {{"--archive", r + "/no-messages"},
       "threadmere: " + r +
           "/no-messages is a backup without a messages database (HomeDomain Library/SMS/sms.db); make a full backup "
           "(idevicebackup2 backup --full DIR)"},
      {{"--archive"}, "threadmere: --archive needs a path; see threadmere --help"},
      {{"--archive", r + "/notes.txt", r + "/other.db"},
       "threadmere: only one archive can be opened at a time; see threadmere --help"},
      {{"--open", r}, "threadmere: unknown option --open; see threadmere --help"},
  };
  for (const auto& c : cases) {
    // A new world for each row, so a log or a temporary copy left by one run cannot be blamed on
    // the next.
    const World world;
    const testing::ProgramResult result = testing::run_program(c.arguments, world.world());
    EXPECT_EQ(result.status, 2) << c.line;
    // Equality, not a search, so a second line or a stray warning would fail here.
    EXPECT_EQ(result.err, c.line + "\n");
    EXPECT_EQ(result.out, "") << c.line;
    EXPECT_FALSE(world.log_written()) << "nothing started: " << c.line;
    EXPECT_TRUE(std::filesystem::is_empty(world.temporary.path())) << "no copy left: " << c.line;
  }
}

TEST(ArchiveProgramTest, HelpAndVersion) {
  const World world;
  const testing::ProgramResult help = testing::run_program({"--help"}, world.world());
  EXPECT_EQ(help.status, 0);
  // Requested help goes to standard output with status 0, while a refusal goes to standard error
  // with status 2.
  EXPECT_EQ(help.out, USAGE);
  EXPECT_EQ(help.err, "");
  const testing::ProgramResult version = testing::run_program({"--version"}, world.world());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(version_text()) + "\n");
  EXPECT_FALSE(world.log_written());
}

// Throws on anything but a 200, because callers go straight on to index the parsed value; the
// exception fails the test and names the target.
JsonValue get_json(httplib::Client& client, const std::string& target) {
  const auto result = client.Get(target);
  if (!result || result->status != 200) throw std::runtime_error("GET " + target + " failed");
  return JsonValue::parse(result->body);
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  // Taken as unsigned because a negative char is not a valid argument to isalnum and would give a
  // negative index into the digits.
  for (const unsigned char character : text) {
    if (std::isalnum(character) || character == '-' || character == '_' || character == '.' || character == '~') {
      out.push_back(static_cast<char>(character));
    } else {
      static constexpr char DIGITS[] = "0123456789ABCDEF";
      // Each other byte becomes a percent sign and two hex digits: an equals sign is 0x3D and
      // becomes %3D. A plus sign has to become %2B, since servers commonly read a bare one in a
      // query as a blank.
      out += '%';
      out += DIGITS[character >> 4];
      out += DIGITS[character & 0xF];
    }
  }
  return out;
}

// Every GET route of the service over the whole archive: the list, the
// overview, each conversation's Quick Take, panels, every message page and
// transcript, a few scopes, and the legacy routes (with a handle of the
// directory). The system actions read nothing and are left out.
std::vector<std::string> every_route(httplib::Client& client) {
  // These thirteen need no id from the archive; the rest are built from what the program itself
  // reports.
  std::vector<std::string> targets = {
      "/", "/api/conversations", "/api/all-activity", "/api/db-status", "/api/contacts", "/api/messages",
      "/api/messages?limit=40&direction=sent&search=the", "/api/sentiment?limit=30", "/api/stats",
      "/api/word-frequency?top_n=12", "/api/export", "/api/quick-stats", "/api/contact-timeline",
  };
  const JsonValue contacts = get_json(client, "/api/contacts");
  // An archive may have an empty directory, and then there is no first handle to ask about.
  if (!contacts["contacts"].empty()) {
    const std::string handle = std::to_string(contacts["contacts"][0]["handle_id"].get<int64_t>());
    targets.push_back("/api/messages?handle_id=" + handle);
    targets.push_back("/api/contact-timeline?handle_id=" + handle + "&group_by=month");
    targets.push_back("/api/stats?handle_id=" + handle);
  }
  const JsonValue list = get_json(client, "/api/conversations");
  bool first = true;
  for (const JsonValue& conversation : list["conversations"]) {
    const std::string base = "/api/conversations/" + std::to_string(conversation["conversation_id"].get<int64_t>());
    for (const char* route : {"/summary", "/overview", "/activity", "/language", "/export"}) targets.push_back(base + route);
    std::string page = base + "/messages?page_size=100";
    // Follows the cursors from page to page until one is null. Each page is fetched here just to
    // learn the next cursor, and the caller requests it again for the comparison.
    for (;;) {
      targets.push_back(page);
      const JsonValue next = get_json(client, page)["messages"]["next_cursor"];
      if (next.is_null()) break;
      page = base + "/messages?page_size=100&cursor=" + percent_encoded(next.get<std::string>());
    }
    // Only the first conversation gets the scoped variants, 5 scopes on 5 routes or 25 targets,
    // which keeps the list from growing by that much for every chat.
    if (first) {
      for (const char* scope : {"?direction=sent", "?search=the", "?start_date=2024-01-01&end_date=2024-12-31",
                                "?content_scope=messages-only", "?limit=50"}) {
        for (const char* route : {"/summary", "/activity", "/language", "/messages", "/export"}) {
          targets.push_back(base + route + scope);
        }
      }
      first = false;
    }
  }
  return targets;
}

// The parts of a response that two programs must agree on. The comparison covers all four, while
// other headers may differ.
struct Answer {
  int status = 0;
  std::string content_type, disposition, body;
  bool operator==(const Answer&) const = default;
};

Answer answer_of(httplib::Client& client, const std::string& target) {
  const auto result = client.Get(target);
  // A failed request becomes an answer with status 0. Two failures would therefore compare equal,
  // which is why the tests also check that the expected side is 200.
  if (!result) return {};
  return {result->status, result->get_header_value("Content-Type"), result->get_header_value("Content-Disposition"),
          result->body};
}

// The same backup's sms.db, read as the live database with the backup's
// people in the vCard at the usual place, and read as the backup with no
// vCard at all: every answer is the same, names included, and nothing under
// the backup folder moves.
TEST(ArchiveProgramTest, BackupServesWhatItsDatabaseServesAtTheLivePathAndStaysUntouched) {
  TemporaryDirectory place;
  // The last folder name is reported later as the archive's name.
  const std::filesystem::path backup = place.path() / "00008110-0011";
  const std::filesystem::path vcard = place.path() / "contacts.vcf";
  testing::run_demo_tool({"--messages", "2500", "--seed", "21", "--ios-backup", backup.string(), "--vcard", vcard.string()});

  // Each program gets its own home and temporary folder. The vCard goes into the live one only, so
  // the archive program has to find the names in the backup.
  const World live, archived;
  const std::filesystem::path live_database = live.home.path() / "Library" / "Messages" / "chat.db";
  std::filesystem::create_directories(live_database.parent_path());
  // The backup stores its messages database under this id, in the folder named by the first two
  // characters; here it takes the name and place of the live one.
  std::filesystem::copy_file(backup / "3d" / std::string(BACKUP_MESSAGES_FILE_ID), live_database);
  const std::filesystem::path live_vcard = live.home.path() / ".local" / "share" / "threadmere" / "contacts.vcf";
  std::filesystem::create_directories(live_vcard.parent_path());
  std::filesystem::copy_file(vcard, live_vcard);

  // Taken before either program starts, so whatever opening the backup might alter is covered too.
  const auto before = fingerprint(backup);
  ProgramUnderTest live_program({}, live.world());
  ProgramUnderTest archive_program({"--archive", backup.string()}, archived.world());
  httplib::Client live_client("127.0.0.1", live_program.port());
  httplib::Client archive_client("127.0.0.1", archive_program.port());
  live_client.set_read_timeout(60, 0);
  archive_client.set_read_timeout(60, 0);

  const JsonValue names = get_json(live_client, "/api/conversations");
  int named = 0;
  // Adds one for each conversation titled by its participants' names. With none, the two programs
  // could agree while neither had resolved a single name.
  for (const JsonValue& conversation : names["conversations"]) named += conversation["display_name_source"] == "participant_names";
  EXPECT_GT(named, 2) << "the vCard names people, so the comparison covers names";

  // Collected from the live program and put to both, so the handle ids and page cursors it gave
  // out must work on the backup as well.
  const std::vector<std::string> targets = every_route(live_client);
  // Guards against a nearly empty comparison. Thirteen fixed targets, three for a handle and 25
  // scoped ones make 41, and each conversation adds at least six.
  EXPECT_GT(targets.size(), 60u);
  for (const std::string& target : targets) {
    const Answer want = answer_of(live_client, target);
    const Answer got = answer_of(archive_client, target);
    EXPECT_EQ(want.status, 200) << target;
    if (got == want) continue;
    // Finds the first byte at which the bodies differ, so that the failure shows a short excerpt
    // and not two whole responses.
    size_t at = 0;
    while (at < want.body.size() && at < got.body.size() && want.body[at] == got.body[at]) ++at;
    // The excerpt is 80 bytes long and starts 40 before the difference: at byte 100 it runs from
    // 60. Near the start it begins at 0, because subtracting 40 from a smaller unsigned number
    // would wrap around.
    ADD_FAILURE() << target << ": status " << got.status << " for " << want.status << ", bodies part at byte " << at
                  << ": ..." << got.body.substr(at > 40 ? at - 40 : 0, 80) << "... for ..."
                  << want.body.substr(at > 40 ? at - 40 : 0, 80) << "...";
  }

  // Asked separately because this answer is meant to differ: it says where the data came from.
  const JsonValue archive = get_json(archive_client, "/api/archive")["archive"];
  EXPECT_EQ(archive["source"], "ios_backup");
  EXPECT_EQ(archive["name"], "00008110-0011");
  EXPECT_EQ(archive["device_name"], "Demo iPhone");
  EXPECT_EQ(archive["backup_date"], "2025-06-30T21:14:05Z");
  EXPECT_EQ(get_json(live_client, "/api/archive")["archive"]["source"], "live");

  // The program has to be gone before the next two checks, since its private copy is removed as it
  // exits.
  EXPECT_EQ(archive_program.interrupt_and_wait(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(archived.temporary.path())) << "the private copy goes at exit";
  EXPECT_EQ(fingerprint(backup), before);
  EXPECT_NE(archived.log_text().find("] Archive: iOS backup 00008110-0011\n"), std::string::npos);
}

// Whatever a program holds open, and every file under folders, that holds a
// SQLite database or a message's text in clear: none may, while an encrypted
// backup is served.
std::vector<std::string> clear_copies(pid_t program, const std::vector<std::filesystem::path>& folders,
                                      const std::string& message_text) {
  std::vector<std::string> found;
  // Takes the path to read and the name to report separately, because a descriptor is read through
  // its /proc link but reported by the file it leads to.
  const auto look_at = [&](const std::filesystem::path& file, const std::string& shown) {
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Every SQLite database file begins with these words, so one is caught even where the message
    // text is not found in it.
    if (bytes.starts_with("SQLite format 3") || bytes.find(message_text) != std::string::npos) found.push_back(shown);
  };
  for (const std::filesystem::path& folder : folders) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) look_at(entry.path(), entry.path().string());
    }
  }
  const std::filesystem::path descriptors = "/proc/" + std::to_string(program) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
    // The program keeps running during the scan and may close a descriptor before its link is
    // read; such an entry is skipped.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("/")) continue;  // sockets, pipes, anonymous memory
    // A deleted file keeps its contents on disk while it is held open, so it is reported whatever
    // it contains.
    if (target.ends_with(" (deleted)")) {
      found.push_back("open deleted file " + target);
      continue;
    }
    // Leaves out devices such as /dev/null. Opening through the link gives the test its own read
    // position, so the program's is not disturbed.
    if (std::filesystem::is_regular_file(target, error)) look_at(entry.path(), "open file " + target);
  }
  return found;
}

// An encrypted backup and the same backup unencrypted answer every route with
// the same bytes, and while it is served nothing of it is in clear on disk:
// not in the temporary folder, the home, or behind any descriptor.
TEST(ArchiveProgramTest, EncryptedBackupServesWhatTheSameBackupUnencryptedServes) {
  TemporaryDirectory place;
  const std::filesystem::path plain = place.path() / "plain" / "00008110-0011";
  const std::filesystem::path encrypted = place.path() / "encrypted" / "00008110-0011";
  const std::filesystem::path password = place.path() / "password";
  std::ofstream(password) << "correct horse\n";
  // Same seed, same count and same folder name as the encrypted one below, so encryption is the
  // difference under test.
  testing::run_demo_tool({"--messages", "2500", "--seed", "21", "--ios-backup", plain.string()});
  testing::run_demo_tool({"--messages", "2500", "--seed", "21", "--ios-backup", encrypted.string(),
                          "--ios-password-file", password.string(), "--ios-rounds", "10,10"});
  std::string message_text;
  {
    Connection db = testing::open_writer(plain / "3d" / std::string(BACKUP_MESSAGES_FILE_ID));
    // The longest text serves as the needle: the longer it is, the less likely it is to turn up in
    // a file by chance. The length check below rejects one that is too short for that.
    Statement longest(db.get(), "SELECT text FROM message WHERE text IS NOT NULL ORDER BY length(text) DESC LIMIT 1");
    ASSERT_TRUE(longest.step());
    message_text = std::string(longest.text_view(0));
  }
  ASSERT_GT(message_text.size(), 20u);

  const World plain_world, encrypted_world;
  // A copy of the paths with the password added as standard input, which the dash after
  // --password-file tells the program to read.
  testing::ProgramWorld fed = encrypted_world.world();
  fed.standard_input = "correct horse\n";
  const auto before = fingerprint(encrypted);
  ProgramUnderTest plain_program({"--archive", plain.string()}, plain_world.world());
  ProgramUnderTest encrypted_program({"--password-file", "-", encrypted.string()}, fed);
  httplib::Client plain_client("127.0.0.1", plain_program.port());
  httplib::Client encrypted_client("127.0.0.1", encrypted_program.port());
  plain_client.set_read_timeout(60, 0);
  encrypted_client.set_read_timeout(60, 0);

  // Checked first before any route has been asked for, so a clear copy made while opening the
  // backup is noticed even if it would be gone later.
  EXPECT_EQ(clear_copies(encrypted_program.pid(), {encrypted_world.temporary.path(), encrypted_world.home.path()},
                         message_text),
            std::vector<std::string>());
  // The targets come from the unencrypted side, which serves as the reference for every answer.
  const std::vector<std::string> targets = every_route(plain_client);
  EXPECT_GT(targets.size(), 60u);
  for (const std::string& target : targets) {
    const Answer want = answer_of(plain_client, target);
    const Answer got = answer_of(encrypted_client, target);
    EXPECT_EQ(want.status, 200) << target;
    EXPECT_TRUE(got == want) << target << ": status " << got.status << " for " << want.status;
  }
  // Asked again after every route has run, sorts and exports included.
  EXPECT_EQ(clear_copies(encrypted_program.pid(), {encrypted_world.temporary.path(), encrypted_world.home.path()},
                         message_text),
            std::vector<std::string>());
  const JsonValue archive = get_json(encrypted_client, "/api/archive")["archive"];
  EXPECT_EQ(archive["source"], "ios_backup");
  EXPECT_EQ(archive["device_name"], "Demo iPhone");

  EXPECT_EQ(encrypted_program.interrupt_and_wait(), 0);
  EXPECT_EQ(fingerprint(encrypted), before);
  // Looked at after the exit, so it also covers whatever the program may have kept there while it
  // ran.
  EXPECT_TRUE(std::filesystem::is_empty(encrypted_world.temporary.path()));
}

// A copied Messages folder named as a file manager passes it, holding
// chat.db in WAL mode with a -wal that has messages chat.db lacks: they are
// shown, and no -shm appears beside the copy.
TEST(ArchiveProgramTest, CopiedMessagesFolderShowsWhatIsStillOnlyInItsLog) {
  TemporaryDirectory place;
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("In the file");
  fixture.add_chat_message(chat, {.text = "checkpointed", .date = 700000000000000000});
  // The mode is recorded in the database file itself, so connections opened later use the log as
  // well.
  fixture.execute("PRAGMA journal_mode = WAL");
  Connection writer = testing::open_writer(fixture.path());
  fixture.finish();
  // Closing the last connection normally moves the log into the database and deletes it. This
  // turns that off for the writer.
  sqlite3_db_config(writer.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The chat, its message and the row that joins them are committed to the log. The message is
  // dated after the one already in the file, so this chat has to come first in the list.
  ASSERT_EQ(sqlite3_exec(writer.get(),
                         "INSERT INTO chat (ROWID, display_name, style) VALUES (7, 'Only in the log', 45);"
                         "INSERT INTO message (ROWID, text, date) VALUES (70, 'late', 710000000000000000);"
                         "INSERT INTO chat_message_join (chat_id, message_id) VALUES (7, 70);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::filesystem::path folder = place.path() / "Messages";
  std::filesystem::create_directories(folder);
  // Copied while the writer is still open, so the log is there to copy. The -shm file is left
  // behind on purpose: the program has to manage without one.
  std::filesystem::copy_file(fixture.path(), folder / "chat.db");
  std::filesystem::copy_file(fixture.path().string() + "-wal", folder / "chat.db-wal");
  writer.reset();
  // Covers the folder around the copy too, so a file created anywhere beside it shows up in the
  // last check.
  const auto before = fingerprint(place.path());

  const World world;
  ProgramUnderTest program({folder.string()}, world.world());
  httplib::Client client("127.0.0.1", program.port());
  const JsonValue list = get_json(client, "/api/conversations");
  // One chat from the file and one from the log; if the log were ignored there would be only one.
  ASSERT_EQ(list["conversations"].size(), 2u);
  EXPECT_EQ(list["conversations"][0]["display_name"], "Only in the log");
  const JsonValue archive = get_json(client, "/api/archive")["archive"];
  EXPECT_EQ(archive["source"], "messages_folder");
  EXPECT_EQ(archive["name"], "Messages");
  EXPECT_EQ(archive["path"], folder.string());
  EXPECT_EQ(program.interrupt_and_wait(), 0);
  EXPECT_EQ(fingerprint(place.path()), before);
}

TEST(ArchiveProgramTest, FolderOfBackupsNamesTheOneItReads) {
  TemporaryDirectory place;
  const std::filesystem::path folder = place.path() / "Backup";
  for (const char* name : {"older", "newer"}) {
    testing::run_demo_tool({"--messages", "200", "--seed", "5", "--ios-backup", (folder / name).string()});
  }
  // Both backups hold the same messages and were made moments apart. Setting this manifest back by
  // 24 hours leaves no doubt about which one is newer.
  std::filesystem::last_write_time(folder / "older" / "Manifest.db",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  const World world;
  ProgramUnderTest program({"--archive", folder.string()}, world.world());
  httplib::Client client("127.0.0.1", program.port());
  const JsonValue archive = get_json(client, "/api/archive")["archive"];
  EXPECT_EQ(archive["name"], "newer");
  // The path reported is that of the backup chosen, not of the folder named on the command line.
  EXPECT_EQ(archive["path"], (folder / "newer").string());
  EXPECT_EQ(archive["backups_in_folder"], 2);
  EXPECT_NE(world.log_text().find("] Archive: iOS backup newer (the newest of 2 backups in Backup)\n"),
            std::string::npos)
      << world.log_text();
}

// --search-index changes how fast a search answers, never what it answers.
TEST(ArchiveProgramTest, SearchIndexAnswersAsTheScan) {
  MessagesFixture fixture;
  const int64_t chat = fixture.add_chat("Walks");
  // Ten of the thirty messages begin with Anna, those whose index divides by three, and every
  // second one is sent. The dates are 60000000000 nanoseconds, one minute, apart, so no two
  // messages tie in order.
  for (int index = 0; index < 30; ++index) {
    fixture.add_chat_message(chat, {.text = (index % 3 == 0 ? "Anna at " : "Bo at ") + std::to_string(index),
                                    .date = 700000000000000000 + index * 60000000000LL,
                                    .is_from_me = index % 2});
  }
  fixture.finish();
  std::map<bool, std::vector<std::string>> answers;
  // The same file is served twice, each time by a new program in a new home, so the second run can
  // reuse nothing from the first.
  for (const bool indexed : {false, true}) {
    const World world;
    std::vector<std::string> arguments = {"--archive", fixture.path().string()};
    if (indexed) arguments.insert(arguments.begin(), "--search-index");
    ProgramUnderTest program(arguments, world.world());
    httplib::Client client("127.0.0.1", program.port());
    // The first query has ten matches and a page of four, so the answer is a partial page. The
    // first two differ in case from the stored text, and the last matches nothing.
    for (const char* query : {"search=anna&page_size=4", "search=AT&direction=sent&page_size=7", "search=zebra"}) {
      const httplib::Result result = client.Get(std::string("/api/search?") + query);
      ASSERT_TRUE(result) << query;
      EXPECT_EQ(result->status, 200) << query;
      answers[indexed].push_back(result->body);
    }
    EXPECT_EQ(program.interrupt_and_wait(), 0);
    // Shows that the option took effect: the line must be in the log with it and absent without
    // it. Otherwise the test might compare the scan with itself.
    EXPECT_EQ(world.log_text().find("Search index kept in memory") != std::string::npos, indexed);
  }
  EXPECT_EQ(answers[true], answers[false]);
}

}  // namespace
}  // namespace threadmere
