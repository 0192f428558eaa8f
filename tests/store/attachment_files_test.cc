/*
 * Checks how a stored attachment filename becomes a file that may be opened, or a reason why not.
 * The first test covers the text rules alone; LiveFolder adds real links, folders and a pipe under
 * a fake home; DemoAttachments compares the same generated messages across a live home, a copied
 * folder and two backups. state_name reduces a lookup to a short string, so whole archives can be
 * compared as maps from ROWID to state. The demo data is generated once for its suite, and tests
 * that change files work on a copy.
 */
#include "store/attachment_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/archive.h"
#include "store/attachments.h"
#include "store/opened_archive.h"
#include "support/demo_archive.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"

namespace threadmere {
namespace {

using testing::FakePlatform;
using testing::TemporaryDirectory;

// Binary mode and an explicit length write the bytes exactly, including any zero bytes. An
// existing file is replaced.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads from the descriptor's current position until read returns 0 at the end or a negative value
// on error. The descriptor is not closed, as it belongs to the opened file.
std::string read_all(int descriptor) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t count; (count = ::read(descriptor, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(count));
  return bytes;
}

// Every path under root with its size and time, links as links.
std::map<std::string, std::string> entries_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // lstat describes a link itself, where stat would follow it to its target. Starting from zeros
    // keeps the entry defined if the call fails.
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    entries[entry.path().lexically_relative(root).string()] =
        std::to_string(status.st_size) + "@" + std::to_string(status.st_mtim.tv_sec) + "." +
        std::to_string(status.st_mtim.tv_nsec);
  }
  return entries;
}

// Only the refused case leaves the switch, so the refusal is dereferenced just where a reason is
// expected. A refused lookup must therefore carry one.
std::string state_name(const AttachmentLookup& lookup) {
  switch (lookup.state) {
    case AttachmentState::available:
      return "available";
    case AttachmentState::missing:
      return "missing";
    case AttachmentState::refused:
      break;
  }
  return "refused:" + std::string(attachment_refusal_name(*lookup.refusal));
}

TEST(AttachmentFilesTest, StoredFilenamesAreReadBelowTheirAttachmentsFolder) {
  // A row expects either a cleaned path or a refusal, and the empty filename expects neither. The
  // row with a zero byte gives its length explicitly, because a string built from the bare literal
  // would stop at "a". Any ".." is refused by its presence, without working out where the path
  // would end.
  const struct {
    std::string filename;
    std::optional<std::string> below;
    std::optional<AttachmentRefusal> refusal;
  } cases[] = {
      {"~/Library/Messages/Attachments/ab/01/G/IMG_1.HEIC", "ab/01/G/IMG_1.HEIC", std::nullopt},
      {"/Users/sam/Library/Messages/Attachments/ab/01/G/a b.jpg", "ab/01/G/a b.jpg", std::nullopt},
      {"/var/mobile/Library/SMS/Attachments/0c/12/G/IMG_2.JPG", "0c/12/G/IMG_2.JPG", std::nullopt},
      {"/private/var/mobile/Library/SMS/Attachments/0c/G/x.png", "0c/G/x.png", std::nullopt},
      {"~/Library/SMS/Attachments/0c//./G/x.png", "0c/G/x.png", std::nullopt},  // empty and "." parts dropped
      {"~/Library/Messages/Attachments/../chat.db", std::nullopt, AttachmentRefusal::climbs_out},
      {"~/Library/Messages/Attachments/ab/../../../../.ssh/id_rsa", std::nullopt, AttachmentRefusal::climbs_out},
      {"~/Library/Messages/Attachments/ab/../ab/x.jpg", std::nullopt, AttachmentRefusal::climbs_out},  // even back inside
      {"/etc/passwd", std::nullopt, AttachmentRefusal::elsewhere},
      {"/Users/sam/Documents/Attachments/x.jpg", std::nullopt, AttachmentRefusal::elsewhere},
      {"/Users//Library/Messages/Attachments/x.jpg", std::nullopt, AttachmentRefusal::elsewhere},
      {"Library/Messages/Attachments/x.jpg", std::nullopt, AttachmentRefusal::elsewhere},
      {"~/Library/Messages/Attachments/", std::nullopt, AttachmentRefusal::elsewhere},
      {"~/Library/Messages/Attachments/./", std::nullopt, AttachmentRefusal::elsewhere},
      {std::string("~/Library/Messages/Attachments/a\0/x.jpg", 40), std::nullopt, AttachmentRefusal::elsewhere},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const AttachmentPath path = parse_attachment_filename(c.filename);
    EXPECT_EQ(path.below_attachments, c.below) << c.filename;
    EXPECT_EQ(path.refusal, c.refusal) << c.filename;
  }
}

