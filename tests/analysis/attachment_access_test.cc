/*
 * Follows attachments from their database row to a drawn picture. The kind and download name rules
 * are tested on plain values and the rendition cache on made-up pictures, so those tests need no
 * archive. The last test joins the parts over a generated encrypted backup: it reads message ids,
 * fetches their attachment records, asks for a thumbnail of each image and compares the files on
 * disk before and after.
 */
#include "analysis/attachment_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "analysis/rendition_cache.h"
#include "store/opened_archive.h"
#include "support/demo_archive.h"
#include "support/fake_platform.h"
#include "support/messages_fixture.h"
#include "support/picture_fixtures.h"
#include "support/problem_matchers.h"

namespace threadmere {
namespace {

using testing::TemporaryDirectory;

TEST(AttachmentKindTest, StatedTypesDecideAndOnlyPicturesWeDrawAreImages) {
  // The cases set out which field decides. A telling MIME type comes first, the UTI counts when
  // there is no MIME type, and the file extension counts when the types are absent or as general
  // as "application/octet-stream". Letter case does not matter in "IMAGE/HEIC" or "clip.MOV". The
  // sticker flag is tried with the other three fields empty.
  const struct {
    std::optional<std::string> mime_type, uti, transfer_name;
    bool is_sticker;
    AttachmentKind want;
  } cases[] = {
      {"image/jpeg", std::nullopt, std::nullopt, false, AttachmentKind::image},
      {"IMAGE/HEIC", std::nullopt, std::nullopt, false, AttachmentKind::image},
      {"image/svg+xml", "public.svg-image", "a.svg", false, AttachmentKind::file},  // never drawn
      {"text/html", std::nullopt, "a.jpg", false, AttachmentKind::file},           // the type wins over the name
      {"video/quicktime", std::nullopt, std::nullopt, false, AttachmentKind::video},
      {"audio/x-caf", std::nullopt, std::nullopt, false, AttachmentKind::audio},
      {std::nullopt, "public.heic", std::nullopt, false, AttachmentKind::image},
      {std::nullopt, "com.apple.coreaudio-format", std::nullopt, false, AttachmentKind::audio},
      {"application/octet-stream", "public.data", "IMG_1.JPG", false, AttachmentKind::image},  // only the name tells
      {std::nullopt, std::nullopt, "clip.MOV", false, AttachmentKind::video},
      {std::nullopt, std::nullopt, "noextension", false, AttachmentKind::file},
      {std::nullopt, std::nullopt, std::nullopt, true, AttachmentKind::image},  // a sticker
      {std::nullopt, std::nullopt, std::nullopt, false, AttachmentKind::file},
  };
  for (const auto& c : cases) {
    AttachmentRow row;
    row.mime_type = c.mime_type;
    row.uti = c.uti;
    row.transfer_name = c.transfer_name;
    row.is_sticker = c.is_sticker;
    EXPECT_EQ(attachment_kind_of(row), c.want)
        << c.mime_type.value_or("-") << " " << c.uti.value_or("-") << " " << c.transfer_name.value_or("-");
  }
}

TEST(AttachmentKindTest, DownloadNamesKeepNoFolderQuoteOrControl) {
  // Only the part after the last slash or backslash is kept. Quotes and control characters each
  // become one underscore, so the closing quote, \r and \n turn into three. Leading dots and
  // trailing spaces go, and "attachment" stands in when nothing is left or no name was sent.
  const struct {
    std::optional<std::string> sent;
    std::string want;
  } cases[] = {
      {"IMG_0001.HEIC", "IMG_0001.HEIC"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\a.pdf", "a.pdf"},
      {"say \"hi\"\r\n.txt", "say _hi___.txt"},
      {"..hidden ", "hidden"},
      {"/", "attachment"},
      {std::nullopt, "attachment"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.sent), c.want) << c.sent.value_or("(none)");
}

// The cache tests depend on the number of bytes alone, so the content is filler that no decoder
// would accept.
Rendition rendition_of(size_t bytes) { return Rendition{std::string(bytes, 'x'), "image/jpeg", 1, 1}; }

TEST(RenditionCacheTest, StaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
  // Entries of 3,000 bytes are chosen so that three fit, at 9,000, and a fourth would reach 12,000
  // and has to push one out.
  RenditionCache cache(10'000);
  int made = 0;
  // The counter rises only when the maker runs, which is how the test tells a hit from a miss.
  auto get = [&](const std::string& key, size_t bytes) {
    return cache.get_or_make(key, [&] {
      ++made;
      return rendition_of(bytes);
    });
  };
  for (const char* key : {"a", "b", "c"}) get(key, 3'000);
  EXPECT_EQ(made, 3);
  get("a", 3'000);  // a is used again, so b is now the oldest
  EXPECT_EQ(made, 3);
  get("d", 3'000);
  EXPECT_LE(cache.bytes(), 10'000u);
  EXPECT_EQ(cache.find("b"), nullptr);
  EXPECT_NE(cache.find("a"), nullptr);
  EXPECT_NE(cache.find("d"), nullptr);

  // Too large to keep: handed out, not kept, and nothing else is pushed out for it.
  const std::shared_ptr<const Rendition> huge = get("huge", 20'000);
  // The caller shares ownership of the rendition, so it stays usable although the cache holds no
  // copy.
  EXPECT_EQ(huge->bytes.size(), 20'000u);
  EXPECT_EQ(cache.find("huge"), nullptr);
  EXPECT_NE(cache.find("a"), nullptr);

  // A failure is not kept.
  EXPECT_THROW(cache.get_or_make("bad", []() -> Rendition { throw PictureRefused(PictureProblem::unreadable); }),
               PictureRefused);
  // The same key is made afresh after the exception. Had the failure been remembered, this call
  // would throw too.
  EXPECT_EQ(get("bad", 10)->bytes.size(), 10u);
}

TEST(RenditionCacheTest, ConcurrentMissesOfOneKeyMakeItOnce) {
  RenditionCache cache;
  // Atomic because makers would run at the same time if the cache let more than one through, and
  // the count has to be right in that very case.
  std::atomic<int> made = 0;
  std::vector<std::thread> threads;
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([&] {
      cache.get_or_make("same", [&] {
        ++made;
        // Holds the first maker long enough for other threads to arrive while it is still running.
        // Without the pause they might find a finished entry and the test would show nothing about
        // concurrent misses.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return rendition_of(100);
      });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 1);
}

// An encrypted backup's pictures are decrypted and drawn in memory; the
// backup is left as it was and nothing decrypted lands in a file.
TEST(AttachmentAccessTest, AnEncryptedBackupsPicturesAreDrawnInMemory) {
  TemporaryDirectory root, temporary;
  // Set before the backup is made and opened, so that temporary files put in TMPDIR land in a
  // folder that can be checked for emptiness at the end.
  const testing::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  const std::filesystem::path password = root.path() / "password";
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the tool reads it. The newline is not part of the password, which is given
  // without it when the backup is opened below.
  std::ofstream(password) << "demo pass\n";
  const std::filesystem::path backup = root.path() / "backup";
  testing::run_demo_tool({"--messages", "400", "--seed", "3", "--attachment-files", "--ios-backup", backup.string(),
                          "--ios-password-file", password.string(), "--ios-rounds", "10,10"});
  // Taken after the backup is made and before it is opened, so later additions or removals under
  // root show up as a difference.
  std::vector<std::filesystem::path> files_before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) files_before.push_back(entry.path());

  const Archive archive(OpenedArchive::open(locate_archive(backup), SecretBytes::copy_of(std::string_view("demo pass"))),
                        {});
  AttachmentAccess access(archive);
  std::vector<int64_t> message_ids;
  with_reader(archive, [&](const Reader& reader) {
    // The query returns one row per joined attachment, so a message with two attachments has its
    // id listed twice.
    Statement statement = reader.prepare("SELECT message_id FROM message_attachment_join ORDER BY message_id");
    while (statement.step()) message_ids.push_back(statement.integer(0));
  });
  int drawn = 0, missing = 0, refused = 0;
  for (const auto& [message_id, records] : access.message_attachments(message_ids)) {
    for (const AttachmentRecord& record : records) {
      if (record.kind != AttachmentKind::image) continue;
      const auto problem = testing::problem_of([&] {
        const std::shared_ptr<const Rendition> small = access.thumbnail(record.attachment_id, RenditionSize::small);
        const testing::DecodedPicture decoded = testing::decode_picture(small->bytes);
        EXPECT_LE(std::max(decoded.width, decoded.height), SMALL_RENDITION_SIDE);
        // The size is optional and is read in the next check, so an empty one must end the lambda
        // here.
        ASSERT_TRUE(record.size);
        // The shown size has the same shape as the thumbnail.
        EXPECT_NEAR(static_cast<double>(decoded.width) / decoded.height,
                    static_cast<double>(record.size->width) / record.size->height, 0.02);
      });
      // The availability stated in the record has to agree with what drawing finds: true when a
      // picture came out, false when the file is missing. Any other problem must be a refusal with
      // the code "forbidden".
      if (!problem) {
        EXPECT_TRUE(record.available);
        ++drawn;
      } else if (problem->not_found == NotFound::Kind::attachment_file) {
        EXPECT_FALSE(record.available);
        ++missing;
      } else {
        EXPECT_EQ(problem->code, "forbidden") << record.attachment_id;
        ++refused;
      }
    }
  }
  // Drawn and missing pictures have only lower bounds, but the number of refused ones is exact and
  // depends on the demo data made with these options and seed.
  EXPECT_GT(drawn, 3);
  EXPECT_GT(missing, 0);
  EXPECT_EQ(refused, 3);
  EXPECT_GT(access.cache().size(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "nothing decrypted is written";
  std::vector<std::filesystem::path> files_after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) files_after.push_back(entry.path());
  // Directory iteration gives no fixed order, so both lists are sorted before they are compared.
  std::ranges::sort(files_before);
  std::ranges::sort(files_after);
  EXPECT_EQ(files_after, files_before);
}

}  // namespace
}  // namespace threadmere