// A live database's Attachments folder with one file of each kind of trouble.
class LiveFolder : public ::testing::Test {
 protected:
  // The home is set before any Archive is built, since it decides which chat.db counts as the live
  // one.
  LiveFolder() {
    platform_.home = home_.path();
    attachments_ = home_.path() / "Library" / "Messages" / "Attachments";
    write_bytes(attachments_ / "ab/00/G1/photo.jpg", "inside");
    write_bytes(outside_.path() / "secret.txt", "outside");
    std::filesystem::create_directories(attachments_ / "ab/01/G2");
    // Relative to ab/01/G2, two steps up reach ab, so this leads to ab/00/G1/photo.jpg, inside the
    // folder.
    std::filesystem::create_symlink("../../00/G1/photo.jpg", attachments_ / "ab/01/G2/link_in.jpg");
    std::filesystem::create_symlink(outside_.path() / "secret.txt", attachments_ / "ab/01/G2/link_out.jpg");
    // Four steps up from ab/01/G2 leave Attachments and reach Messages/chat.db, which is created
    // below. The target exists, so the refusal is due to where it lies and not to a dangling link.
    std::filesystem::create_symlink("../../../../chat.db", attachments_ / "ab/01/G2/up.jpg");
    std::filesystem::create_directories(attachments_ / "ab/02/G3/folder.jpg");
    ::mkfifo((attachments_ / "ab/02/G3/pipe.jpg").c_str(), 0600);
    write_bytes(home_.path() / "Library/Messages/chat.db", "not read here");
  }

  // Builds a new Archive and AttachmentFiles on each call, so a test may rearrange the folder
  // between calls. Both are gone when the lookup is returned, so an opened file must stay usable
  // without them.
  AttachmentLookup open(const std::string& below) {
    const Archive archive(home_.path() / "Library/Messages/chat.db", {}, platform_);
    const AttachmentFiles files(archive);
    return files.open("~/Library/Messages/Attachments/" + below);
  }

  TemporaryDirectory home_, outside_;
  FakePlatform platform_;
  std::filesystem::path attachments_;
};

TEST_F(LiveFolder, ServesOnlyRegularFilesWhoseRealPathStaysInside) {
  const struct {
    const char* below;
    const char* want;
  } cases[] = {
      {"ab/00/G1/photo.jpg", "available"},
      {"ab/01/G2/link_in.jpg", "available"},  // a link that stays inside is followed
      {"ab/01/G2/link_out.jpg", "refused:link_out"},
      {"ab/01/G2/up.jpg", "refused:link_out"},
      {"ab/02/G3/folder.jpg", "refused:not_a_file"},
      {"ab/02/G3/pipe.jpg", "refused:not_a_file"},  // answered at once, never waited on
      {"ab/09/G9/offloaded.jpg", "missing"},
  };
  for (const auto& c : cases) {
    const AttachmentLookup lookup = open(c.below);
    EXPECT_EQ(state_name(lookup), c.want) << c.below;
    // A file is handed over exactly when the state is available; a refused or missing lookup holds
    // none.
    EXPECT_EQ(lookup.file.has_value(), std::string(c.want) == "available") << c.below;
  }
  const AttachmentLookup inside = open("ab/01/G2/link_in.jpg");
  ASSERT_TRUE(inside.file);
  EXPECT_EQ(read_all(inside.file->descriptor()), "inside");
  EXPECT_EQ(inside.file->size(), 6u);
  // The link and the photo it leads to must share an identity, so it has to come from the file
  // reached and not from the name asked for.
  EXPECT_EQ(inside.file->identity(), open("ab/00/G1/photo.jpg").file->identity()) << "one file, one identity";
  EXPECT_EQ(inside.file->identity().find(home_.path().string()), std::string::npos) << "an identity holds no path";
}

TEST_F(LiveFolder, AnAttachmentsFolderThatIsItselfALinkIsTheRoot) {
  // Some people keep the folder on another disk and link it back.
  const std::filesystem::path moved = outside_.path() / "Attachments";
  // After the move, secret.txt lies right beside the real folder, still outside it. The inside
  // check must therefore use the folder's resolved path: comparing with the path as spelled would
  // refuse the photo too.
  std::filesystem::rename(attachments_, moved);
  std::filesystem::create_symlink(moved, attachments_);
  EXPECT_EQ(state_name(open("ab/00/G1/photo.jpg")), "available");
  EXPECT_EQ(state_name(open("ab/01/G2/link_out.jpg")), "refused:link_out");
}

TEST_F(LiveFolder, AnotherDatabaseFileHasNoAttachmentsFolder) {
  // This chat.db is not the one under the fake home, so an Attachments folder right beside it is
  // not used, even with a matching photo in it. The filename's text is judged first, so
  // /etc/passwd is refused and not merely missing.
  write_bytes(outside_.path() / "chat.db", "elsewhere");
  write_bytes(outside_.path() / "Attachments/ab/00/G1/photo.jpg", "beside a bare file");
  const Archive archive(outside_.path() / "chat.db", {}, platform_);
  const AttachmentFiles files(archive);
  EXPECT_FALSE(files.folder());
  EXPECT_EQ(state_name(files.open("~/Library/Messages/Attachments/ab/00/G1/photo.jpg")), "missing");
  EXPECT_EQ(state_name(files.open("/etc/passwd")), "refused:elsewhere");
}

// The same demo (300 messages, seed 5, with its attachments' files) as a
// live home, a copied Messages folder, a bare database file and two
// backups, plain and encrypted (few rounds, so it opens quickly).
class DemoAttachments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come first, because home() and live_db() build their paths from root_.
    root_ = new TemporaryDirectory();
    const std::filesystem::path password = root_->path() / "password";
    write_bytes(password, "demo pass\n");
    const std::vector<std::string> common = {"--messages", "300", "--seed", "5", "--attachment-files"};
    // Takes a fresh copy of the common arguments for each run, so the archives differ in form but
    // share the seed. That is what makes their ROWIDs and states comparable.
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> arguments = common;
      arguments.insert(arguments.end(), more.begin(), more.end());
      return arguments;
    };
    std::filesystem::create_directories(live_db().parent_path());
    testing::run_demo_tool(with({"--output", live_db().string()}));
    testing::run_demo_tool(with({"--ios-backup", (root_->path() / "plain").string()}));
    testing::run_demo_tool(with({"--ios-backup", (root_->path() / "encrypted").string(), "--ios-password-file",
                                 password.string(), "--ios-rounds", "10,10"}));
    std::filesystem::create_directories(root_->path() / "copy");
    // Links are copied as links. Following them would turn a link that leads out into an ordinary
    // file, and the copy would no longer give the same refusals as the live home.
    std::filesystem::copy(live_db().parent_path(), root_->path() / "copy" / "Messages",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  static std::filesystem::path home() { return root_->path() / "home"; }
  static std::filesystem::path live_db() { return home() / "Library" / "Messages" / "chat.db"; }

  // Each attachment's filename and its place in this archive, by ROWID.
  static std::map<int64_t, std::string> states_of(const Archive& archive) {
    const AttachmentFiles files(archive);
    std::map<int64_t, std::string> states;
    with_reader(archive, [&](const Reader& reader) {
      Statement statement = reader.prepare("SELECT ROWID, filename FROM attachment");
      while (statement.step()) {
        // The text is copied out of the statement because a view into a SQLite row does not
        // outlast the next step. Only the state is kept, never the place found.
        states[statement.integer(0)] = state_name(files.locate(std::string(statement.text_view(1))));
      }
    });
    return states;
  }

  // The clear bytes of an available attachment.
  static std::string bytes_of(const Archive& archive, int64_t attachment_id) {
    // The id must belong to an existing row, as the result is dereferenced unchecked. If nothing
    // opens, the state comes back in angle brackets, such as "<missing>", so a failed comparison
    // shows why. An encrypted file is decrypted first, because its descriptor would give
    // ciphertext.
    const AttachmentFiles files(archive);
    const std::optional<AttachmentRow> row =
        with_reader(archive, [&](const Reader& reader) { return read_attachment(reader, attachment_id); });
    AttachmentLookup lookup = files.open(row->filename);
    if (!lookup.file) return "<" + state_name(lookup) + ">";
    if (lookup.file->encrypted()) return std::string(lookup.file->decrypt().view());
    return read_all(lookup.file->descriptor());
  }

  // Shared by the suite's tests and valid only between SetUpTestSuite and TearDownTestSuite. Tests
  // must leave the tree as it is.
  static TemporaryDirectory* root_;
  FakePlatform platform_;
};
TemporaryDirectory* DemoAttachments::root_ = nullptr;

TEST_F(DemoAttachments, EachKindOfArchiveFindsTheSameFilesAndRefusesTheSameHostileOnes) {
  platform_.home = home();
  const Archive live(live_db(), {}, platform_);
  // The live home sets the standard for the other archives. The counts then prove that the demo
  // holds every kind of row wanted here, so the comparisons cannot pass on an empty or one-sided
  // set.
  const std::map<int64_t, std::string> want = states_of(live);
  std::map<std::string, int> counts;
  for (const auto& [id, state] : want) ++counts[state];
  EXPECT_GT(counts["available"], 10);
  EXPECT_GT(counts["missing"], 5);
  EXPECT_EQ(counts["refused:climbs_out"], 1);
  EXPECT_EQ(counts["refused:elsewhere"], 1);
  EXPECT_EQ(counts["refused:link_out"], 1);

  // Taken before either backup is opened, so that changes made by opening, locating or reading are
  // all covered by the comparison after the loop.
  const std::map<std::string, std::string> plain_before = entries_of(root_->path() / "plain");
  const std::map<std::string, std::string> encrypted_before = entries_of(root_->path() / "encrypted");
  for (const char* named : {"copy/Messages", "plain", "encrypted"}) {
    SCOPED_TRACE(named);
    const std::filesystem::path path = root_->path() / named;
    // The encrypted backup is located first and then opened with its password; the other two open
    // by path alone.
    std::shared_ptr<const OpenedArchive> opened =
        std::string(named) == "encrypted"
            ? OpenedArchive::open(locate_archive(path), SecretBytes::copy_of(std::string_view("demo pass")))
            : open_archive(path);
    const Archive archive(opened, {}, platform_);
    EXPECT_EQ(states_of(archive), want);
    for (const auto& [id, state] : want) {
      if (state == "available") {
        ASSERT_EQ(bytes_of(archive, id), bytes_of(live, id)) << "attachment " << id;
      }
    }
  }
  EXPECT_EQ(entries_of(root_->path() / "plain"), plain_before) << "nothing is created or changed in a backup";
  EXPECT_EQ(entries_of(root_->path() / "encrypted"), encrypted_before);

  // A bare database file looks nowhere; a hostile name is still refused by its text.
  const Archive bare(open_archive(root_->path() / "copy/Messages/chat.db"), {}, platform_);
  // The link that leads out counts as missing here, because with no folder the link is never
  // looked at. The two refusals that need only the filename's text stay the same.
  for (const auto& [id, state] : states_of(bare)) {
    const std::string& live_state = want.at(id);
    const bool refused_by_name = live_state == "refused:climbs_out" || live_state == "refused:elsewhere";
    EXPECT_EQ(state, refused_by_name ? live_state : "missing") << "attachment " << id;
  }
}

TEST_F(DemoAttachments, ABackupFileSwappedForALinkIsRefused) {
  TemporaryDirectory copy;
  const std::filesystem::path backup = copy.path() / "plain";
  std::filesystem::copy(root_->path() / "plain", backup,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  const Archive before(open_archive(backup), {}, platform_);
  const std::map<int64_t, std::string> states = states_of(before);
  // The map is ordered by ROWID, so this picks the lowest available one and the choice is the same
  // on each run.
  const auto available = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.second == "available"; });
  ASSERT_NE(available, states.end());
  const std::optional<AttachmentRow> row =
      with_reader(before, [&](const Reader& reader) { return read_attachment(reader, available->first); });
  const AttachmentPath path = parse_attachment_filename(*row->filename);
  // The manifest's record gives the fileID under which this attachment is stored. The pointer
  // leads into data held through before, which stays alive to the end of the test.
  const BackupAttachments::File* listed = before.opened()->backup_attachments().find(*path.below_attachments);
  ASSERT_NE(listed, nullptr);

  // Put a link to another backup file (inside the backup, but not this row's file) in its place.
  const std::filesystem::path file = backup / listed->file_id.substr(0, 2) / listed->file_id;
  std::filesystem::remove(file);
  // The target is relative to the two-character folder, so it reaches the Manifest.plist at the
  // top of the backup. It exists and lies inside, so staying inside the backup is not enough to be
  // served.
  std::filesystem::create_symlink("../Manifest.plist", file);
  // Opened anew after the swap, and asked about the same ROWID that was available a moment before.
  const Archive after(open_archive(backup), {}, platform_);
  EXPECT_EQ(states_of(after).at(available->first), "refused:link_out");
}

}  // namespace
}  // namespace threadmere
